#pragma once
// URL entry points over the framework splitter, and an ASCII case-insensitive byte search.
#include <cstddef>
#include <string_view>

#include "component/uvo/util/url/url_components.h"

namespace traffic_processing::helpers {

// Clears the record and splits [first, last). A leading "URL:" (letters in either case, the
// colon exact) is skipped; an empty text or "URL:" alone leaves the record cleared.
// Throws uvo::network::UrlSyntaxError.
void ParseUrl(const char* first, const char* last, uvo::network::url_components_t& url);

// The host range of the text under the same "URL:" rule; an empty text, "URL:" alone or a URL
// without a host gives an empty view. The 16-bit length counts code units. Split errors propagate.
std::string_view GetUrlHost(const char* text, std::size_t length);
std::u16string_view GetUrlHost(const char16_t* text, std::size_t length);

// First occurrence of the needle in the haystack, or haystack_end. 'A'..'Z' match their lower
// case forms, every other byte matches only itself. An empty needle or haystack gives
// haystack_begin.
const char* FindNoCase(const char* haystack_begin, const char* haystack_end, const char* needle_begin,
                       const char* needle_end) noexcept;

}  // namespace traffic_processing::helpers
