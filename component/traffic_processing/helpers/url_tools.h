#pragma once
// URL entry points over the framework splitter, an ASCII case-insensitive byte search, and
// the technical forms and masks the host's formatter makes.
#include <cstddef>
#include <string_view>

#include "component/traffic_processing/helpers/url_services.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/string.h"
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

// The host range without a leading "www." (exactly, lower case). Split errors propagate.
std::string_view GetUrlHostWithoutWww(const char* text, std::size_t length);
std::u16string_view GetUrlHostWithoutWww(const char16_t* text, std::size_t length);

// Scheme, host, port and path of the URL (under the "URL:" rule); user information, query and
// fragment are left out. Split and compose errors propagate.
uvo::types::string_t GetBaseUrl(std::string_view url);

// "host/path", or "host" when the path is empty. Compose errors propagate.
uvo::types::string_t ComposeHostAndPath(const uvo::network::url_components_t& url);

// The technical form of a UTF-16 URL; on failure traces "Cannot get technical url <url>" and
// returns the URL as UTF-8.
uvo::types::string_t GetTechnicalUrl(uvo::ITracer* tracer, UrlFormatterService* formatter,
                                     const uvo::types::u16string_t& url);

// The formatter's form of a URL mask into *normalized; on failure traces
// "Failed to normalize url mask: <mask>" and returns false.
bool NormalizeUrlMask(uvo::ITracer* tracer, UrlFormatterService* formatter, const char16_t* mask,
                      std::size_t length, uvo::types::string_t* normalized);

// Technical forms of URLs and masks; a failing formatter throws
// uvo::CheckResultFailedException with its result.
uvo::types::string_t MakeTechnicalUrl(UrlFormatterService* formatter, const char* begin, const char* end);
uvo::types::string_t MakeTechnicalUrl(UrlFormatterService* formatter, const char16_t* begin, const char16_t* end);
uvo::types::string_t MakeTechnicalUrlMask(UrlFormatterService* formatter, const char16_t* mask, std::size_t length);
uvo::types::string_t MakeTechnicalUrlMask(UrlFormatterService* formatter, const char* mask, std::size_t length);

// First occurrence of the needle in the haystack, or haystack_end. 'A'..'Z' match their lower
// case forms, every other byte matches only itself. An empty needle or haystack gives
// haystack_begin.
const char* FindNoCase(const char* haystack_begin, const char* haystack_end, const char* needle_begin,
                       const char* needle_end) noexcept;

}  // namespace traffic_processing::helpers
