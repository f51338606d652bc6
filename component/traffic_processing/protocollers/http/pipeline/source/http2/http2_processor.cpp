#include "component/traffic_processing/protocollers/http/pipeline/http2/http2_processor.h"

#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::pipeline {

namespace {
constexpr const char* kFile = "component/traffic_processing/protocollers/http/pipeline/source/http2/http2_processor";
}

void Http2Processor::Create(traffic_monitor::IProtocolProcessor** /*out*/, uvo::ref_ptr<uvo::ITracer> /*tracer*/,
                            std::shared_ptr<const Http2Settings> /*settings*/,
                            std::shared_ptr<const Http2ProcessorServices> /*services*/,
                            uvo::ref_ptr<INextProtoHttp2Context> /*upgrade*/,
                            uvo::ref_ptr<traffic_monitor::IConnectionInfoEx> /*connection*/,
                            uvo::ref_ptr<traffic_monitor::IConnectionController> /*controller*/) {
  // The HTTP/2 processor is not built yet; the references are released on the way out.
  throw uvo::ResultCodeException(kFile, __LINE__, uvo::eNotImplemented);
}

}  // namespace traffic_processing::protocollers::http::pipeline
