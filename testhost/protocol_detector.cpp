/*
 * Plays back scripted answers and logs the calls. Detect takes the oldest queued answer, or the
 * fallback when none is left; CreateProtocolProcessor builds a processor around the given
 * controller, the shared log and copies of the hooks. The mutex guards the script and the last
 * controller, while the log has a lock of its own.
 */
#include "testhost/protocol_detector.h"

#include <string>
#include <utility>

namespace testhost {

namespace tm = traffic_processing::traffic_monitor;

// The parameter is empty once moved from, so the serial is drawn through log_, which is declared
// before serial_ and so initialised first.
ProtocolDetectorImpl::ProtocolDetectorImpl(std::shared_ptr<ProtocolLog> log)
    : log_(std::move(log)), serial_(log_->NextDetector()) {}

ProtocolDetectorImpl::~ProtocolDetectorImpl() { log_->Add({ProtocolEvent::kDetectorDestroyed, serial_, 0, {}}); }

void ProtocolDetectorImpl::QueueVerdicts(std::initializer_list<std::uint32_t> verdicts) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::uint32_t v : verdicts) answers_.push_back({uvo::sOk, v});
}

void ProtocolDetectorImpl::QueueAnswer(Answer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.push_back(answer);
}

void ProtocolDetectorImpl::SetFallback(Answer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  fallback_ = answer;
}

void ProtocolDetectorImpl::SetCreateResult(uvo::result_t code, bool none) {
  std::lock_guard<std::mutex> lock(mutex_);
  create_result_ = code;
  create_none_ = none;
}

void ProtocolDetectorImpl::SetProcessorHooks(ProcessorDataHook on_data, ProcessorEndHook on_end) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_data_ = std::move(on_data);
  on_end_ = std::move(on_end);
}

tm::IConnectionController* ProtocolDetectorImpl::last_controller() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_controller_;
}

uvo::result_t ProtocolDetectorImpl::Detect(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end,
                                           std::uint32_t* verdict) noexcept {
  try {
    // Logged ahead of the answer, so a call that is scripted to fail shows up too.
    log_->Add({ProtocolEvent::kDetect, serial_, direction,
               std::string(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin))});
    Answer answer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Replaced below if an answer is queued: with two queued, the first two calls take them and
      // the third gets the fallback.
      answer = fallback_;
      if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
      }
    }
    if (uvo::succeeded(answer.result)) *verdict = answer.verdict;
    return answer.result;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

uvo::result_t ProtocolDetectorImpl::CreateProtocolProcessor(tm::IConnectionController* controller,
                                                            tm::IProtocolProcessor** out) noexcept {
  try {
    std::unique_lock<std::mutex> lock(mutex_);
    // Noted before the scripted result is looked at, so a refused call updates it as well.
    last_controller_ = controller;
    const uvo::result_t code = create_result_;
    // A failure leaves out unwritten, while create_none_ sets it to null.
    if (uvo::failed(code)) return code;
    if (create_none_) {
      *out = nullptr;
      return code;
    }
    // Copies, because the processor takes them over and the next one needs them again.
    ProcessorDataHook on_data = on_data_;
    ProcessorEndHook on_end = on_end_;
    lock.unlock();
    auto* processor = ProtocolProcessor::Create(controller, log_, std::move(on_data), std::move(on_end));
    log_->Add({ProtocolEvent::kCreateProcessor, processor->serial(), 0, {}});
    *out = processor;
    return code;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

}  // namespace testhost
