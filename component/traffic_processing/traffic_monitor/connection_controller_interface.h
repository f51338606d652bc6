#pragma once
// The control interface of one intercepted connection: the processors emit bytes to either
// peer through it, close directions and change how the rest of the connection is handled.
// Every operation reports failure only through a negative result. Slot order is the host's ABI.
#include <cstdint>

#include "component/uvo/rtl/object.h"

namespace traffic_processing::traffic_monitor {

// The system-wide direction numbering.
constexpr std::uint32_t kToServer = 0;  // from the client to the server
constexpr std::uint32_t kToClient = 1;  // from the server to the client

struct IConnectionController : uvo::IObject {
  static constexpr uvo::iid_t iid = 0xD957E739;
  virtual uvo::result_t SendData(std::uint32_t direction, const std::uint8_t* begin,
                                 const std::uint8_t* end) noexcept = 0;  // 3
  virtual uvo::result_t Close(std::uint32_t direction) noexcept = 0;     // 4
  virtual uvo::result_t Terminate() noexcept = 0;                        // 5
  // Stops processing and detects the protocol again. The ranges hold bytes of direction 0 and 1
  // that were received but not processed; detection sees them before later data. An empty
  // range is two equal pointers, possibly null.
  virtual uvo::result_t SwitchToDetect(const std::uint8_t* begin0, const std::uint8_t* end0,
                                       const std::uint8_t* begin1, const std::uint8_t* end1) noexcept = 0;  // 6
  // All later data of the connection passes unchanged.
  virtual uvo::result_t SwitchToRetranslate() noexcept = 0;        // 7
  virtual uvo::result_t Flush(std::uint32_t direction) noexcept = 0;  // 8

 protected:
  ~IConnectionController() = default;
};

}  // namespace traffic_processing::traffic_monitor
