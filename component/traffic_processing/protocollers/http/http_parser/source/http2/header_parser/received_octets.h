#pragma once
// The octet rules of a received header field (RFC 9113 section 8.2.1): the receive check
// applies them, and the decoder to what it adds to its dynamic table, so that fields made
// from an entry later need no second look.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"

namespace traffic_processing::protocollers::http::http_parser::detail {

// What each octet may be in a received field: kNameOctet a lower-case token character (RFC
// 9110 section 5.1), kBadValueOctet one no value may hold (CR, LF, NUL).
inline constexpr std::uint8_t kNameOctet = 1;
inline constexpr std::uint8_t kBadValueOctet = 2;
struct OctetClasses {
  std::uint8_t of[256] = {};
  constexpr OctetClasses() {
    for (unsigned c = 0; c < 256; ++c) {
      const char ch = static_cast<char>(c);
      if (IsTokenChar(ch) && !(ch >= 'A' && ch <= 'Z')) of[c] |= kNameOctet;
      if (ch == '\r' || ch == '\n' || ch == '\0') of[c] |= kBadValueOctet;
    }
  }
};
inline constexpr OctetClasses kOctetClasses;

// RFC 9113 section 8.2.1, with names held to tokens: lower-case token characters, after the
// one ':' that opens a pseudo-header field. Every octet is looked at without a branch.
inline bool IsValidName(std::string_view name) noexcept {
  if (!name.empty() && name.front() == ':') name.remove_prefix(1);
  if (name.empty()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  const std::uint8_t* const of = kOctetClasses.of;
  std::uint8_t all = kNameOctet;
  std::size_t i = 0;
  for (; i + 4 <= name.size(); i += 4) all &= of[p[i]] & of[p[i + 1]] & of[p[i + 2]] & of[p[i + 3]];
  for (; i < name.size(); ++i) all &= of[p[i]];
  return all != 0;
}

// RFC 9113 section 8.2.1: no CR, LF or NUL anywhere, no SP or HTAB at either end. An HTTP/1
// peer trims those blanks and would read another value than the filters saw.
inline bool IsValidValue(std::string_view value) noexcept {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (!value.empty() && (blank(value.front()) || blank(value.back()))) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(value.data());
  const std::uint8_t* const of = kOctetClasses.of;
  std::uint8_t any = 0;
  std::size_t i = 0;
  for (; i + 4 <= value.size(); i += 4) any |= of[p[i]] | of[p[i + 1]] | of[p[i + 2]] | of[p[i + 3]];
  for (; i < value.size(); ++i) any |= of[p[i]];
  return (any & kBadValueOctet) == 0;
}

inline bool IsWellFormedField(std::string_view name, std::string_view value) noexcept {
  return IsValidName(name) && IsValidValue(value);
}

}  // namespace traffic_processing::protocollers::http::http_parser::detail
