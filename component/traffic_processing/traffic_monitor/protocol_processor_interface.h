#pragma once
// The processor of one connection once its protocol is known: it gets every byte of both
// directions and the end of each. Slot order is the host's ABI.
#include <cstdint>

#include "component/uvo/rtl/object.h"

namespace traffic_processing::traffic_monitor {

struct IProtocolProcessor : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x5865D421;
  // Negative: a failure.
  virtual uvo::result_t ProcessData(std::uint32_t direction, const std::uint8_t* begin,
                                    const std::uint8_t* end) noexcept = 0;  // 3
  // Negative: a failure; 1: the processor is finished.
  virtual uvo::result_t EndOfData(std::uint32_t direction) noexcept = 0;  // 4

 protected:
  ~IProtocolProcessor() = default;
};

}  // namespace traffic_processing::traffic_monitor
