/*
 * Passes a processor's controller calls on to the relay in two steps: the arguments are checked
 * first, without the lock, then Locked runs the matching Relay method under the connection's
 * mutex. A bad argument therefore answers eInvalidArgument even when the relay is already
 * detached.
 */
#include "testhost/proxy/socket_controller.h"

#include <pthread.h>

#include "testhost/proxy/relay.h"

namespace testhost::proxy {

namespace {

bool ValidDirection(std::uint32_t direction) noexcept { return direction <= 1; }

// Two nulls count as an empty range; otherwise both ends must be set and in order.
bool ValidRange(const std::uint8_t* begin, const std::uint8_t* end) noexcept {
  return begin == end || (begin && end && begin < end);
}

}  // namespace

SocketControllerImpl::SocketControllerImpl(Relay* relay, ConnectionInfo* connection) noexcept
    : relay_(relay), connection_(connection) {}

// The loop thread already holds this mutex when it calls the processor, so a controller call from
// inside that call locks it again: the mutex must be recursive.
template <class F>
uvo::result_t SocketControllerImpl::Locked(F&& f) noexcept {
  pthread_mutex_t* mutex = connection_->GetMutex();
  pthread_mutex_lock(mutex);
  uvo::result_t r = uvo::eInvalidState;
  try {
    // Detach clears relay_ under the same mutex, so it must be read after locking; null leaves
    // eInvalidState as the answer.
    if (relay_) r = f(*relay_);
  } catch (...) {
    // An exception passing through would skip the unlock below.
    r = uvo::eUnexpected;
  }
  pthread_mutex_unlock(mutex);
  return r;
}

uvo::result_t SocketControllerImpl::SendData(std::uint32_t direction, const std::uint8_t* begin,
                                             const std::uint8_t* end) noexcept {
  if (!ValidDirection(direction) || !ValidRange(begin, end)) return uvo::eInvalidArgument;
  return Locked([&](Relay& r) { return r.Send(direction, begin, end); });
}

uvo::result_t SocketControllerImpl::Close(std::uint32_t direction) noexcept {
  if (!ValidDirection(direction)) return uvo::eInvalidArgument;
  return Locked([&](Relay& r) { return r.Close(direction); });
}

uvo::result_t SocketControllerImpl::Terminate() noexcept {
  return Locked([&](Relay& r) { return r.Terminate(); });
}

uvo::result_t SocketControllerImpl::SwitchToDetect(const std::uint8_t* begin0, const std::uint8_t* end0,
                                                   const std::uint8_t* begin1, const std::uint8_t* end1) noexcept {
  if (!ValidRange(begin0, end0) || !ValidRange(begin1, end1)) return uvo::eInvalidArgument;
  return Locked([&](Relay& r) { return r.SwitchToDetect(begin0, end0, begin1, end1); });
}

uvo::result_t SocketControllerImpl::SwitchToRetranslate() noexcept {
  return Locked([&](Relay& r) { return r.SwitchToRetranslate(); });
}

uvo::result_t SocketControllerImpl::Flush(std::uint32_t direction) noexcept {
  if (!ValidDirection(direction)) return uvo::eInvalidArgument;
  return Locked([&](Relay& r) { return r.Flush(direction); });
}

}  // namespace testhost::proxy
