#pragma once
// Protocol detection of one connection: the detector is fed the first bytes until it decides,
// then makes the processor that handles the rest. Slot order is the host's ABI.
#include <cstdint>

#include "component/traffic_processing/traffic_monitor/connection_controller_interface.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/traffic_processing/traffic_monitor/protocol_processor_interface.h"
#include "component/uvo/rtl/object.h"

namespace traffic_processing::traffic_monitor {

// Verdicts of Detect.
constexpr std::uint32_t kVerdictDetected = 0;         // ask for a processor
constexpr std::uint32_t kVerdictHold = 1;             // hold the bytes and call again
constexpr std::uint32_t kVerdictPassOn = 2;           // undecided, but the bytes need not be held
constexpr std::uint32_t kVerdictNotThisProtocol = 3;  // the connection passes unchanged

struct IProtocolDetector : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x1B7EA2DD;
  // Direction 0 is from the client, 1 from the server. The verdict is written on success only.
  virtual uvo::result_t Detect(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end,
                               std::uint32_t* verdict) noexcept = 0;  // 3
  // The processor for the detected protocol, one reference for the caller.
  virtual uvo::result_t CreateProtocolProcessor(IConnectionController* controller,
                                                IProtocolProcessor** out) noexcept = 0;  // 4

 protected:
  ~IProtocolDetector() = default;
};

struct IProtocolDetectorFactory : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x6BB17B35;
  // A new detector for the connection, one reference for the caller.
  virtual uvo::result_t CreateProtocolDetector(IConnectionInfoEx* connection,
                                               IProtocolDetector** out) noexcept = 0;  // 3

 protected:
  ~IProtocolDetectorFactory() = default;
};

}  // namespace traffic_processing::traffic_monitor
