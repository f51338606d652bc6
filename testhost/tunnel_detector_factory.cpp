/*
 * Forwards each detector request to a target factory that can be swapped or cleared at run time.
 * The mutex guards only the pointer: dropping an old target and making the forwarded call both
 * happen outside it, on a local reference.
 */
#include "testhost/tunnel_detector_factory.h"

#include <utility>

#include "component/uvo/rtl/result.h"

namespace testhost {

namespace tm = traffic_processing::traffic_monitor;

void TunnelDetectorFactoryImpl::SetTarget(uvo::ref_ptr<tm::IProtocolDetectorFactory> target) {
  uvo::ref_ptr<tm::IProtocolDetectorFactory> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::exchange(target_, std::move(target));
  }
  // The old target may be the module's last hold on objects that call back here.
  old.reset();
}

bool TunnelDetectorFactoryImpl::has_target() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<bool>(target_);
}

uvo::result_t TunnelDetectorFactoryImpl::CreateProtocolDetector(tm::IConnectionInfoEx* connection,
                                                                tm::IProtocolDetector** out) noexcept {
  uvo::ref_ptr<tm::IProtocolDetectorFactory> target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target = target_;
  }
  // The local reference keeps the target alive through the call even if SetTarget clears it
  // meanwhile.
  if (!target) return uvo::eInvalidState;
  return target->CreateProtocolDetector(connection, out);
}

}  // namespace testhost
