/*
 * Asks the service about the native text first and about the technical text only when the first
 * answer leaves the URL untrusted, then merges the two answers.
 */
#include "component/traffic_processing/traffic_monitor/trusted_urls/trusted_urls_wrapper.h"

#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::traffic_monitor::trusted_urls {

namespace {

constexpr const char* kFile = "traffic_processing/traffic_monitor/trusted_urls/trusted_urls_wrapper";
constexpr std::int32_t kGetUrlTrustLine = 14;

// The string carries its own length, so the view also finds a NUL that a reader of c_str() would
// stop at.
bool holds_nul(const uvo::types::string_t& text) noexcept {
  return text.view().find('\0') != std::string_view::npos;
}

std::uint32_t get_url_trust(TrustedUrlsService* service, const uvo::types::string_t& url) {
  std::uint32_t flags = 0;
  uvo::check_result(service->GetUrlTrust(url.c_str(), &flags), kFile, kGetUrlTrustLine);
  return flags;
}

}  // namespace

std::uint32_t IsUrlTrusted(TrustedUrlsService* service, const protocollers::IInternalUrl& url) {
  const uvo::types::string_t& native = url.GetNative();
  // The service reads up to the first NUL, so "http://trusted/\0..." would be judged by its
  // trusted head.
  if (holds_nul(native)) return 0;
  const std::uint32_t flags = get_url_trust(service, native);
  if (flags & kUrlTrusted) return flags;
  const uvo::types::string_t& technical = url.GetTechnical();
  if (technical == native || holds_nul(technical)) return flags;
  // Only bit 0 is taken from the second answer: native flags 0x4 and technical flags 0x3 give 0x5.
  return flags | (get_url_trust(service, technical) & kUrlTrusted);
}

}  // namespace traffic_processing::traffic_monitor::trusted_urls
