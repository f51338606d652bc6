/*
 * Derives a WebSocket URL from a request's URL by swapping an exact "http" or "https" scheme for
 * "ws" or "wss", then builds a new InternalUrl from the text.
 */
#include "component/traffic_processing/protocollers/http/web_socket_url.h"

#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http {
namespace {

// A failed GetNative is reported under this other module's name and code.
constexpr const char kUrlWrapperFile[] =
    "component/traffic_processing/protocollers/common/include/component/traffic_processing/protocollers/common/"
    "url_wrapper";
constexpr std::int32_t kLineGetNative = 15;

}  // namespace

std::shared_ptr<InternalUrl> CreateWebSocketUrl(uvo::ITracer* tracer, IUrl& request_url,
                                                helpers::UrlFormatterService* formatter,
                                                helpers::UrlTechnical2Service* technical2_service) {
  uvo::types::string_t text;
  uvo::check_result(request_url.GetNative(&text), kUrlWrapperFile, kLineGetNative);
  const std::string_view view = text.view();
  // Without a colon, find gives npos and the whole text counts as the scheme.
  const std::string_view scheme = view.substr(0, view.find(':'));
  // Byte for byte: a scheme in other letter case is left alone.
  if (scheme == "http" || scheme == "https") {
    uvo::types::string_t ws(scheme == "http" ? "ws" : "wss", scheme == "http" ? 2 : 3);
    ws.append(view.substr(scheme.size()));
    text = std::move(ws);
  }
  return InternalUrl::Create(uvo::ref_ptr<uvo::ITracer>(tracer), text, formatter, technical2_service);
}

}  // namespace traffic_processing::protocollers::http
