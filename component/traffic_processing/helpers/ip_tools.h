#pragma once
// Text of the numeric IP addresses and endpoints the host hands to the module: IPv4 dotted
// decimal; IPv6 compressed, lower case, with a dotted IPv4 tail for the embedded forms; for
// endpoints the zone id after '%' and the port after "]:". Built on the stack, copied into a
// framework string at the end.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "component/uvo/types/fixed_string.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::helpers {

// A 128-bit number as two halves, low half first. IPv6: the most significant 16 bits are the
// first group. IPv4: the low 32 bits, the first octet in the top byte.
struct IpValue {
  std::uint64_t low;
  std::uint64_t high;
};

struct IpAddress {
  IpValue value{};
  std::uint32_t family = 0;  // 4 or 6; anything else is no address
};

// The record the host's connection object fills; host byte order, the layout is the host's.
struct IpEndpoint {
  struct V4 {
    std::uint32_t address;  // first octet in the top byte
    std::uint16_t port;     // 0: none
  };
  struct V6 {
    IpValue address;
    std::uint32_t zone;  // scope id, 0: none
    std::uint16_t port;  // 0: none
  };
  union {
    V4 v4;
    V6 v6;
  };
  std::uint32_t family;  // 4 or 6; the caller sets 0 before the host fills the record
};

static_assert(std::is_trivial_v<IpEndpoint> && std::is_standard_layout_v<IpEndpoint>);
static_assert(offsetof(IpEndpoint, v4) == 0 && offsetof(IpEndpoint::V4, port) == 4);
static_assert(offsetof(IpEndpoint::V6, zone) == 16 && offsetof(IpEndpoint::V6, port) == 20);
static_assert(offsetof(IpEndpoint, family) == 24);

// Longest text: "[" + 45-character IPv6 with dotted tail + "%" + 10 digits + "]:" + 5 digits.
constexpr std::size_t kIpTextMax = 64;
using IpText = uvo::types::fixed_string_t<kIpTextMax + 1>;

// family 4: dotted quad; family 6: IPv6 text without zone or port; else "".
uvo::types::string_t IpAddressToString(const IpAddress& address);

// An empty text (a family other than 4 or 6) throws uvo::CheckFailedException.
uvo::types::string_t IpEndpointToString(const IpEndpoint& endpoint);

namespace detail {

// The IPv6 text of the address, with "%zone" when zone is not 0 and as "[...]:port" when port
// is not 0.
void AppendIpv6Text(IpText& text, const IpValue& address, std::uint32_t zone, std::uint16_t port) noexcept;

// family 4: dotted quad and ":port" when the port is not 0; family 6: IPv6 text with zone and
// port; else "".
uvo::types::string_t FormatIpEndpoint(const IpEndpoint& endpoint);

}  // namespace detail
}  // namespace traffic_processing::helpers
