#pragma once
// The protocol detector of one connection: tells HTTP/2 (preface or h2c upgrade context) and
// HTTP/1 (request line) from anything else, then makes the matching processor.
#include <memory>

#include "component/traffic_processing/protocollers/http/pipeline/http1/http1_processor.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/http2_processor.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/traffic_processing/traffic_monitor/protocol_detector_interface.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline {

// A new detector (one reference) that keeps the tracer and a reference to the connection.
uvo::ref_ptr<traffic_monitor::IProtocolDetector> CreateDetector(
    uvo::ref_ptr<uvo::ITracer> tracer, traffic_monitor::IConnectionInfoEx* connection,
    std::shared_ptr<const Http1ProcessorSettings> http1_settings,
    std::shared_ptr<const Http1ProcessorServices> http1_services, std::shared_ptr<const Http2Settings> http2_settings,
    std::shared_ptr<const Http2ProcessorServices> http2_services);

}  // namespace traffic_processing::protocollers::http::pipeline
