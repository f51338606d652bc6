/*
 * Builds tracers that put a connection's text in front of each record, and formats the prefix
 * naming a proxy session. CreateConnectionTracerFromObject first queries the object for
 * IConnectionInfoEx and then takes the same path as CreateConnectionTracer; MakeProxySessionPrefix
 * likewise reads the session id and leaves the text to FormatProxySessionPrefix.
 */
#include "component/traffic_processing/traffic_monitor/connection_tracer.h"

#include <charconv>
#include <string_view>
#include <utility>

#include "component/traffic_processing/helpers/tracer_with_prefix.h"
#include "component/traffic_processing/traffic_monitor/connection_info_wrapper.h"
#include "component/uvo/rtl/query_interface_cast.h"

namespace traffic_processing::traffic_monitor {

uvo::ref_ptr<uvo::ITracer> CreateConnectionTracer(uvo::ref_ptr<uvo::ITracer> tracer, IConnectionInfoEx* connection) {
  // The copy keeps the allocator of the connection's string.
  uvo::types::string_t prefix(*connection->GetText());
  return TracerWithPrefix::Create(std::move(tracer), std::move(prefix));
}

uvo::ref_ptr<uvo::ITracer> CreateConnectionTracerFromObject(uvo::ref_ptr<uvo::ITracer> tracer,
                                                            uvo::IObject* connection) {
  auto info = uvo::query_interface_cast<IConnectionInfoEx>(connection);
  return CreateConnectionTracer(std::move(tracer), info.get());
}

uvo::types::string_t MakeProxySessionPrefix(IConnectionInfoEx* connection) {
  return FormatProxySessionPrefix(ConnectionInfoWrapper::GetSessionId(connection));
}

uvo::types::string_t FormatProxySessionPrefix(std::uint32_t id) {
  constexpr std::string_view kOpen = "ProxySession(";
  constexpr std::string_view kClose = "): ";
  char digits[10];  // 4294967295
  // Ten digits hold the largest 32-bit id, so the conversion cannot run out of room. No terminator
  // is written, hence the length taken from end: id 42 gives 13 + 2 + 3 = 18 characters,
  // "ProxySession(42): ".
  const auto end = std::to_chars(digits, digits + sizeof(digits), id).ptr;
  uvo::types::string_t text;
  text.reserve_extra(kOpen.size() + static_cast<std::size_t>(end - digits) + kClose.size());
  text.append(kOpen);
  text.append(digits, static_cast<std::size_t>(end - digits));
  text.append(kClose);
  return text;
}

}  // namespace traffic_processing::traffic_monitor
