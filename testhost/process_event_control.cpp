/*
 * Journals each start and end and keeps a count of open starts per thread. A successful start
 * raises the calling thread's count and an end lowers it, so a pair balances only when both calls
 * come from the same thread. One mutex guards the journal, the counts and the total of foreign
 * ends.
 */
#include "testhost/process_event_control.h"

namespace testhost {

bool ProcessEventControlImpl::IsImpersonating() const {
  std::lock_guard lock(mutex_);
  // An entry stays in the map at 0 after its last end, so finding one is not enough.
  const auto found = depth_.find(std::this_thread::get_id());
  return found != depth_.end() && found->second > 0;
}

std::vector<ProcessEventControlImpl::Call> ProcessEventControlImpl::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int ProcessEventControlImpl::starts() const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const Call& call : calls_) n += call.kind == Kind::kStart && call.succeeded;
  return n;
}

int ProcessEventControlImpl::ends() const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const Call& call : calls_) n += call.kind == Kind::kEnd;
  return n;
}

int ProcessEventControlImpl::foreign_ends() const {
  std::lock_guard lock(mutex_);
  return foreign_ends_;
}

uvo::result_t ProcessEventControlImpl::StartImpersonation() noexcept {
  // Read once, so that the journal, the count and the answer agree even if FailStarts runs
  // meanwhile.
  const uvo::result_t result = start_result_;
  std::lock_guard lock(mutex_);
  try {
    calls_.push_back({Kind::kStart, std::this_thread::get_id(), uvo::succeeded(result)});
    if (uvo::succeeded(result)) ++depth_[std::this_thread::get_id()];
  } catch (...) {
    return uvo::eOutOfMemory;
  }
  return result;
}

uvo::result_t ProcessEventControlImpl::EndImpersonation() noexcept {
  std::lock_guard lock(mutex_);
  try {
    calls_.push_back({Kind::kEnd, std::this_thread::get_id(), true});
    const auto found = depth_.find(std::this_thread::get_id());
    // The count stops at 0: start, end, end on one thread makes one foreign end.
    if (found == depth_.end() || found->second == 0) {
      ++foreign_ends_;
    } else {
      --found->second;
    }
  } catch (...) {
    return uvo::eOutOfMemory;
  }
  return uvo::sOk;
}

}  // namespace testhost
