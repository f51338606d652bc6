#include "component/traffic_processing/wrappers/uvo/scoped_impersonation.h"

#include <string>

#include "component/traffic_processing/helpers/exception.h"
#include "component/traffic_processing/wrappers/app_ctrl/process.h"
#include "component/uvo/rtl/query_interface_cast.h"

namespace traffic_processing::wrappers {

// The thread's effective security context taken from another process's thread. Linux has no
// such switch for an unprivileged process, so the holder never comes to exist here.
class ThreadImpersonation {
 public:
  ThreadImpersonation(std::uint64_t process_id, std::uint64_t thread_id) {
    const uvo::result_t code = process_id != 0 || thread_id != 0 ? uvo::eNotImplemented : uvo::eUnspecified;
    const std::string text = "Failed to get effective security context for thread " +
                             std::to_string(static_cast<std::int64_t>(thread_id)) + " of process " +
                             std::to_string(static_cast<std::int64_t>(process_id));
    throw traffic_processing::Exception(ScopedImpersonation::kFile, ScopedImpersonation::kThreadImpersonationLine, code,
                                        AsciiMessage(text));
  }
};

ScopedImpersonation::ScopedImpersonation(uvo::IObject* process)
    : control_(uvo::try_query_interface<IProcessEventControl>(process)) {
  if (control_) {
    // On failure the member releases the interface and no end call follows.
    ProcessEventControlWrapper::StartImpersonation(control_.get());
    return;
  }
  thread_ = std::make_unique<ThreadImpersonation>(ProcessWrapper::GetProcessId(process), 0);
}

ScopedImpersonation::~ScopedImpersonation() {
  if (control_) ProcessEventControlWrapper::EndImpersonation(control_.get());
  thread_.reset();
}

}  // namespace traffic_processing::wrappers
