#pragma once
// What the module's connection controller of a tunnelled connection forwards to: the same six
// operations as IConnectionController, in the same order, as a plain interface without id or
// reference count. Failures are thrown.
#include <cstdint>

namespace traffic_processing::traffic_monitor {

struct IInternalConnectionController {
  virtual void SendData(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end) = 0;
  virtual void Close(std::uint32_t direction) = 0;
  virtual void Terminate() = 0;
  virtual void SwitchToDetect(const std::uint8_t* begin0, const std::uint8_t* end0, const std::uint8_t* begin1,
                              const std::uint8_t* end1) = 0;
  virtual void SwitchToRetranslate() = 0;
  virtual void Flush(std::uint32_t direction) = 0;

 protected:
  ~IInternalConnectionController() = default;
};

}  // namespace traffic_processing::traffic_monitor
