/*
 * Records the bytes and end marks of a two-way connection per direction, 0 or 1, and answers each
 * data call from a queue of scripted codes. One mutex guards buffers, counters and scripts, so a
 * test can read them while another thread delivers data. The getters return copies and treat a
 * direction of 2 or more as empty or zero.
 */
#include "testhost/tcp_listener.h"

namespace testhost {

void TcpListenerImpl::QueueResult(uvo::result_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  results_.push_back(code);
}

void TcpListenerImpl::SetEndResult(uvo::result_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  end_result_ = code;
}

std::string TcpListenerImpl::received(std::uint32_t direction) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return direction < 2 ? received_[direction] : std::string();
}

int TcpListenerImpl::calls(std::uint32_t direction) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return direction < 2 ? calls_[direction] : 0;
}

int TcpListenerImpl::ends(std::uint32_t direction) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return direction < 2 ? ends_[direction] : 0;
}

uvo::result_t TcpListenerImpl::ProcessData(const std::uint32_t* direction,
                                           const traffic_processing::traffic_monitor::DataRange* range) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (*direction >= 2) return uvo::eInvalidArgument;
  try {
    received_[*direction].append(reinterpret_cast<const char*>(range->begin),
                                 static_cast<std::size_t>(range->end - range->begin));
  } catch (...) {
    return uvo::eOutOfMemory;
  }
  // Bytes and count are recorded before the script is consulted, so a call answered with a
  // scripted failure still shows in received() and calls(). A failed append returns earlier and
  // uses up no queued code.
  ++calls_[*direction];
  if (results_.empty()) return uvo::sOk;
  const uvo::result_t r = results_.front();
  results_.pop_front();
  return r;
}

uvo::result_t TcpListenerImpl::EndOfData(const std::uint32_t* direction) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (*direction >= 2) return uvo::eInvalidArgument;
  ++ends_[*direction];
  return end_result_;
}

}  // namespace testhost
