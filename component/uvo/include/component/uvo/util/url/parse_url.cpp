#include "component/uvo/util/url/parse_url.h"

#include <string_view>

namespace uvo::network::detail {

namespace {

constexpr const char* kNoAuthorityOrPath = "No authority information or path present after URL scheme";
constexpr const char* kPasswordWithoutUser = "URL string can not contain password without a user name";
constexpr const char* kUnclosedIpv6 = "Host name is specified the IPv6 address, which is not closed by ']'";
constexpr const char* kColonWithoutPort =
    "If URL without scheme contains a colon after host it must contain a port after colon";
constexpr const char* kPortWithoutHost = "URL string can not contain port without a host name or address";
constexpr const char* kUserWithoutHost = "URL string con not contain user information without a host name or address";

template <class CharT>
bool is_delimiter(CharT c) noexcept {
  return c == CharT(':') || c == CharT('?') || c == CharT('/') || c == CharT('@') || c == CharT('#');
}

template <class CharT>
const CharT* find_delimiter(const CharT* first, const CharT* last) noexcept {
  for (; first != last; ++first) {
    if (is_delimiter(*first)) return first;
  }
  return last;
}

// End of the authority: the first '/', '?' or '#'.
template <class CharT>
const CharT* find_authority_end(const CharT* first, const CharT* last) noexcept {
  for (; first != last; ++first) {
    if (*first == CharT('/') || *first == CharT('?') || *first == CharT('#')) return first;
  }
  return last;
}

template <class CharT>
bool is_ascii_letter(CharT c) noexcept {
  return (c >= CharT('a') && c <= CharT('z')) || (c >= CharT('A') && c <= CharT('Z'));
}

template <class CharT>
bool is_ascii_digit(CharT c) noexcept {
  return c >= CharT('0') && c <= CharT('9');
}

// RFC 3986 section 3.1: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
template <class CharT>
bool is_scheme(const CharT* first, const CharT* last) noexcept {
  if (first == last || !is_ascii_letter(*first)) return false;
  for (++first; first != last; ++first) {
    CharT c = *first;
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != CharT('+') && c != CharT('-') && c != CharT('.')) {
      return false;
    }
  }
  return true;
}

// The text starts with prefix (given in lower case); letters match in either case, every
// other character exactly.
template <class CharT>
bool starts_with_letters_nocase(const CharT* first, const CharT* last, std::string_view prefix) noexcept {
  if (static_cast<std::size_t>(last - first) < prefix.size()) return false;
  for (char expected : prefix) {
    CharT c = *first++;
    if (c >= CharT('A') && c <= CharT('Z')) c = static_cast<CharT>(c + ('a' - 'A'));
    if (c != static_cast<CharT>(expected)) return false;
  }
  return true;
}

// User information, host and port from a, then the tail.
template <class CharT>
void parse_authority(const CharT* a, const CharT* end, basic_url_components_t<CharT>& out) {
  const CharT* stop = find_authority_end(a, end);

  // Each '@' closes a user-information segment; a later one overwrites the login (and the
  // password when it has a ':'), so the host always starts after the last '@'.
  for (const CharT* at = find_char(a, stop, CharT('@')); at != stop; at = find_char(a, stop, CharT('@'))) {
    const CharT* colon = find_char(a, at, CharT(':'));
    out.login = {a, colon};
    if (out.login.empty()) out.empty_login = 1;
    if (colon != at) {
      out.password = {colon + 1, at};
      if (out.password.empty()) out.empty_password = 1;
    }
    if (out.login.empty() && !out.password.empty()) throw UrlSyntaxError(kPasswordWithoutUser);
    a = at + 1;
  }

  if (a != stop) {
    bool port_colon = false;
    if (*a == CharT('[')) {
      const CharT* close = find_char(a + 1, stop, CharT(']'));
      if (close == stop) throw UrlSyntaxError(kUnclosedIpv6);
      out.host = {a, close + 1};
      // Anything else between ']' and the end of the authority is ignored.
      if (close + 1 != stop && close[1] == CharT(':')) {
        port_colon = true;
        out.port = {close + 2, stop};
      }
    } else {
      const CharT* colon = find_char(a, stop, CharT(':'));
      out.host = {a, colon};
      if (colon != stop) {
        port_colon = true;
        out.port = {colon + 1, stop};
      }
    }
    if (port_colon && out.port.empty() && out.scheme.empty()) throw UrlSyntaxError(kColonWithoutPort);
    if (out.host.empty() && !out.port.empty()) throw UrlSyntaxError(kPortWithoutHost);
  }

  if (stop != end && *stop == CharT('/')) ++stop;  // the path never starts with its '/'
  if (out.host.empty() && !out.login.empty()) throw UrlSyntaxError(kUserWithoutHost);
  split_path(stop, end, out);
}

}  // namespace

template <class CharT>
void split_path(const CharT* first, const CharT* last, basic_url_components_t<CharT>& out) noexcept {
  if (first == last) return;
  const CharT* question = find_char(first, last, CharT('?'));
  const CharT* hash = find_char(first, last, CharT('#'));
  out.path = {first, question < hash ? question : hash};
  if (question < hash) {  // a '?' after the '#' belongs to the fragment
    out.query = {question + 1, hash};
    if (out.query.empty()) out.empty_query = 1;
  }
  if (hash != last) {
    out.fragment = {hash + 1, last};
    if (out.fragment.empty()) out.empty_fragment = 1;
  }
}

template <class CharT>
void parse_url(const CharT* p, const CharT* end, basic_url_components_t<CharT>& out) {
  // "mailto:" has no authority: everything after it is the path (RFC 6068).
  if (starts_with_letters_nocase(p, end, "mailto:")) {
    out.scheme = {p, p + 6};
    split_path(p + 7, end, out);
    return;
  }
  if (p == end) throw UrlSyntaxError(kNoAuthorityOrPath);

  const CharT* q = find_delimiter(p, end);
  if (q == end || *q != CharT(':')) {
    parse_authority(p, end, out);
    return;
  }

  if (end - q >= 3 && q[1] == CharT('/') && q[2] == CharT('/')) {
    out.scheme = {p, q};
    if (q + 3 == end) throw UrlSyntaxError(kNoAuthorityOrPath);
    parse_authority(q + 3, end, out);
    return;
  }

  // "host:port", "host:port/path" and "user:password@host" have no scheme; anything else
  // before the ':' that looks like a scheme is one ("urn:isbn:1", "host:abc").
  const CharT* after = q + 1;
  const CharT* next = find_delimiter(after, end);
  bool authority_form;
  if (next == end) {
    authority_form = find_not_digit(after, end) == end;
  } else if (*next == CharT('/')) {
    authority_form = find_not_digit(after, next) == next;
  } else {
    authority_form = *next == CharT('@');
  }
  if (!authority_form && is_scheme(p, q)) {
    out.scheme = {p, q};
    split_path(after, end, out);
    return;
  }
  parse_authority(p, end, out);
}

template void parse_url<char>(const char*, const char*, url_components_t&);
template void parse_url<char16_t>(const char16_t*, const char16_t*, u16url_components_t&);
template void split_path<char>(const char*, const char*, url_components_t&) noexcept;
template void split_path<char16_t>(const char16_t*, const char16_t*, u16url_components_t&) noexcept;

}  // namespace uvo::network::detail
