#pragma once
// Per-connection tracers: every record that concerns one connection starts with the
// connection's own text, so that the records of interleaved connections can be told apart.
#include <cstdint>

#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::traffic_monitor {

// A prefixing tracer over tracer with a copy of the connection's GetText, read once. The
// tracer reference passes to the new tracer, or is released when that cannot be made.
uvo::ref_ptr<uvo::ITracer> CreateConnectionTracer(uvo::ref_ptr<uvo::ITracer> tracer, IConnectionInfoEx* connection);

// The same for any object of the connection, which must answer IConnectionInfoEx.
uvo::ref_ptr<uvo::ITracer> CreateConnectionTracerFromObject(uvo::ref_ptr<uvo::ITracer> tracer,
                                                            uvo::IObject* connection);

// FormatProxySessionPrefix of the connection's session id.
uvo::types::string_t MakeProxySessionPrefix(IConnectionInfoEx* connection);

// "ProxySession(<id in decimal>): ".
uvo::types::string_t FormatProxySessionPrefix(std::uint32_t id);

}  // namespace traffic_processing::traffic_monitor
