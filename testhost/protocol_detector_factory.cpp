/*
 * Answers each CreateProtocolDetector call with the next queued result, and with plain success
 * once the queue is empty. Unless the result says otherwise, the call makes a detector on the
 * shared log, runs the test's script on it and passes it to the caller. The mutex covers the
 * queue, the script and the list of connections.
 */
#include "testhost/protocol_detector_factory.h"

#include <utility>

namespace testhost {

namespace tm = traffic_processing::traffic_monitor;

ProtocolDetectorFactoryImpl::ProtocolDetectorFactoryImpl() : log_(std::make_shared<ProtocolLog>()) {}

void ProtocolDetectorFactoryImpl::OnNewDetector(std::function<void(ProtocolDetectorImpl&)> script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = std::move(script);
}

void ProtocolDetectorFactoryImpl::QueueResult(uvo::result_t code, bool none) {
  std::lock_guard<std::mutex> lock(mutex_);
  results_.push_back({code, none});
}

std::vector<tm::IConnectionInfoEx*> ProtocolDetectorFactoryImpl::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

uvo::result_t ProtocolDetectorFactoryImpl::CreateProtocolDetector(tm::IConnectionInfoEx* connection,
                                                                  tm::IProtocolDetector** out) noexcept {
  try {
    std::unique_lock<std::mutex> lock(mutex_);
    // Recorded for refused calls too.
    connections_.push_back(connection);
    Result result{uvo::sOk, false};
    if (!results_.empty()) {
      result = results_.front();
      results_.erase(results_.begin());
    }
    if (uvo::failed(result.code)) return result.code;
    if (result.none) {
      *out = nullptr;
      return result.code;
    }
    // Called as a copy with the lock released, so the script can use this factory, for example
    // QueueResult, without locking mutex_ twice.
    auto script = script_;
    lock.unlock();
    auto detector = make<ProtocolDetectorImpl>(log_);
    // If the script throws, the caller gets eOutOfMemory and out stays unwritten.
    if (script) script(*detector);
    *out = detector.detach();
    return result.code;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

}  // namespace testhost
