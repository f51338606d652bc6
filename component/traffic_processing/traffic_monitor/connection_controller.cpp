#include "component/traffic_processing/traffic_monitor/connection_controller.h"

#include <pthread.h>

#include <utility>

#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::traffic_monitor {

namespace {

constexpr const char* kFile = "traffic_processing/traffic_monitor/connection_controller";
constexpr std::int32_t kLockLine = 22;

// Unlocks also when the target throws.
class MutexLock {
 public:
  explicit MutexLock(pthread_mutex_t* mutex) : mutex_(mutex) {
    // A lock that was not taken must not be released either.
    if (const int error = pthread_mutex_lock(mutex_); error != 0) {
      throw uvo::SystemException(kFile, kLockLine, uvo::detail::errno_to_result(static_cast<std::uint32_t>(error)));
    }
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() { pthread_mutex_unlock(mutex_); }

 private:
  pthread_mutex_t* mutex_;
};

}  // namespace

uvo::ref_ptr<IConnectionController> ConnectionController::Create(uvo::ref_ptr<uvo::ITracer> tracer,
                                                                 IConnectionInfoEx* connection,
                                                                 IInternalConnectionController* target) {
  auto* object = uvo::detail::ObjectImpl<ConnectionController>::Create(std::move(tracer), connection, target);
  return uvo::ref_ptr<IConnectionController>::adopt(static_cast<IConnectionController*>(object));
}

ConnectionController::ConnectionController(uvo::ref_ptr<uvo::ITracer> tracer, IConnectionInfoEx* connection,
                                           IInternalConnectionController* target) noexcept
    : TracerProvider(tracer.get()), connection_(connection), shutdown_controller_(GetTracer()), target_(target) {}

template <class Call>
uvo::result_t ConnectionController::Forward(const char* operation, Call&& call) noexcept {
  try {
    MutexLock lock(connection_->GetMutex());
    IInternalConnectionController* target = target_;
    call(*target);
    return target == &shutdown_controller_ ? uvo::eInvalidState : uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), operation);
  }
}

uvo::result_t ConnectionController::SendData(std::uint32_t direction, const std::uint8_t* begin,
                                             const std::uint8_t* end) noexcept {
  return Forward("SendData", [&](IInternalConnectionController& t) { t.SendData(direction, begin, end); });
}

uvo::result_t ConnectionController::Close(std::uint32_t direction) noexcept {
  return Forward("Close", [&](IInternalConnectionController& t) { t.Close(direction); });
}

uvo::result_t ConnectionController::Terminate() noexcept {
  return Forward("Terminate", [](IInternalConnectionController& t) { t.Terminate(); });
}

uvo::result_t ConnectionController::SwitchToDetect(const std::uint8_t* begin0, const std::uint8_t* end0,
                                                   const std::uint8_t* begin1, const std::uint8_t* end1) noexcept {
  return Forward("SwitchToDetect",
                 [&](IInternalConnectionController& t) { t.SwitchToDetect(begin0, end0, begin1, end1); });
}

uvo::result_t ConnectionController::SwitchToRetranslate() noexcept {
  return Forward("SwitchToRetranslate", [](IInternalConnectionController& t) { t.SwitchToRetranslate(); });
}

uvo::result_t ConnectionController::Flush(std::uint32_t direction) noexcept {
  return Forward("Flush", [&](IInternalConnectionController& t) { t.Flush(direction); });
}

uvo::result_t ConnectionController::Shutdown() noexcept {
  try {
    MutexLock lock(connection_->GetMutex());
    target_ = &shutdown_controller_;
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "Shutdown");
  }
}

}  // namespace traffic_processing::traffic_monitor
