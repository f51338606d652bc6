#pragma once
// The URL splitter: one forward pass that records ranges of the caller's text, for 8-bit and,
// with the same rules on the units' values, 16-bit text. Malformed text throws UrlSyntaxError;
// a failed split leaves the record partly filled.
#include "component/uvo/util/url/url_components.h"

namespace uvo::network::detail {

// First occurrence of c in [first, last), or last.
template <class CharT>
const CharT* find_char(const CharT* first, const CharT* last, CharT c) noexcept {
  for (; first != last; ++first) {
    if (*first == c) return first;
  }
  return last;
}

// First unit in [first, last) that is not an ASCII digit, or last.
template <class CharT>
const CharT* find_not_digit(const CharT* first, const CharT* last) noexcept {
  for (; first != last; ++first) {
    if (*first < CharT('0') || *first > CharT('9')) return first;
  }
  return last;
}

// Splits [first, last) into a record the caller has cleared.
template <class CharT>
void parse_url(const CharT* first, const CharT* last, basic_url_components_t<CharT>& out);

// Path, query and fragment of [first, last) with their flags; an empty range leaves them untouched.
template <class CharT>
void split_path(const CharT* first, const CharT* last, basic_url_components_t<CharT>& out) noexcept;

extern template void parse_url<char>(const char*, const char*, url_components_t&);
extern template void parse_url<char16_t>(const char16_t*, const char16_t*, u16url_components_t&);
extern template void split_path<char>(const char*, const char*, url_components_t&) noexcept;
extern template void split_path<char16_t>(const char16_t*, const char16_t*, u16url_components_t&) noexcept;

}  // namespace uvo::network::detail
