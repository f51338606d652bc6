#pragma once
// A host handler that may watch the bytes of a tunnelled connection instead of a protocol
// processor. Slot order is the host's ABI.
#include <cstdint>

#include "component/traffic_processing/traffic_monitor/data_range.h"
#include "component/uvo/rtl/object.h"

namespace traffic_processing::traffic_monitor {

// Verdicts of the handler.
constexpr std::uint32_t kHandlerDone = 1;             // the handler wants no more data
constexpr std::uint32_t kHandlerCloseConnection = 4;  // close both directions

// The host gives the handler no interface id of its own.
struct IStreamDataHandler : uvo::IObject {
  virtual uvo::result_t ProcessData(std::uint32_t direction, const DataRange* range,
                                    std::uint32_t* verdict) noexcept = 0;                         // 3
  virtual uvo::result_t EndOfData(std::uint32_t direction, std::uint32_t* verdict) noexcept = 0;  // 4

 protected:
  ~IStreamDataHandler() = default;
};

}  // namespace traffic_processing::traffic_monitor
