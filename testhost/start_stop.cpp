/*
 * Start and Stop write to the log first and count only once that worked, so a failed call leaves
 * running() unchanged.
 */
#include "testhost/start_stop.h"

#include <utility>

namespace testhost {

void CallLog::Add(std::string entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<std::string> CallLog::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

void CallLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

// log_ is never null, so Start and Stop use it unchecked.
StartStopImpl::StartStopImpl(std::shared_ptr<CallLog> log) : log_(log ? std::move(log) : std::make_shared<CallLog>()) {}

uvo::result_t StartStopImpl::Start() noexcept {
  try {
    log_->Add("Start");
  } catch (...) {
    // Nothing may leave a noexcept method.
    return uvo::eOutOfMemory;
  }
  ++starts_;
  return start_result_;
}

uvo::result_t StartStopImpl::Stop() noexcept {
  try {
    log_->Add("Stop");
  } catch (...) {
    return uvo::eOutOfMemory;
  }
  ++stops_;
  return stop_result_;
}

}  // namespace testhost
