/*
 * Keeps tasks sorted by due time and runs them one at a time on a worker that sleeps until the
 * earliest is due or a change wakes it.
 */
#include "testhost/filters/scheduler.h"

#include <utility>

namespace testhost::filters {

Scheduler::Scheduler() : thread_([this] { Work(); }) {}

Scheduler::~Scheduler() {
  // Destroyed after the join and outside the lock, so a dropped task whose captured objects call
  // After on destruction finds the mutex free.
  decltype(tasks_) dropped;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    dropped.swap(tasks_);
  }
  changed_.notify_all();
  thread_.join();
}

void Scheduler::After(std::chrono::milliseconds delay, std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    tasks_.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
  }
  changed_.notify_all();
}

void Scheduler::Work() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (tasks_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const auto first = tasks_.begin();
    if (first->first > std::chrono::steady_clock::now()) {
      changed_.wait_until(lock, first->first);
      continue;
    }
    std::function<void()> task = std::move(first->second);
    tasks_.erase(first);
    // Unlocked so that the task itself may call After.
    lock.unlock();
    task();
    // What the task held goes before the lock is taken again.
    task = nullptr;
    lock.lock();
  }
}

}  // namespace testhost::filters
