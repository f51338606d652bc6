#pragma once
// Conversions between UTF-16, UTF-8 and the locale's multibyte form.
#include <cstddef>

#include "component/uvo/types/string.h"

namespace uvo::text {

// UTF-16 to UTF-8. A high surrogate followed by a low one forms one code point; every other
// surrogate unit becomes U+FFFD, and the unit after it is converted on its own.
types::string_t utf16_to_utf8(const char16_t* first, const char16_t* last);
inline types::string_t utf16_to_utf8(const types::u16string_t& s) { return utf16_to_utf8(s.begin(), s.end()); }

// Locale multibyte text to UTF-16 (mbrtowc). Zero bytes stay zero units; an invalid or
// incomplete sequence, or a code point above U+10FFFF, throws std::bad_cast.
types::u16string_t to_utf16(const char* text, std::size_t n);
types::u16string_t to_utf16(const char* text);

namespace detail {

// Copies n bytes to dst in at most two moves: first k bytes, then the rest.
void copy_chars(const char* src, std::size_t n, char* dst, std::size_t k) noexcept;

}  // namespace detail
}  // namespace uvo::text
