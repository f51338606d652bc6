#pragma once
// Spec-driven formatting of texts and integers, appended to a target text. Targets: the narrow
// and UTF-16 framework strings and the exception data block's text; each offers
// append(units, n), append_fill(n, wchar_t) and size().
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "component/uvo/types/string.h"

namespace uvo::detail {

struct format_spec_t {
  std::uint32_t width = 0;      // minimum units of the whole piece, prefix included
  std::uint32_t radix = 10;
  std::int32_t precision = -1;  // most units taken from a text; negative: no limit
  std::int32_t adjust = 1;      // > 0 right (pad first), 0 internal, < 0 left (pad last)
  wchar_t fill = L' ';
  std::uint8_t showbase = 0;
};

inline constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

template <class Target, class CharT>
std::size_t format_padded(Target& target, const format_spec_t& spec, const CharT* body, std::size_t body_len,
                          const CharT* prefix, std::size_t prefix_len) {
  std::size_t before = target.size();
  std::size_t total = body_len + prefix_len;
  std::size_t pad = total < spec.width ? spec.width - total : 0;
  if (pad && spec.adjust > 0) target.append_fill(pad, spec.fill);
  if (prefix_len) target.append(prefix, prefix_len);
  if (pad && spec.adjust == 0) target.append_fill(pad, spec.fill);
  if (body_len) target.append(body, body_len);
  if (pad && spec.adjust < 0) target.append_fill(pad, spec.fill);
  return target.size() - before;
}

template <class Target>
std::size_t format_chars(Target& target, const format_spec_t& spec, const char* text, std::size_t length) {
  if (spec.precision >= 0 && static_cast<std::size_t>(spec.precision) < length) length = spec.precision;
  return format_padded(target, spec, text, length, static_cast<const char*>(nullptr), 0);
}

template <class Target>
std::size_t format_cstr(Target& target, const format_spec_t& spec, const char* text) {
  std::size_t n = 0;
  if (text) n = spec.precision < 0 ? std::strlen(text) : strnlen(text, static_cast<std::size_t>(spec.precision));
  return format_padded(target, spec, text ? text : "", n, static_cast<const char*>(nullptr), 0);
}

// Radix below 2 is taken as 10, above 36 as 36.
constexpr std::uint32_t clamp_radix(std::uint32_t radix) noexcept {
  return radix < 2 ? 10 : radix > 36 ? 36 : radix;
}

template <class Target>
std::size_t format_integer(Target& target, const format_spec_t& spec, std::uint64_t value, std::uint32_t radix,
                           const char* prefix = nullptr, std::size_t prefix_len = 0) {
  radix = clamp_radix(radix);
  if (!prefix && spec.showbase) {
    if (radix == 16) {
      prefix = "0x";
      prefix_len = 2;
    } else if (radix == 8) {
      prefix = "0";
      prefix_len = 1;
    }
  }
  char digits[64];
  char* end = digits + sizeof digits;
  char* p = end;
  do {
    *--p = kDigits[value % radix];
    value /= radix;
  } while (value);
  return format_padded(target, spec, p, static_cast<std::size_t>(end - p), prefix, prefix_len);
}

template <class Target>
std::size_t format_integer(Target& target, const format_spec_t& spec, std::uint32_t value, std::uint32_t radix,
                           const char* prefix = nullptr, std::size_t prefix_len = 0) {
  return format_integer(target, spec, static_cast<std::uint64_t>(value), radix, prefix, prefix_len);
}

// Negative values in radix 10 get the prefix "-"; other radices write the bit pattern.
template <class Target>
std::size_t format_integer(Target& target, const format_spec_t& spec, std::int32_t value, std::uint32_t radix) {
  if (value < 0 && clamp_radix(radix) == 10) {
    std::uint64_t magnitude = static_cast<std::uint64_t>(-static_cast<std::int64_t>(value));
    return format_integer(target, spec, magnitude, 10, "-", 1);
  }
  return format_integer(target, spec, static_cast<std::uint64_t>(static_cast<std::uint32_t>(value)), radix);
}

template <class Target>
std::size_t format_integer(Target& target, const format_spec_t& spec, std::int64_t value, std::uint32_t radix) {
  if (value < 0 && clamp_radix(radix) == 10) {
    std::uint64_t magnitude = 0 - static_cast<std::uint64_t>(value);
    return format_integer(target, spec, magnitude, 10, "-", 1);
  }
  return format_integer(target, spec, static_cast<std::uint64_t>(value), radix);
}

// UTF-16 target adapter: narrow pieces are widened byte by byte (ASCII digits and prefixes).
class u16_target {
 public:
  explicit u16_target(types::u16string_t& s) noexcept : s_(s) {}
  std::size_t size() const noexcept { return s_.size(); }
  void append(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) s_.push_back(static_cast<char16_t>(static_cast<unsigned char>(p[i])));
  }
  void append(const char16_t* p, std::size_t n) { s_.append(p, n); }
  void append_fill(std::size_t n, wchar_t c) { s_.append_fill(n, c); }

 private:
  types::u16string_t& s_;
};

inline std::size_t format_integer_u16(types::u16string_t& target, const format_spec_t& spec, std::uint64_t value,
                                     std::uint32_t radix) {
  u16_target t(target);
  return format_integer(t, spec, value, radix);
}

}  // namespace uvo::detail

namespace uvo::text::detail {

// Appends narrow text to a UTF-16 string, each byte widened on its own with mbrtowc; the
// text stops at the first byte that does not convert alone.
std::size_t append_formatted_narrow(types::u16string_t& target, const uvo::detail::format_spec_t& spec,
                                    const char* text, std::size_t length);
std::size_t append_formatted_narrow(types::u16string_t& target, const uvo::detail::format_spec_t& spec,
                                    const char* text);

// Appends UTF-16 text to a narrow target unit by unit with wcrtomb; the precision counts
// UTF-16 units. A unit that does not convert ends the text.
std::size_t append_formatted_utf16(types::string_t& target, const uvo::detail::format_spec_t& spec,
                                   const char16_t* text, std::size_t length);

}  // namespace uvo::text::detail
