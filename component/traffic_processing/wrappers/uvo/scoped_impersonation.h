#pragma once
// Runs the calling thread in the security context of a connection's client process for the
// length of a scope. The host's process event control does the switch when the process object
// offers it; otherwise a thread-level impersonation is attempted, which this platform does not
// have, so the start fails. The scope must end on the thread that started it.
#include <memory>

#include "component/traffic_processing/wrappers/app_ctrl/process_event_control.h"
#include "component/uvo/rtl/object.h"

namespace traffic_processing::wrappers {

class ThreadImpersonation;

class ScopedImpersonation {
 public:
  static constexpr const char* kFile = "component/traffic_processing/wrappers/source/uvo/scoped_impersonation";
  static constexpr std::int32_t kThreadImpersonationLine = 21;

  // Starts, or raises; nothing is left started when it raises. A null process raises
  // uvo::CheckFailedException (the process wrapper's line 24).
  explicit ScopedImpersonation(uvo::IObject* process);
  ScopedImpersonation(const ScopedImpersonation&) = delete;
  ScopedImpersonation& operator=(const ScopedImpersonation&) = delete;
  ~ScopedImpersonation();

 private:
  uvo::ref_ptr<IProcessEventControl> control_;
  std::unique_ptr<ThreadImpersonation> thread_;
};

}  // namespace traffic_processing::wrappers
