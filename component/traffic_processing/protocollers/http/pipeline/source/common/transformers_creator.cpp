#include "component/traffic_processing/protocollers/http/pipeline/common/transformers_creator.h"

namespace traffic_processing::protocollers::http::pipeline {

std::unique_ptr<TransformersCreator> TransformersCreator::Create(uvo::ITracer* tracer) {
  return std::make_unique<TransformersCreator>(tracer);
}

}  // namespace traffic_processing::protocollers::http::pipeline
