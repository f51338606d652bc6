#pragma once
// A URL split into ranges of the caller's text. Nothing is copied: the record is valid only
// while the parsed text is alive and unchanged.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace uvo::network {

// [begin, end) inside the parsed text; begin == end is empty. A part that never occurred keeps
// both pointers null, but consumers only ever compare begin and end.
template <class CharT>
struct url_range_t {
  const CharT* begin = nullptr;
  const CharT* end = nullptr;

  bool empty() const noexcept { return begin == end; }
  std::size_t size() const noexcept { return static_cast<std::size_t>(end - begin); }
  std::basic_string_view<CharT> view() const noexcept { return {begin, size()}; }
};

template <class CharT>
struct basic_url_components_t {
  url_range_t<CharT> scheme;    // before "://" or the ':' of a scheme-only form, without the ':'
  url_range_t<CharT> login;     // user name of the user information
  url_range_t<CharT> password;  // after the first ':' of the user information
  url_range_t<CharT> host;      // an IPv6 literal keeps its brackets
  url_range_t<CharT> port;      // after the ':' that follows the host; digits are not checked
  url_range_t<CharT> path;      // without its leading '/'
  url_range_t<CharT> query;     // without the '?'
  url_range_t<CharT> fragment;  // without the '#'
  // Present-but-empty parts whose presence changes the composed text. Only the splitter sets
  // them; nothing clears them but a fresh record.
  std::uint8_t empty_login = 0;     // an '@' after an empty login
  std::uint8_t empty_password = 0;  // user information ending in ':'
  std::uint8_t empty_query = 0;     // a '?' with nothing after it
  std::uint8_t empty_fragment = 0;  // a '#' that ends the text
};

using url_components_t = basic_url_components_t<char>;
using u16url_components_t = basic_url_components_t<char16_t>;

// Malformed URL text or an inconsistent record; carries only its message.
class UrlSyntaxError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace uvo::network
