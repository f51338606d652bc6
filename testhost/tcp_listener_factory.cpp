/*
 * Makes a recording listener per successful call, following a queue of scripted results, and keeps
 * a reference to it for the test. CreateListener notes the connection before it takes a result, so
 * connections() also covers refused calls and can be longer than listeners().
 */
#include "testhost/tcp_listener_factory.h"

namespace testhost {

namespace tm = traffic_processing::traffic_monitor;

void TcpListenerFactoryImpl::QueueResult(uvo::result_t code, bool none) {
  std::lock_guard<std::mutex> lock(mutex_);
  results_.push_back({code, none});
}

std::vector<uvo::ref_ptr<TcpListener>> TcpListenerFactoryImpl::listeners() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return listeners_;
}

// These are plain pointers without a reference: the factory does not keep a connection alive.
std::vector<tm::IConnectionInfoEx*> TcpListenerFactoryImpl::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

uvo::result_t TcpListenerFactoryImpl::CreateListener(tm::IConnectionInfoEx* connection,
                                                     tm::ITcpListener** out) noexcept {
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.push_back(connection);
    Result result{uvo::sOk, false};
    if (!results_.empty()) {
      result = results_.front();
      results_.pop_front();
    }
    if (uvo::failed(result.code)) return result.code;
    if (result.none) {
      *out = nullptr;
      return result.code;
    }
    auto listener = make<TcpListenerImpl>();
    // The list takes its own reference first; detach() then passes the local one to the caller.
    listeners_.push_back(listener);
    *out = listener.detach();
    return result.code;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

}  // namespace testhost
