/*
 * Joins the parts of a split URL into one string, from scheme through login, host and port to
 * path, query and fragment. The parts are copied as they stand, without escaping, and only the
 * separators are added. Combinations that cannot form a URL throw UrlSyntaxError. The text grows
 * in a local string that is swapped into the output last, so a throw leaves the output as it was,
 * and parts may point into its old text until then.
 */
#include "component/uvo/util/url/compose_url.h"

#include <string_view>

namespace uvo::network {

namespace {

constexpr const char* kQueryInconsistent =
    "URL query information is not consistent, empty query flag is set with non-empty query";
constexpr const char* kFragmentInconsistent =
    "URL fragment information is not consistent, empty fragment flag is set with non-empty fragment";
constexpr const char* kLoginInconsistent =
    "URL login information is not consistent, empty login flag is set with non-empty login";
constexpr const char* kPasswordInconsistent =
    "URL password information is not consistent, empty password flag is set with non-empty password";
constexpr const char* kPasswordWithoutUser = "URL string can not contain password without a user name";
constexpr const char* kPortWithoutHost = "URL string can not contain port without a host name or address";
constexpr const char* kUserWithoutHost = "URL string can not contain user information without host information";
constexpr const char* kNothingAfterScheme = "URL scheme must be followed by authority or path, witch are both absent";

// A part is present when its range is non-empty or its empty-part flag is set; both at once
// cannot come from a split.
bool is_present(const url_range_t<char>& part, std::uint8_t empty_flag, const char* inconsistent) {
  if (!part.empty() && empty_flag) throw UrlSyntaxError(inconsistent);
  return !part.empty() || empty_flag;
}

bool equals_nocase(const url_range_t<char>& part, std::string_view lower) noexcept {
  if (part.size() != lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    char c = part.begin[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (c != lower[i]) return false;
  }
  return true;
}

void append(types::string_t& text, const url_range_t<char>& part) { text.append(part.begin, part.size()); }

}  // namespace

types::string_t& compose_url(const url_components_t& url, types::string_t& out) {
  types::string_t text(out.get_allocator());

  if (!url.scheme.empty()) {
    append(text, url.scheme);
    text.push_back(':');
  }

  // Both consistency checks run, so an inconsistent record never composes.
  const bool has_query = is_present(url.query, url.empty_query, kQueryInconsistent);
  const bool has_fragment = is_present(url.fragment, url.empty_fragment, kFragmentInconsistent);
  // True for a query or fragment without a path as well, so a slash still comes before them: host
  // h with query q gives h/?q.
  const bool tail = !url.path.empty() || has_query || has_fragment;

  if (url.login.empty() && !url.password.empty()) throw UrlSyntaxError(kPasswordWithoutUser);

  if (url.host.empty()) {
    if (!url.port.empty()) throw UrlSyntaxError(kPortWithoutHost);
    if (!url.login.empty()) throw UrlSyntaxError(kUserWithoutHost);
    // A bare scheme and a wholly empty record both end here.
    if (!tail) throw UrlSyntaxError(kNothingAfterScheme);
    // "file:///path": the empty authority stays (RFC 8089 section 2).
    if (equals_nocase(url.scheme, "file")) text.append("//", 2);
  } else {
    if (!url.scheme.empty()) text.append("//", 2);
    if (is_present(url.login, url.empty_login, kLoginInconsistent)) {
      // An empty login that is present writes just the '@'.
      if (!url.login.empty()) {
        append(text, url.login);
        // With empty_password set the colon is written with nothing after it, as in u:@h.
        if (is_present(url.password, url.empty_password, kPasswordInconsistent)) {
          text.push_back(':');
          append(text, url.password);
        }
      }
      text.push_back('@');
    }
    // An IPv6 address given without its brackets gets them (RFC 3986 section 3.2.2).
    const bool bracket = url.host.view().find(':') != std::string_view::npos && url.host.begin[0] != '[';
    // Without brackets, ::1 with port 80 would become ::1:80, and the end of the address could not
    // be told.
    if (bracket) text.push_back('[');
    append(text, url.host);
    if (bracket) text.push_back(']');
    if (!url.port.empty()) {
      text.push_back(':');
      append(text, url.port);
    }
  }

  if (tail) {
    if (!equals_nocase(url.scheme, "mailto")) text.push_back('/');
    append(text, url.path);
    if (has_query) {
      text.push_back('?');
      append(text, url.query);
    }
    // The fragment has to come last, because a '?' after the '#' would belong to the fragment.
    if (has_fragment) {
      text.push_back('#');
      append(text, url.fragment);
    }
  }

  out.swap(text);
  return out;
}

}  // namespace uvo::network
