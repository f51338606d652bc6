/*
 * Makes a new NullTransformationManager on each call and passes its ownership to the caller as an
 * ITransformationManager.
 */
#include "component/traffic_processing/protocollers/http/pipeline/common/transformation_manager.h"

namespace traffic_processing::protocollers::http::pipeline {

std::unique_ptr<ITransformationManager> NullTransformationManager::Create() {
  return std::make_unique<NullTransformationManager>();
}

}  // namespace traffic_processing::protocollers::http::pipeline
