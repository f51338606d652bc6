/*
 * Keeps a list of started runnables and runs them on the caller's thread through Fire() or in
 * rounds on one worker thread. Start and Stop record each call before deciding its result, so
 * refused starts and unknown stops are listed too. One mutex guards the state but is released
 * around each Run, so a runnable can start timers or stop others from inside it.
 */
#include "testhost/timer_service.h"

#include <algorithm>
#include <utility>

namespace testhost {

// Setting quit_ under the mutex keeps the worker from missing it between its check and its wait.
// The join lets a current Run finish before the members go away.
TimerServiceImpl::~TimerServiceImpl() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TimerServiceImpl::SetThreaded(std::chrono::microseconds period) {
  std::lock_guard lock(mutex_);
  period_ = period;
  // A later call changes just the period, which the worker reads at its next wait.
  if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
}

void TimerServiceImpl::FailStarts(uvo::result_t code) noexcept {
  std::lock_guard lock(mutex_);
  fail_code_ = code;
}

std::vector<uvo::ref_ptr<uvo::IRunnable>> TimerServiceImpl::Started() const {
  std::lock_guard lock(mutex_);
  return timers_;
}

// Works on a copy of the list without the lock, so a runnable stopped by an earlier one in the
// same call still runs once here.
std::vector<uvo::result_t> TimerServiceImpl::Fire() {
  std::vector<uvo::result_t> results;
  for (const auto& runnable : Started()) results.push_back(runnable->Run());
  return results;
}

std::vector<TimerServiceImpl::StartCall> TimerServiceImpl::starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

std::vector<uvo::IRunnable*> TimerServiceImpl::stops() const {
  std::lock_guard lock(mutex_);
  return stops_;
}

std::size_t TimerServiceImpl::running_timers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

std::uint64_t TimerServiceImpl::thread_runs() const {
  std::lock_guard lock(mutex_);
  return thread_runs_;
}

uvo::result_t TimerServiceImpl::Start(uvo::IRunnable* runnable, std::uint32_t period_ms) noexcept {
  {
    std::lock_guard lock(mutex_);
    starts_.push_back({runnable, period_ms});
    if (uvo::failed(fail_code_)) return fail_code_;
    timers_.emplace_back(runnable);
  }
  changed_.notify_all();
  return uvo::sOk;
}

uvo::result_t TimerServiceImpl::Stop(uvo::IRunnable* runnable) noexcept {
  uvo::ref_ptr<uvo::IRunnable> stopped;
  {
    std::unique_lock lock(mutex_);
    stops_.push_back(runnable);
    const auto it = std::find_if(timers_.begin(), timers_.end(), [&](const auto& t) { return t.get() == runnable; });
    if (it == timers_.end()) return uvo::eNotFound;
    stopped = std::move(*it);
    // The entry goes before the wait releases the mutex, so the worker finds it missing and skips
    // it. running_ is cleared after Run returns, so a runnable must not stop itself from its Run
    // on the worker.
    timers_.erase(it);
    // A Run of it on the thread finishes before Stop returns.
    changed_.wait(lock, [&] { return running_ != runnable; });
  }
  // The service's reference goes outside the lock: the last release may run anything.
  return uvo::sOk;
}

void TimerServiceImpl::Loop() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    // Only quit_ ends the wait early; a notification from Start leaves the period running.
    changed_.wait_for(lock, period_, [&] { return quit_; });
    if (quit_) break;
    // Each timer started now runs once in this round, unless it is stopped before its turn.
    const std::vector<uvo::ref_ptr<uvo::IRunnable>> round = timers_;
    for (const auto& runnable : round) {
      if (quit_) break;
      const auto started = [&](const auto& t) { return t.get() == runnable.get(); };
      // The round is a copy, so the live list is checked again: if A's Run stops B, B is skipped
      // in this round.
      if (std::none_of(timers_.begin(), timers_.end(), started)) continue;
      running_ = runnable.get();
      lock.unlock();
      runnable->Run();
      lock.lock();
      running_ = nullptr;
      ++thread_runs_;
      changed_.notify_all();
    }
  }
}

}  // namespace testhost
