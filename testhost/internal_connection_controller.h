#pragma once
// A target of the module's connection controller for tests, in place of the HTTP/2 tunnelling
// session: records every call with the bytes it points to, refuses data for a side that was
// closed as the session does (HTTP/2 StreamError), throws on demand and runs hooks inside
// calls. A test session derives from it and adds what the session does on top.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "component/traffic_processing/traffic_monitor/internal_connection_controller.h"
#include "testhost/connection_controller.h"

namespace testhost {

class InternalConnectionController : public traffic_processing::traffic_monitor::IInternalConnectionController {
 public:
  using Call = ConnectionControllerImpl::Call;

  InternalConnectionController() = default;
  virtual ~InternalConnectionController() = default;
  InternalConnectionController(const InternalConnectionController&) = delete;
  InternalConnectionController& operator=(const InternalConnectionController&) = delete;

  // The next call of op throws a uvo::ResultCodeException with this code, after it is recorded.
  void QueueThrow(ControllerOp op, uvo::result_t code);
  // Runs inside every later call of op, after it is recorded and outside the recorder's lock.
  void SetHook(ControllerOp op, std::function<void()> hook);

  std::vector<Call> calls() const;
  std::vector<ControllerOp> ops() const;
  // The bytes sent so far towards one side, in order (refused data not included).
  std::string sent(std::uint32_t direction) const;
  bool closed(std::uint32_t direction) const;
  void Clear();

  void SendData(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end) override;
  void Close(std::uint32_t direction) override;
  void Terminate() override;
  void SwitchToDetect(const std::uint8_t* begin0, const std::uint8_t* end0, const std::uint8_t* begin1,
                      const std::uint8_t* end1) override;
  void SwitchToRetranslate() override;
  void Flush(std::uint32_t direction) override;

 private:
  void Record(Call call);

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::string sent_[2];
  bool closed_[2] = {false, false};
  std::map<ControllerOp, std::deque<uvo::result_t>> throws_;
  std::map<ControllerOp, std::function<void()>> hooks_;
};

}  // namespace testhost
