#pragma once
// Whether the host trusts a request's URL.
#include <cstdint>

#include "component/traffic_processing/protocollers/common/internal_url.h"
#include "component/traffic_processing/traffic_monitor/trusted_urls/trusted_urls_service.h"

namespace traffic_processing::traffic_monitor::trusted_urls {

constexpr std::uint32_t kUrlTrusted = 0x1;

// The service's flags for the native text; when that is not trusted and the technical text
// differs, bit 0 is also set when the service trusts the technical text. A text holding a NUL
// is never asked about (the service would see it cut short): a native text with a NUL makes
// the URL untrusted with no flags. A failing service call throws
// uvo::CheckResultFailedException.
std::uint32_t IsUrlTrusted(TrustedUrlsService* service, const protocollers::IInternalUrl& url);

}  // namespace traffic_processing::traffic_monitor::trusted_urls
