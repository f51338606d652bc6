/*
 * Answers each question with the oldest queued value, or with the standing answer once the queue
 * is empty, and records it, all under one mutex.
 */
#include "testhost/web_socket_skip.h"

namespace testhost {

void WebSocketSkipImpl::SetAnswer(bool skip) {
  std::lock_guard lock(mutex_);
  answer_ = skip;
}

void WebSocketSkipImpl::QueueAnswer(bool skip) {
  std::lock_guard lock(mutex_);
  queued_.push_back(skip);
}

std::vector<WebSocketSkipImpl::Call> WebSocketSkipImpl::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool WebSocketSkipImpl::IsWebSocketSkipped(uvo::IObject* process, const uvo::types::string_t& url,
                                           const uvo::types::string_t& protocol,
                                           const uvo::types::vector_t<uvo::types::string_t>& extensions) noexcept {
  std::lock_guard lock(mutex_);
  bool skip = answer_;
  // With a standing false and one queued true, two questions get true and then false.
  if (!queued_.empty()) {
    skip = queued_.front();
    queued_.pop_front();
  }
  try {
    // The texts are copied, but process stays a plain pointer without a reference: fit for
    // comparing, not for calling.
    Call call{process, std::string(url.view()), std::string(protocol.view()), {}};
    for (const auto& e : extensions) call.extensions.emplace_back(e.view());
    calls_.push_back(std::move(call));
  } catch (...) {
    // A call that cannot be recorded is still answered.
  }
  return skip;
}

}  // namespace testhost
