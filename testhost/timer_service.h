#pragma once
// The host's timer service (0xCCD50778). It records every start with its runnable and period
// and every stop, can fail a start with a scripted code, and holds a reference to each started
// runnable until it is stopped. Two modes:
// - manual (the default): nothing runs until the test calls Fire(), which runs each started
//   runnable once, on the test's thread;
// - threaded: a thread of the service runs each started runnable every test period (the
//   requested period is only recorded). Stop does not return while a Run of that runnable is
//   executing, as a host's timer guarantees.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "testhost/host_object.h"

namespace testhost {

class TimerServiceImpl : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::ITimerService> {
 public:
  struct StartCall {
    uvo::IRunnable* runnable;
    std::uint32_t period_ms;
  };

  TimerServiceImpl() = default;
  ~TimerServiceImpl();
  TimerServiceImpl(const TimerServiceImpl&) = delete;
  TimerServiceImpl& operator=(const TimerServiceImpl&) = delete;

  // From now on started runnables run on the service's thread every `period`.
  void SetThreaded(std::chrono::microseconds period);
  // The next starts answer `code` and start nothing (sOk ends it).
  void FailStarts(uvo::result_t code) noexcept;

  // Manual mode: runs each started runnable once; answers their results in start order.
  std::vector<uvo::result_t> Fire();

  std::vector<StartCall> starts() const;  // accepted and refused, in call order
  std::vector<uvo::IRunnable*> stops() const;
  std::size_t running_timers() const;
  // Runs made by the thread so far.
  std::uint64_t thread_runs() const;

  uvo::result_t Reserved3() noexcept override { return uvo::eNotImplemented; }
  uvo::result_t Start(uvo::IRunnable* runnable, std::uint32_t period_ms) noexcept override;
  uvo::result_t Reserved5() noexcept override { return uvo::eNotImplemented; }
  uvo::result_t Reserved6() noexcept override { return uvo::eNotImplemented; }
  uvo::result_t Stop(uvo::IRunnable* runnable) noexcept override;

 private:
  void Loop();
  std::vector<uvo::ref_ptr<uvo::IRunnable>> Started() const;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uvo::ref_ptr<uvo::IRunnable>> timers_;
  std::vector<StartCall> starts_;
  std::vector<uvo::IRunnable*> stops_;
  uvo::result_t fail_code_ = uvo::sOk;
  std::chrono::microseconds period_{0};
  uvo::IRunnable* running_ = nullptr;  // what the thread is running now
  std::uint64_t thread_runs_ = 0;
  bool quit_ = false;
  std::thread thread_;
};

using TimerService = HostObject<TimerServiceImpl>;

}  // namespace testhost
