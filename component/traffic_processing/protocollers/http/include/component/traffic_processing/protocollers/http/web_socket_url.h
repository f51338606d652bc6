#pragma once
// The URL of a web-socket connection: the request's URL with "http" turned into "ws" and
// "https" into "wss".
#include <memory>

#include "component/traffic_processing/protocollers/common/internal_url.h"
#include "component/traffic_processing/protocollers/common/url.h"

namespace traffic_processing::protocollers::http {

// A failing GetNative throws uvo::CheckResultFailedException; InternalUrl::Create failures
// pass through. The caller keeps its tracer reference.
std::shared_ptr<InternalUrl> CreateWebSocketUrl(uvo::ITracer* tracer, IUrl& request_url,
                                                helpers::UrlFormatterService* formatter,
                                                helpers::UrlTechnical2Service* technical2_service);

}  // namespace traffic_processing::protocollers::http
