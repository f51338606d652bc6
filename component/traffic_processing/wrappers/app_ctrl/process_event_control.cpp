/*
 * Forwards the impersonation pair, raising only a failed start.
 */
#include "component/traffic_processing/wrappers/app_ctrl/process_event_control.h"

#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::wrappers {

void ProcessEventControlWrapper::StartImpersonation(IProcessEventControl* control) {
  uvo::check_result(control->StartImpersonation(), kFile, kStartLine);
}

// Being noexcept, it can be called from ScopedImpersonation's destructor, even during unwinding.
void ProcessEventControlWrapper::EndImpersonation(IProcessEventControl* control) noexcept {
  control->EndImpersonation();
}

}  // namespace traffic_processing::wrappers
