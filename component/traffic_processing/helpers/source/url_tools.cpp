#include "component/traffic_processing/helpers/url_tools.h"

#include "component/uvo/util/url/parse_url.h"

namespace traffic_processing::helpers {

namespace {

template <class CharT>
CharT ascii_lower(CharT c) noexcept {
  return c >= CharT('A') && c <= CharT('Z') ? static_cast<CharT>(c + ('a' - 'A')) : c;
}

// Hosts put "URL:" in front of some URL texts.
template <class CharT>
bool has_url_marker(const CharT* first, const CharT* last) noexcept {
  return last - first >= 4 && ascii_lower(first[0]) == CharT('u') && ascii_lower(first[1]) == CharT('r') &&
         ascii_lower(first[2]) == CharT('l') && first[3] == CharT(':');
}

template <class CharT>
void parse_with_marker(const CharT* first, const CharT* last, uvo::network::basic_url_components_t<CharT>& url) {
  url = {};
  if (first == last) return;
  if (has_url_marker(first, last)) {
    first += 4;
    if (first == last) return;
  }
  uvo::network::detail::parse_url(first, last, url);
}

template <class CharT>
std::basic_string_view<CharT> url_host(const CharT* text, std::size_t length) {
  uvo::network::basic_url_components_t<CharT> url;
  parse_with_marker(text, text + length, url);
  return url.host.view();
}

}  // namespace

void ParseUrl(const char* first, const char* last, uvo::network::url_components_t& url) {
  parse_with_marker(first, last, url);
}

std::string_view GetUrlHost(const char* text, std::size_t length) { return url_host(text, length); }

std::u16string_view GetUrlHost(const char16_t* text, std::size_t length) { return url_host(text, length); }

const char* FindNoCase(const char* haystack_begin, const char* haystack_end, const char* needle_begin,
                       const char* needle_end) noexcept {
  const std::size_t needle = static_cast<std::size_t>(needle_end - needle_begin);
  if (needle == 0 || haystack_begin == haystack_end) return haystack_begin;
  if (static_cast<std::size_t>(haystack_end - haystack_begin) < needle) return haystack_end;
  const char* last_start = haystack_end - needle;
  for (const char* start = haystack_begin; start <= last_start; ++start) {
    std::size_t i = 0;
    while (i < needle && ascii_lower(start[i]) == ascii_lower(needle_begin[i])) ++i;
    if (i == needle) return start;
  }
  return haystack_end;
}

}  // namespace traffic_processing::helpers
