#pragma once
// The host's process event control (0x434A01B7) of a client process. The test host cannot
// switch a thread's security context (that takes privileges), so it records: each start and end
// with its thread, whether each thread impersonates now, and ends that come on another thread
// than their start. A start can be told to fail; the reserved operations are counted.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "component/traffic_processing/wrappers/app_ctrl/process_event_control.h"
#include "testhost/host_object.h"

namespace testhost {

class ProcessEventControlImpl : public uvo::object::Ifaces<traffic_processing::wrappers::IProcessEventControl> {
 public:
  enum class Kind { kStart, kEnd };
  struct Call {
    Kind kind;
    std::thread::id thread;
    bool succeeded;
  };

  // The next starts answer `code` and change nothing (sOk ends it).
  void FailStarts(uvo::result_t code) noexcept { start_result_ = code; }

  // Whether the calling thread is between a successful start and its end.
  bool IsImpersonating() const;
  std::vector<Call> calls() const;
  int starts() const;  // successful ones
  int ends() const;
  // Ends on a thread that had not started, or that had started elsewhere.
  int foreign_ends() const;
  int reserved_calls() const noexcept { return reserved_calls_; }

  uvo::result_t Reserved1() noexcept override { return Reserved(); }
  uvo::result_t Reserved2() noexcept override { return Reserved(); }
  uvo::result_t Reserved3() noexcept override { return Reserved(); }
  uvo::result_t Reserved4() noexcept override { return Reserved(); }
  uvo::result_t Reserved5() noexcept override { return Reserved(); }
  uvo::result_t Reserved6() noexcept override { return Reserved(); }
  uvo::result_t Reserved7() noexcept override { return Reserved(); }
  uvo::result_t Reserved8() noexcept override { return Reserved(); }
  uvo::result_t Reserved9() noexcept override { return Reserved(); }
  uvo::result_t Reserved10() noexcept override { return Reserved(); }
  uvo::result_t Reserved11() noexcept override { return Reserved(); }
  uvo::result_t Reserved12() noexcept override { return Reserved(); }
  uvo::result_t Reserved13() noexcept override { return Reserved(); }
  uvo::result_t Reserved14() noexcept override { return Reserved(); }
  uvo::result_t Reserved15() noexcept override { return Reserved(); }
  uvo::result_t StartImpersonation() noexcept override;
  uvo::result_t EndImpersonation() noexcept override;

 private:
  uvo::result_t Reserved() noexcept {
    ++reserved_calls_;
    return uvo::eNotImplemented;
  }

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::map<std::thread::id, int> depth_;  // open starts per thread
  int foreign_ends_ = 0;
  std::atomic<uvo::result_t> start_result_{uvo::sOk};
  std::atomic<int> reserved_calls_{0};
};

using ProcessEventControl = HostObject<ProcessEventControlImpl>;

}  // namespace testhost
