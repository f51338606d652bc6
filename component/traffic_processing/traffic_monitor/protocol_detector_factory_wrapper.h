#pragma once
// Calls of the host's protocol-detector factory that raise a failure as
// uvo::CheckResultFailedException ("Expression failed").
#include <cstdint>

#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/traffic_processing/traffic_monitor/protocol_detector_interface.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/rtl/object.h"

namespace traffic_processing::traffic_monitor {

struct ProtocolDetectorFactoryWrapper {
  static constexpr const char* kFile = "traffic_processing/traffic_monitor/protocol_detector_factory_wrapper";
  static constexpr std::int32_t kCreateProtocolDetectorLine = 14;

  // Never null: a success without a detector is reported as the failure it is (eNotFound).
  static uvo::ref_ptr<IProtocolDetector> CreateProtocolDetector(IProtocolDetectorFactory* factory,
                                                                IConnectionInfoEx* connection) {
    uvo::ref_ptr<IProtocolDetector> detector;
    uvo::check_result(factory->CreateProtocolDetector(connection, detector.put()), kFile, kCreateProtocolDetectorLine);
    if (!detector) throw uvo::CheckResultFailedException(kFile, kCreateProtocolDetectorLine, uvo::eNotFound);
    return detector;
  }
};

}  // namespace traffic_processing::traffic_monitor
