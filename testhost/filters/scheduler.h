#pragma once
// One worker thread that runs tasks after a delay, for the filters that decide later (delay,
// answer with async). Tasks run in order of their time; those not run when the scheduler goes
// are dropped, releasing what they hold.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace testhost::filters {

class Scheduler {
 public:
  Scheduler();
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  void After(std::chrono::milliseconds delay, std::function<void()> task);

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> tasks_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace testhost::filters
