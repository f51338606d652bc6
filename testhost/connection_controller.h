#pragma once
// The host's connection controller for tests: records every call with its arguments and the
// bytes they point to, and answers scripted results.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "component/traffic_processing/traffic_monitor/connection_controller_interface.h"
#include "testhost/host_object.h"

namespace testhost {

enum class ControllerOp { SendData, Close, Terminate, SwitchToDetect, SwitchToRetranslate, Flush };

const char* ControllerOpName(ControllerOp op) noexcept;

class ConnectionControllerImpl : public uvo::object::Ifaces<traffic_processing::traffic_monitor::IConnectionController> {
 public:
  struct Call {
    explicit Call(ControllerOp o) noexcept : op(o) {}
    ControllerOp op;
    std::uint32_t direction = 0;  // SendData, Close, Flush
    // SendData: the bytes; SwitchToDetect: the bytes of direction 0 and of direction 1.
    std::string data0;
    std::string data1;
    // The pointers as given (SendData: begin0/end0 only).
    const std::uint8_t* begin0 = nullptr;
    const std::uint8_t* end0 = nullptr;
    const std::uint8_t* begin1 = nullptr;
    const std::uint8_t* end1 = nullptr;
  };

  // Every later call of op answers code (0 by default).
  void SetResult(ControllerOp op, uvo::result_t code);
  // The next call of op answers code, before SetResult's answer applies again; queued answers
  // are used in order.
  void QueueResult(ControllerOp op, uvo::result_t code);

  std::vector<Call> calls() const;
  std::vector<ControllerOp> ops() const;
  // The bytes sent so far in one direction, in order.
  std::string sent(std::uint32_t direction) const;
  void Clear();

  uvo::result_t SendData(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end) noexcept override;
  uvo::result_t Close(std::uint32_t direction) noexcept override;
  uvo::result_t Terminate() noexcept override;
  uvo::result_t SwitchToDetect(const std::uint8_t* begin0, const std::uint8_t* end0, const std::uint8_t* begin1,
                               const std::uint8_t* end1) noexcept override;
  uvo::result_t SwitchToRetranslate() noexcept override;
  uvo::result_t Flush(std::uint32_t direction) noexcept override;

 private:
  uvo::result_t answer(Call call) noexcept;

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::map<ControllerOp, uvo::result_t> results_;
  std::map<ControllerOp, std::deque<uvo::result_t>> queued_;
};

using ConnectionController = HostObject<ConnectionControllerImpl>;

}  // namespace testhost
