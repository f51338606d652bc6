/*
 * Checks only that the direction is 0 or 1 and never looks at the range, so tunnelled traffic
 * costs no memory; the factory hands out each listener with one reference, which the caller must
 * release.
 */
#include "testhost/ignoring_tcp_listener.h"

#include <new>

#include "component/uvo/rtl/result.h"

namespace testhost {

namespace tm = traffic_processing::traffic_monitor;

uvo::result_t IgnoringTcpListenerImpl::ProcessData(const std::uint32_t* direction, const tm::DataRange*) noexcept {
  return *direction < 2 ? uvo::sOk : uvo::eInvalidArgument;
}

uvo::result_t IgnoringTcpListenerImpl::EndOfData(const std::uint32_t* direction) noexcept {
  return *direction < 2 ? uvo::sOk : uvo::eInvalidArgument;
}

uvo::result_t IgnoringTcpListenerFactoryImpl::CreateListener(tm::IConnectionInfoEx*, tm::ITcpListener** out) noexcept {
  if (!out) return uvo::eInvalidArgument;
  try {
    *out = IgnoringTcpListener::Create();
  } catch (const std::bad_alloc&) {
    return uvo::eOutOfMemory;
  }
  // Counted only once the listener exists, so a failed call leaves created() unchanged.
  created_.fetch_add(1);
  return uvo::sOk;
}

}  // namespace testhost
