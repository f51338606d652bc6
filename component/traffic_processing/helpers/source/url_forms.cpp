/*
 * Asks a host service for a URL form and, when the answer is a failure code, traces it and puts a
 * simpler text in its place. The fallbacks form a chain: user-friendly falls back to technical,
 * and technical to the URL as given, so one call can trace two failures. The service pointers are
 * used without a null check.
 */
#include "component/traffic_processing/helpers/url_forms.h"

#include "component/uvo/text/utf.h"

namespace traffic_processing::helpers {

namespace {

// The argument values the module always passes; their meaning is the services'.
constexpr std::uint32_t kFormatArg1 = 0;
constexpr std::uint32_t kFormatNotMask = 0;
constexpr std::uint32_t kFormatArg3 = 1;
constexpr std::uint32_t kTechnical2Form = 2;

// The range borrows the string's characters, so it is good only while the string lives unchanged;
// here it is used within the calling function.
url_text_range_t<char> range_of(const uvo::types::string_t& s) noexcept { return {s.begin(), s.end()}; }

}  // namespace

uvo::types::string_t GetTechnicalUrl(uvo::ITracer* tracer, UrlFormatterService* formatter,
                                     const uvo::types::string_t& url) {
  const url_text_range_t<char> input = range_of(url);
  // One object returned on both paths, so that it is made in the caller's place.
  uvo::types::string_t technical;
  if (uvo::failed(formatter->FormatTechnical(kFormatArg1, kFormatNotMask, kFormatArg3, &input, &technical))) {
    uvo::trace::write(tracer, uvo::kTraceError, "Cannot get technical url ", url);
    // The assignment replaces anything the failed call may have left in the output.
    technical = url;
  }
  return technical;
}

uvo::types::string_t GetTechnical2Url(uvo::ITracer* tracer, UrlTechnical2Service* service,
                                      const uvo::types::string_t& url) {
  const std::uint32_t form = kTechnical2Form;
  uvo::types::string_t technical2;
  if (uvo::failed(service->MakeTechnical2(&url, &form, &technical2))) {
    uvo::trace::write(tracer, uvo::kTraceError, "Cannot get technical2 url ", url);
    technical2 = url;
  }
  return technical2;
}

uvo::types::u16string_t GetUserFriendlyUrl(uvo::ITracer* tracer, UrlFormatterService* formatter,
                                           const uvo::types::string_t& url) {
  const url_text_range_t<char> input = range_of(url);
  uvo::types::u16string_t user_friendly;
  if (uvo::failed(formatter->FormatUserFriendly(kFormatArg1, kFormatNotMask, kFormatArg3, &input, &user_friendly))) {
    uvo::trace::write(tracer, uvo::kTraceError, "Cannot get user friendly url ", url);
    // The output of the failed call is dropped. If this second request fails too, technical is the
    // original URL, and that is what gets widened.
    const uvo::types::string_t technical = GetTechnicalUrl(tracer, formatter, url);
    return uvo::text::to_utf16(technical.data(), technical.size());
  }
  return user_friendly;
}

}  // namespace traffic_processing::helpers
