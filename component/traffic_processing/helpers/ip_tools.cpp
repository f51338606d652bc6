#include "component/traffic_processing/helpers/ip_tools.h"

#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::helpers {

namespace {

constexpr const char* kSourceFile = "helpers/ip_tools";

void append_ipv4(IpText& text, std::uint32_t address) noexcept {
  for (int shift = 24; shift >= 0; shift -= 8) {
    text.append_decimal(static_cast<std::uint16_t>((address >> shift) & 0xff));
    if (shift != 0) text.append('.');
  }
}

std::uint16_t group(const IpValue& address, int index) noexcept {
  const std::uint64_t half = index < 4 ? address.high : address.low;
  return static_cast<std::uint16_t>(half >> (16 * (3 - index % 4)));
}

// Where the last 32 bits are written as a dotted quad: ISATAP (RFC 5214, the 5efe group),
// IPv4-mapped (RFC 4291 section 2.5.5.2) and its (ffff, 0) sibling, and IPv4-compatible
// addresses above 0.0.255.255 so that "::1" and "::ffff" stay hexadecimal. NAT64
// (64:ff9b::/96) stays hexadecimal.
bool has_dotted_tail(const std::uint16_t (&g)[8], const IpValue& address) noexcept {
  const bool top_zero = address.high == 0;
  if (!top_zero) return g[5] == 0x5efe;
  if ((g[4] == 0 && g[5] == 0xffff) || (g[4] == 0xffff && g[5] == 0)) return true;
  if ((g[4] != 0 || g[5] != 0) && g[5] == 0x5efe) return true;
  return g[4] == 0 && g[5] == 0 && (address.low & 0xffffffffu) > 0xffff;
}

// The groups g0..g(count-1), left to right. The first run of two or more zero groups becomes
// "::" (the first run, not the longest: other components compare these texts); every other
// zero group is "0".
void append_groups(IpText& text, const std::uint16_t (&g)[8], int count) noexcept {
  int pending = 0;  // zero groups not written yet; -1 once "::" is written
  for (int i = 0; i < count; ++i) {
    const bool at_start = text.empty() || text.back() == '[';
    if (!at_start && text.back() != ':') {
      text.append(':');
    } else if (at_start && pending >= 2) {
      text.append(':');
    }
    if (g[i] == 0) {
      if (pending < 0) {
        text.append('0');
      } else {
        ++pending;
      }
      continue;
    }
    if (pending == 1) {
      text.append("0:");
      pending = 0;
    } else if (pending >= 2) {
      text.append(':');  // completes "::"
      pending = -1;
    }
    text.append(uvo::types::to_hex_fixed_string(g[i]));
  }
  if (pending == 1) {
    text.append('0');
  } else if (pending >= 2) {
    text.append(':');
  }
}

}  // namespace

namespace detail {

void AppendIpv6Text(IpText& text, const IpValue& address, std::uint32_t zone, std::uint16_t port) noexcept {
  if (port != 0) text.append('[');
  if (address.low == 0 && address.high == 0) {
    text.append("::");
  } else {
    std::uint16_t g[8];
    for (int i = 0; i < 8; ++i) g[i] = group(address, i);
    const bool tail = has_dotted_tail(g, address);
    append_groups(text, g, tail ? 6 : 8);
    if (tail) {
      if (text.back() != ':') text.append(':');
      append_ipv4(text, static_cast<std::uint32_t>(address.low));
    }
  }
  if (zone != 0) {
    text.append('%');
    text.append_decimal(zone);
  }
  if (port != 0) {
    text.append("]:");
    text.append_decimal(port);
  }
}

uvo::types::string_t FormatIpEndpoint(const IpEndpoint& endpoint) {
  IpText text;
  if (endpoint.family == 4) {
    append_ipv4(text, endpoint.v4.address);
    if (endpoint.v4.port != 0) {
      text.append(':');
      text.append_decimal(endpoint.v4.port);
    }
  } else if (endpoint.family == 6) {
    AppendIpv6Text(text, endpoint.v6.address, endpoint.v6.zone, endpoint.v6.port);
  }
  return uvo::types::string_t(text.c_str(), text.size());
}

}  // namespace detail

uvo::types::string_t IpAddressToString(const IpAddress& address) {
  IpText text;
  if (address.family == 4) {
    append_ipv4(text, static_cast<std::uint32_t>(address.value.low));
  } else if (address.family == 6) {
    detail::AppendIpv6Text(text, address.value, 0, 0);
  }
  return uvo::types::string_t(text.c_str(), text.size());
}

uvo::types::string_t IpEndpointToString(const IpEndpoint& endpoint) {
  uvo::types::string_t text = detail::FormatIpEndpoint(endpoint);
  if (text.empty()) throw uvo::CheckFailedException(kSourceFile, 52);
  return text;
}

}  // namespace traffic_processing::helpers
