/*
 * Parses IP literals and host names by scanning the text once or twice without allocating, and
 * classifies addresses by comparing leading bits. The detail parsers share one cursor: each stores
 * its result and moves the cursor only on success, so ParseIpAddress can chain address, zone and
 * port and then demand that the text ends. The host tests run that parser first, because a dotted
 * IPv4 address would also pass as a DNS name. The range and prefix tests work on the numeric
 * value, with IPv4 read from its low half.
 */
#include "component/traffic_processing/helpers/ip_helpers.h"

#include <cstring>

namespace traffic_processing::helpers {

namespace {

// RFC 1035 section 2.3.4 allows 63 octets per label; 127 labels is the most a 255-octet name
// of one-letter labels can hold.
constexpr std::size_t kMaxLabelLength = 63;
constexpr std::size_t kMaxLabels = 127;

// Eight groups need seven separators; a dotted tail takes the place of two groups.
constexpr int kMaxColons = 7;
constexpr int kMaxColonsWithTail = 6;

// Inclusive limits for read_number. They bound the value and not the digit count, so extra leading
// zeros are accepted.
constexpr std::uint32_t kMaxIpv4Part = 0xFF;
constexpr std::uint32_t kMaxIpv6Group = 0xFFFF;
constexpr std::uint32_t kMaxPort = 65535;
constexpr std::uint64_t kMaxZone = 0xFFFFFFFF;

constexpr std::uint16_t kIpv4Width = 32;
constexpr std::uint16_t kIpv6Width = 128;

// Plain ASCII range tests, so the result does not depend on the locale and a negative char is
// simply no match.
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_octal(char c) noexcept { return c >= '0' && c <= '7'; }
bool is_hex(char c) noexcept { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alnum(char c) noexcept { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Serves octal and decimal digits too. The character must already have passed one of the digit
// tests, since anything else falls through to the upper-case branch.
std::uint32_t hex_value(char c) noexcept {
  if (is_digit(c)) return static_cast<std::uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
  return static_cast<std::uint32_t>(c - 'A' + 10);
}

// Digits of one radix, each checked against the limit before the next is read, so the value
// never grows past it.
template <class IsDigit>
bool read_number(const char*& p, const char* end, std::uint32_t radix, std::uint64_t limit, IsDigit is_radix_digit,
                 std::uint64_t& value) noexcept {
  // With no digit at the cursor this gives 0 and true, so callers test the first character
  // themselves.
  value = 0;
  while (p < end && is_radix_digit(*p)) {
    // Cannot overflow: the value is at most the limit before each step, and even the zone limit
    // times ten plus nine fits in 64 bits.
    value = value * radix + hex_value(*p);
    if (value > limit) return false;
    ++p;
  }
  return true;
}

bool parse_ipv4_part(const char*& p, const char* end, std::uint32_t& part) noexcept {
  if (p == end) return false;
  std::uint64_t value = 0;
  // The prefix counts as hexadecimal only with a hex digit behind it. For "0x." the octal branch
  // reads the "0" and stops at the 'x', which the caller then rejects.
  if (*p == '0' && end - p >= 3 && (p[1] == 'x' || p[1] == 'X') && is_hex(p[2])) {
    p += 2;
    if (!read_number(p, end, 16, kMaxIpv4Part, is_hex, value)) return false;
  } else if (*p == '0') {
    // The leading '0' is itself an octal digit; a lone "0" is 0.
    if (!read_number(p, end, 8, kMaxIpv4Part, is_octal, value)) return false;
  } else if (is_digit(*p)) {
    if (!read_number(p, end, 10, kMaxIpv4Part, is_digit, value)) return false;
  } else {
    return false;
  }
  part = static_cast<std::uint32_t>(value);
  return true;
}

bool at_text_end(const char* p, const char* end) noexcept { return p == end || *p == '\0'; }

bool is_dns_name(std::string_view text) noexcept {
  if (text.empty()) return false;
  std::size_t labels = 0;
  std::size_t start = 0;
  while (true) {
    // A leading, doubled or trailing dot produces an empty label here, so "example.com." is
    // refused.
    std::size_t dot = text.find('.', start);
    std::size_t stop = dot == std::string_view::npos ? text.size() : dot;
    std::string_view label = text.substr(start, stop - start);
    if (label.empty() || label.size() > kMaxLabelLength) return false;
    if (!is_alnum(label.front()) || !is_alnum(label.back())) return false;
    for (char c : label) {
      if (!is_alnum(c) && c != '-' && c != '_') return false;
    }
    if (++labels > kMaxLabels) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::uint64_t leading_bits_mask(std::uint16_t bits) noexcept {
  // bits is 1 to 64 here: the shift stays below the width.
  return ~std::uint64_t{0} << (64 - bits);
}

}  // namespace

namespace detail {

bool ParsePort(const char*& cursor, const char* end, std::uint16_t& port) noexcept {
  // The missing port is a success that leaves the cursor in place; the caller decides whether the
  // character there is acceptable. An explicit ":0" gives the same port value.
  if (cursor == end || *cursor != ':') {
    port = 0;
    return true;
  }
  const char* p = cursor + 1;
  if (p == end || !is_digit(*p)) return false;
  std::uint64_t value = 0;
  if (!read_number(p, end, 10, kMaxPort, is_digit, value)) return false;
  port = static_cast<std::uint16_t>(value);
  cursor = p;
  return true;
}

bool ParseIpv4(const char*& cursor, const char* end, std::uint32_t& address) noexcept {
  const char* p = cursor;
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return false;
      ++p;
    }
    std::uint32_t part = 0;
    if (!parse_ipv4_part(p, end, part)) return false;
    value = (value << 8) | part;
  }
  address = value;
  cursor = p;
  return true;
}

bool ParseIpv6(const char*& cursor, const char* end, IpValue& address) noexcept {
  int colons = 0;
  bool dotted = false;
  // Counts the colons ahead of the main pass so that it can tell which one is last. Stopping at
  // ']' keeps the colon of a following port out of the count.
  for (const char* q = cursor; q < end && *q != ']' && *q != '\0'; ++q) {
    if (*q == ':') {
      ++colons;
    } else if (*q == '.') {
      dotted = true;
    }
  }
  if (colons > kMaxColons || (dotted && colons > kMaxColonsWithTail)) return false;

  std::uint16_t groups[8] = {};
  int count = 0;           // groups written, a dotted tail counting two
  int gap = -1;            // where "::" stands, as a group index
  int colons_used = 0;     // the tail starts after the last colon of the pre-scan
  bool after_gap = false;  // the last thing read was "::"
  const char* p = cursor;

  // A leading colon is valid only as half of "::"; the gap then stands before group 0.
  if (p < end && *p == ':') {
    if (end - p < 2 || p[1] != ':') return false;
    p += 2;
    colons_used = 2;
    gap = 0;
    after_gap = true;
  }
  while (true) {
    if (dotted && colons_used == colons) {
      if (count > 8 - 2) return false;
      std::uint32_t v4 = 0;
      if (!ParseIpv4(p, end, v4)) return false;
      groups[count++] = static_cast<std::uint16_t>(v4 >> 16);
      groups[count++] = static_cast<std::uint16_t>(v4);
      break;
    }
    // A single trailing colon, as in "1:2:", also ends up here and fails, because only "::" may be
    // followed by no group.
    if (p == end || !is_hex(*p)) {
      if (after_gap) break;  // a "::" that ends the address
      return false;
    }
    std::uint64_t value = 0;
    if (!read_number(p, end, 16, kMaxIpv6Group, is_hex, value)) return false;
    // Keeps the write below inside the eight-element array.
    if (count == 8) return false;
    groups[count++] = static_cast<std::uint16_t>(value);
    after_gap = false;
    if (gap < 0 && count == 8) break;
    if (p == end || *p != ':') break;
    if (end - p >= 2 && p[1] == ':') {
      // A second "::" would make the number of zero groups on each side ambiguous.
      if (gap >= 0) return false;
      gap = count;
      p += 2;
      colons_used += 2;
      after_gap = true;
    } else {
      ++p;
      ++colons_used;
    }
  }

  if (gap < 0) {
    if (count != 8) return false;
  } else {
    // "::" stands for at least one group.
    if (count >= 8) return false;
    // Moves the groups behind the gap to the end, last one first so that none is overwritten
    // before it is moved, then clears the space. For "fe80::1" count is 2, gap 1 and zeros 6: the
    // 1 goes from index 1 to 7 and indexes 1 to 6 become 0.
    const int zeros = 8 - count;
    for (int i = count - 1; i >= gap; --i) groups[i + zeros] = groups[i];
    for (int i = gap; i < gap + zeros; ++i) groups[i] = 0;
  }
  IpValue v{0, 0};
  for (int i = 0; i < 4; ++i) v.high = (v.high << 16) | groups[i];
  for (int i = 4; i < 8; ++i) v.low = (v.low << 16) | groups[i];
  address = v;
  cursor = p;
  return true;
}

}  // namespace detail

std::optional<IpAddress> ParseIpAddress(std::string_view text) noexcept {
  if (text.empty() || text[0] == '\0') return std::nullopt;
  const char* p = text.data();
  const char* const end = p + text.size();

  bool ipv6 = text[0] == ':';
  for (std::size_t i = 1; i <= 5 && i < text.size(); ++i) {
    if (text[i] == ':') ipv6 = true;
  }

  if (!ipv6) {
    std::uint32_t v4 = 0;
    std::uint16_t port = 0;
    if (!detail::ParseIpv4(p, end, v4) || !detail::ParsePort(p, end, port) || !at_text_end(p, end)) {
      return std::nullopt;
    }
    return IpAddress{IpValue{v4, 0}, 4};
  }

  const bool bracketed = *p == '[';
  if (bracketed) ++p;
  IpAddress address{IpValue{0, 0}, 6};
  if (!detail::ParseIpv6(p, end, address.value)) return std::nullopt;
  // The text may end here only without brackets; an opened '[' still needs its ']'.
  if (p == end) return bracketed ? std::nullopt : std::optional<IpAddress>(address);
  if (*p == '%') {
    ++p;
    if (p == end || !is_digit(*p)) return std::nullopt;
    std::uint64_t zone = 0;
    if (!read_number(p, end, 10, kMaxZone, is_digit, zone)) return std::nullopt;
    if (!bracketed) return at_text_end(p, end) ? std::optional<IpAddress>(address) : std::nullopt;
  }
  if (!bracketed) return *p == '\0' ? std::optional<IpAddress>(address) : std::nullopt;
  // The end is tested again because zone digits may have run up to it.
  if (p == end || *p != ']') return std::nullopt;
  ++p;
  std::uint16_t port = 0;
  if (!detail::ParsePort(p, end, port) || !at_text_end(p, end)) return std::nullopt;
  return address;
}

bool IsValidHost(std::string_view text) noexcept {
  if (ParseIpAddress(text)) return false;
  return is_dns_name(text);
}

bool IsValidHost(const char* text) noexcept {
  if (text == nullptr) return false;
  return IsValidHost(std::string_view(text, std::strlen(text)));
}

bool IsValidWildcardHost(const char* text) noexcept {
  // The tests run left to right, so text[1] is read only after a '*' and never past the
  // terminator.
  if (text == nullptr || text[0] != '*' || text[1] != '.') return false;
  return IsValidHost(text + 2);
}

bool IsPrivateOrLocalAddress(const IpAddress& address) noexcept {
  if (address.family == 4) {
    const auto v4 = static_cast<std::uint32_t>(address.value.low);
    return (v4 >> 24) == 127                  // 127.0.0.0/8
           || (v4 >> 24) == 10                // 10.0.0.0/8
           || (v4 >> 20) == 0xAC1             // 172.16.0.0/12
           || (v4 >> 16) == 0xC0A8            // 192.168.0.0/16
           || (v4 >> 16) == 0xA9FE;           // 169.254.0.0/16
  }
  if (address.family == 6) {
    const std::uint64_t high = address.value.high;
    return (high == 0 && address.value.low == 1)     // ::1
           || (high >> 16) == 0xFEC000000000ull      // fec0:0:0::/48
           || high == 0xFE80000000000000ull          // fe80:0:0:0::/64
           || (high >> 57) == (0xFC00ull >> 9);      // fc00::/7
  }
  return false;
}

bool IsPrivateOrLocalAddress(const IpEndpoint& endpoint) noexcept {
  if (endpoint.family == 4) return IsPrivateOrLocalAddress(IpAddress{IpValue{endpoint.v4.address, 0}, 4});
  if (endpoint.family == 6) return IsPrivateOrLocalAddress(IpAddress{endpoint.v6.address, 6});
  return false;
}

IpPrefix MakePrefix(const IpAddress& address, std::uint16_t length) noexcept {
  IpPrefix prefix;
  // Clears the fields not set below, such as the IPv6 zone. The length is stored unchecked and
  // host bits are kept; MatchesPrefix caps the one and masks out the other.
  std::memset(&prefix, 0, sizeof prefix);
  prefix.family = address.family;
  if (address.family == 4) {
    prefix.v4.address = static_cast<std::uint32_t>(address.value.low);
    prefix.v4.port = length;
  } else if (address.family == 6) {
    prefix.v6.address = address.value;
    prefix.v6.port = length;
  }
  return prefix;
}

bool MatchesPrefix(const IpAddress& address, const IpPrefix& prefix) noexcept {
  if (prefix.family == 0) return true;
  if (prefix.family != address.family) return false;
  if (prefix.family == 4) {
    // A length past the width would shift by more than the width: compare the whole address.
    const std::uint16_t bits = prefix.v4.port < kIpv4Width ? prefix.v4.port : kIpv4Width;
    // A zero length matches the whole family and must return here, since the mask would need a
    // shift by 64, which is undefined.
    if (bits == 0) return true;
    const auto diff = static_cast<std::uint32_t>(address.value.low) ^ prefix.v4.address;
    return (diff & static_cast<std::uint32_t>(leading_bits_mask(bits) >> 32)) == 0;
  }
  if (prefix.family == 6) {
    const std::uint16_t bits = prefix.v6.port < kIpv6Width ? prefix.v6.port : kIpv6Width;
    if (bits == 0) return true;
    const std::uint64_t high_diff = address.value.high ^ prefix.v6.address.high;
    if (bits <= 64) return (high_diff & leading_bits_mask(bits)) == 0;
    const std::uint64_t low_diff = address.value.low ^ prefix.v6.address.low;
    // Past 64 bits the high halves must be equal and the rest is compared in the low half: a
    // length of 96 leaves 32 bits there.
    return high_diff == 0 && (low_diff & leading_bits_mask(static_cast<std::uint16_t>(bits - 64))) == 0;
  }
  return false;
}

}  // namespace traffic_processing::helpers
