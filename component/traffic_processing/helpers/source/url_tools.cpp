/*
 * Splits URL text, rebuilds shorter URLs from chosen parts, gets technical forms and masks from
 * the host's formatter, and searches bytes without regard to ASCII case. All splitting goes
 * through parse_with_marker, so the "URL:" rule is the same for both character widths. Formatter
 * requests go through the Format overloads; the functions above them differ in what a failure
 * becomes: a trace and a fallback text, a trace and false, or an exception. Host views point into
 * the caller's text and must not outlive it.
 */
#include "component/traffic_processing/helpers/url_tools.h"

#include <cstdint>

#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/text/utf.h"
#include "component/uvo/util/url/compose_url.h"
#include "component/uvo/util/url/parse_url.h"

namespace traffic_processing::helpers {

namespace {

constexpr const char* kFile = "helpers/source/url_tools";
// Each throwing entry point passes its own number, so the exception tells which of the four
// failed. The numbers are fixed values and do not follow the lines of this file.
constexpr std::int32_t kTechnicalUrlLine = 100;
constexpr std::int32_t kTechnicalUrl16Line = 114;
constexpr std::int32_t kTechnicalUrlMask16Line = 172;
constexpr std::int32_t kTechnicalUrlMaskLine = 184;

// The argument values the module always passes; their meaning is the formatter's.
constexpr std::uint32_t kFormatArg1 = 0;
constexpr std::uint32_t kFormatUrl = 0;
constexpr std::uint32_t kFormatMask = 1;
constexpr std::uint32_t kFormatArg3 = 1;

// The pointer type picks the service method, which lets FormatOrThrow be written once for both
// widths. The output is 8-bit text either way.
uvo::result_t Format(UrlFormatterService* formatter, std::uint32_t mask, const char* begin, const char* end,
                     uvo::types::string_t* out) noexcept {
  const url_text_range_t<char> input{begin, end};
  return formatter->FormatTechnical(kFormatArg1, mask, kFormatArg3, &input, out);
}

uvo::result_t Format(UrlFormatterService* formatter, std::uint32_t mask, const char16_t* begin,
                     const char16_t* end, uvo::types::string_t* out) noexcept {
  const url_text_range_t<char16_t> input{begin, end};
  return formatter->FormatTechnical16(kFormatArg1, mask, kFormatArg3, &input, out);
}

template <class CharT>
uvo::types::string_t FormatOrThrow(UrlFormatterService* formatter, std::uint32_t mask, const CharT* begin,
                                   const CharT* end, std::int32_t line) {
  uvo::types::string_t out;
  // On failure this throws and the partly filled text is discarded, so a caller never sees it.
  uvo::check_result(Format(formatter, mask, begin, end, &out), kFile, line);
  return out;
}

template <class CharT>
CharT ascii_lower(CharT c) noexcept {
  // Independent of the locale: 'K' (75) becomes 'k' (107), while bytes above 127 and other code
  // units come back unchanged, also where char is signed and they are negative.
  return c >= CharT('A') && c <= CharT('Z') ? static_cast<CharT>(c + ('a' - 'A')) : c;
}

// Hosts put "URL:" in front of some URL texts.
template <class CharT>
bool has_url_marker(const CharT* first, const CharT* last) noexcept {
  // The length is tested first so that a short text is not read past its end: "uRl:" matches, the
  // three characters "URL" do not.
  return last - first >= 4 && ascii_lower(first[0]) == CharT('u') && ascii_lower(first[1]) == CharT('r') &&
         ascii_lower(first[2]) == CharT('l') && first[3] == CharT(':');
}

template <class CharT>
void parse_with_marker(const CharT* first, const CharT* last, uvo::network::basic_url_components_t<CharT>& url) {
  // Cleared before the early returns, so a record used for an earlier URL keeps none of its parts
  // when this text is empty.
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
  // The record ends with this function, but its host range lies in the caller's text, so the view
  // stays good as long as that text does.
  return url.host.view();
}

template <class CharT>
std::basic_string_view<CharT> url_host_without_www(const CharT* text, std::size_t length) {
  std::basic_string_view<CharT> host = url_host(text, length);
  if (host.size() >= 4 && host[0] == CharT('w') && host[1] == CharT('w') && host[2] == CharT('w') &&
      host[3] == CharT('.')) {
    host.remove_prefix(4);
  }
  return host;
}

}  // namespace

void ParseUrl(const char* first, const char* last, uvo::network::url_components_t& url) {
  parse_with_marker(first, last, url);
}

std::string_view GetUrlHost(const char* text, std::size_t length) { return url_host(text, length); }

std::u16string_view GetUrlHost(const char16_t* text, std::size_t length) { return url_host(text, length); }

std::string_view GetUrlHostWithoutWww(const char* text, std::size_t length) {
  return url_host_without_www(text, length);
}

std::u16string_view GetUrlHostWithoutWww(const char16_t* text, std::size_t length) {
  return url_host_without_www(text, length);
}

uvo::types::string_t GetBaseUrl(std::string_view url) {
  uvo::network::url_components_t parts;
  parse_with_marker(url.data(), url.data() + url.size(), parts);
  uvo::network::url_components_t base;
  base.scheme = parts.scheme;
  base.host = parts.host;
  base.port = parts.port;
  base.path = parts.path;
  uvo::types::string_t out;
  uvo::network::compose_url(base, out);
  return out;
}

uvo::types::string_t ComposeHostAndPath(const uvo::network::url_components_t& url) {
  // The port is dropped along with the scheme, so URLs that differ only in these give the same
  // text.
  uvo::network::url_components_t host_and_path;
  host_and_path.host = url.host;
  host_and_path.path = url.path;
  uvo::types::string_t out;
  uvo::network::compose_url(host_and_path, out);
  return out;
}

uvo::types::string_t GetTechnicalUrl(uvo::ITracer* tracer, UrlFormatterService* formatter,
                                     const uvo::types::u16string_t& url) {
  uvo::types::string_t technical;
  if (uvo::failed(Format(formatter, kFormatUrl, url.begin(), url.end(), &technical))) {
    uvo::trace::write(tracer, uvo::kTraceError, "Cannot get technical url ", url);
    // This text is only converted, not brought to the technical form, and the caller cannot tell
    // the two apart by the result; only the trace shows it.
    return uvo::text::utf16_to_utf8(url);
  }
  return technical;
}

bool NormalizeUrlMask(uvo::ITracer* tracer, UrlFormatterService* formatter, const char16_t* mask,
                      std::size_t length, uvo::types::string_t* normalized) {
  // The formatter writes straight into the caller's string, so its content is to be used only
  // after true. Unlike a failed URL, a failed mask is traced as a warning and gets no substitute
  // text.
  if (uvo::failed(Format(formatter, kFormatMask, mask, mask + length, normalized))) {
    uvo::trace::write(tracer, uvo::kTraceWarning, "Failed to normalize url mask: ",
                      uvo::types::u16string_t(std::u16string_view(mask, length)));
    return false;
  }
  return true;
}

uvo::types::string_t MakeTechnicalUrl(UrlFormatterService* formatter, const char* begin, const char* end) {
  return FormatOrThrow(formatter, kFormatUrl, begin, end, kTechnicalUrlLine);
}

uvo::types::string_t MakeTechnicalUrl(UrlFormatterService* formatter, const char16_t* begin, const char16_t* end) {
  return FormatOrThrow(formatter, kFormatUrl, begin, end, kTechnicalUrl16Line);
}

uvo::types::string_t MakeTechnicalUrlMask(UrlFormatterService* formatter, const char16_t* mask, std::size_t length) {
  return FormatOrThrow(formatter, kFormatMask, mask, mask + length, kTechnicalUrlMask16Line);
}

uvo::types::string_t MakeTechnicalUrlMask(UrlFormatterService* formatter, const char* mask, std::size_t length) {
  return FormatOrThrow(formatter, kFormatMask, mask, mask + length, kTechnicalUrlMaskLine);
}

const char* FindNoCase(const char* haystack_begin, const char* haystack_end, const char* needle_begin,
                       const char* needle_end) noexcept {
  const std::size_t needle = static_cast<std::size_t>(needle_end - needle_begin);
  // An empty haystack returns a pointer that is also haystack_end, so a search there reads as not
  // found. An empty needle in a non-empty haystack counts as found at the start.
  if (needle == 0 || haystack_begin == haystack_end) return haystack_begin;
  // This must come before last_start is computed: a longer needle would put that pointer in front
  // of the haystack.
  if (static_cast<std::size_t>(haystack_end - haystack_begin) < needle) return haystack_end;
  // The last place where the whole needle still fits: with 10 bytes and a needle of 3 it is offset
  // 7, so the comparison reads no further than offset 9.
  const char* last_start = haystack_end - needle;
  for (const char* start = haystack_begin; start <= last_start; ++start) {
    std::size_t i = 0;
    while (i < needle && ascii_lower(start[i]) == ascii_lower(needle_begin[i])) ++i;
    if (i == needle) return start;
  }
  return haystack_end;
}

}  // namespace traffic_processing::helpers
