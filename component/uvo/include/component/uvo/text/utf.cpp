/*
 * Converts UTF-16 to UTF-8 and locale multibyte text to UTF-16, and copies bytes in two steps. The
 * UTF-8 direction walks its input twice with the same walker, first to add up the bytes and then
 * to write them, so the result is sized once. The other direction grows its result as it decodes.
 * It throws on bad input, where the UTF-8 direction puts in a replacement character.
 */
#include "component/uvo/text/utf.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <typeinfo>

namespace uvo::text {
namespace {

constexpr bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
constexpr bool is_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// Walks the units and hands each code point to f; unpaired surrogates become U+FFFD.
template <class F>
void for_each_code_point(const char16_t* first, const char16_t* last, F&& f) {
  while (first != last) {
    char16_t u = *first++;
    // Checking first against last keeps a high surrogate at the very end from reading past the
    // range.
    if (is_high(u) && first != last && is_low(*first)) {
      // D83D DE00 gives (0x3D << 10) | 0x200 = 0xF600, and adding 0x10000 makes U+1F600.
      char32_t cp = ((static_cast<char32_t>(u & 0x3FF) << 10) | (*first & 0x3FF)) + 0x10000;
      ++first;
      f(cp);
    } else if (is_surrogate(u)) {
      f(char32_t{0xFFFD});
    } else {
      f(static_cast<char32_t>(u));
    }
  }
}

// The limits must match those in put_utf8, because utf16_to_utf8 sizes its buffer with this count
// and put_utf8 checks no bounds.
std::size_t utf8_length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

char* put_utf8(char* out, char32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

}  // namespace

types::string_t utf16_to_utf8(const char16_t* first, const char16_t* last) {
  std::size_t n = 0;
  for_each_code_point(first, last, [&](char32_t cp) { n += utf8_length(cp); });
  types::string_t out(n, '\0');
  char* p = out.data();
  for_each_code_point(first, last, [&](char32_t cp) { p = put_utf8(p, cp); });
  return out;
}

types::u16string_t to_utf16(const char* text, std::size_t n) {
  types::u16string_t out;
  std::mbstate_t st{};
  const char* p = text;
  const char* end = text + n;
  while (p != end) {
    // mbrtowc returns 0 for a zero byte rather than a length to advance by, so zeros are handled
    // here and decoding restarts from the initial state.
    if (*p == '\0') {
      out.push_back(u'\0');
      ++p;
      std::memset(&st, 0, sizeof st);
      continue;
    }
    wchar_t wc;
    std::size_t r = std::mbrtowc(&wc, p, static_cast<std::size_t>(end - p), &st);
    if (r == static_cast<std::size_t>(-1) || r == static_cast<std::size_t>(-2) || r == 0) throw std::bad_cast();
    char32_t cp = static_cast<char32_t>(wc);
    if (cp > 0x10FFFF) throw std::bad_cast();
    if (cp > 0xFFFF) {
      // U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D; the low ten bits, 0x200,
      // give DE00. Subtracting 0x10000 would not change those low bits.
      char16_t pair[2] = {static_cast<char16_t>(((cp - 0x10000) >> 10) | 0xD800),
                          static_cast<char16_t>((cp & 0x3FF) | 0xDC00)};
      out.append(pair, 2);
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    p += r;
  }
  return out;
}

types::u16string_t to_utf16(const char* text) { return to_utf16(text, std::strlen(text)); }

namespace detail {

// With n = 10 and k = 4, bytes 0 to 3 move first and 4 to 9 second; a k of n or more takes one
// move.
void copy_chars(const char* src, std::size_t n, char* dst, std::size_t k) noexcept {
  if (k >= n) {
    std::memmove(dst, src, n);
    return;
  }
  std::memmove(dst, src, k);
  std::memmove(dst + k, src + k, n - k);
}

}  // namespace detail
}  // namespace uvo::text
