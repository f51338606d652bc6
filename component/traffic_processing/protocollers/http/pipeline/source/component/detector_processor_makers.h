#pragma once
// The processor constructors that the detector calls once a protocol is known. They sit behind
// this table so that tests can see what a detector hands over and what it does with the new
// processor; the module never changes them.
#include "component/traffic_processing/protocollers/http/pipeline/http1/http1_processor.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/http2_processor.h"

namespace traffic_processing::protocollers::http::pipeline::detector_detail {

struct ProcessorMakers {
  decltype(&Http1Processor::Create) http1 = &Http1Processor::Create;
  decltype(&Http2Processor::Create) http2 = &Http2Processor::Create;
};

// Read by every CreateProtocolProcessor call; written only by tests, while no detector runs.
ProcessorMakers& DetectorProcessorMakers() noexcept;

}  // namespace traffic_processing::protocollers::http::pipeline::detector_detail
