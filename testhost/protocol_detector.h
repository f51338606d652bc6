#pragma once
// A protocol detector for tests whose verdicts are scripted. Its processors are test
// processors (protocol_processor.h) that share the detector's log.
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "component/traffic_processing/traffic_monitor/protocol_detector_interface.h"
#include "testhost/host_object.h"
#include "testhost/protocol_log.h"
#include "testhost/protocol_processor.h"

namespace testhost {

class ProtocolDetectorImpl : public uvo::object::Ifaces<traffic_processing::traffic_monitor::IProtocolDetector> {
 public:
  struct Answer {
    uvo::result_t result;
    std::uint32_t verdict;  // written only when result is not negative
  };

  explicit ProtocolDetectorImpl(std::shared_ptr<ProtocolLog> log);
  ~ProtocolDetectorImpl();
  ProtocolDetectorImpl(const ProtocolDetectorImpl&) = delete;
  ProtocolDetectorImpl& operator=(const ProtocolDetectorImpl&) = delete;

  int serial() const noexcept { return serial_; }

  // Answers of the next Detect calls, in order; once they are used up every call answers the
  // fallback (hold unless set).
  void QueueVerdicts(std::initializer_list<std::uint32_t> verdicts);
  void QueueAnswer(Answer answer);
  void SetFallback(Answer answer);
  // CreateProtocolProcessor answers this code and makes nothing when it is negative; with
  // `none` it answers success without a processor.
  void SetCreateResult(uvo::result_t code, bool none = false);
  // The hooks that each new processor runs.
  void SetProcessorHooks(ProcessorDataHook on_data, ProcessorEndHook on_end);
  // The controller given to the last CreateProtocolProcessor.
  traffic_processing::traffic_monitor::IConnectionController* last_controller() const;

  uvo::result_t Detect(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end,
                       std::uint32_t* verdict) noexcept override;
  uvo::result_t CreateProtocolProcessor(
      traffic_processing::traffic_monitor::IConnectionController* controller,
      traffic_processing::traffic_monitor::IProtocolProcessor** out) noexcept override;

 private:
  std::shared_ptr<ProtocolLog> log_;
  int serial_;
  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  Answer fallback_{uvo::sOk, traffic_processing::traffic_monitor::kVerdictHold};
  uvo::result_t create_result_ = uvo::sOk;
  bool create_none_ = false;
  ProcessorDataHook on_data_;
  ProcessorEndHook on_end_;
  traffic_processing::traffic_monitor::IConnectionController* last_controller_ = nullptr;
};

using ProtocolDetector = HostObject<ProtocolDetectorImpl>;

}  // namespace testhost
