#pragma once
// The absolute URL of a request, from its parsed head and the connection it came on.
#include <memory>
#include <optional>
#include <string_view>

#include "component/traffic_processing/helpers/url_services.h"
#include "component/traffic_processing/protocollers/common/internal_url.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::protocollers::http::pipeline {

// An absolute-form target is kept as received; otherwise scheme, host (Host field or the
// remote endpoint) and target are joined. User information is removed in either case.
// Throws uvo::network::UrlSyntaxError for a target or a result that does not split,
// uvo::CheckResultFailedException when a connection call fails and uvo::CheckFailedException
// when the endpoint has no text.
uvo::types::string_t BuildRequestUrl(traffic_monitor::IConnectionInfoEx* connection,
                                     const http_parser::IRequestHeader& header);
// The same; `hint` := what the build found of the result's authority, for its URL core.
uvo::types::string_t BuildRequestUrl(traffic_monitor::IConnectionInfoEx* connection,
                                     const http_parser::IRequestHeader& header, BareHostHint& hint);

// The host of `url` when its authority is a bare host (no user information, port or bracketed
// address) after "scheme://": what helpers::ParseUrl finds there, and in that case it cannot
// throw. Nothing (nullopt) for any other text, which then needs the full split.
std::optional<std::string_view> BareAuthorityHost(std::string_view url) noexcept;

// Whether a request target is a path ('/' first): it has no scheme, and splitting it cannot throw.
constexpr bool IsPathTarget(std::string_view target) noexcept { return !target.empty() && target.front() == '/'; }

// BuildRequestUrl wrapped in a new URL object. Everything thrown propagates.
std::shared_ptr<InternalUrl> CreateRequestUrl(uvo::ITracer* tracer, helpers::UrlFormatterService* formatter,
                                              helpers::UrlTechnical2Service* technical2_service,
                                              traffic_monitor::IConnectionInfoEx* connection,
                                              const http_parser::IRequestHeader& header);

}  // namespace traffic_processing::protocollers::http::pipeline
