/*
 * Answers each sending notification from a scripted action or a fixed result, after recording its
 * flag.
 */
#include "testhost/scripted_callback.h"

namespace testhost {

void ScriptedCallbackImpl::OnSending(Action action) {
  std::lock_guard lock(mutex_);
  action_ = std::move(action);
}

std::vector<bool> ScriptedCallbackImpl::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

uvo::result_t ScriptedCallbackImpl::OnDataSending(bool last) noexcept {
  Action action;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(last);
    // Copied so that it runs without the lock and may call back into this object.
    action = action_;
  }
  if (log_) log_->Add(name_ + (last ? " OnDataSending last" : " OnDataSending more"));
  return action ? action(last) : result_.load();
}

}  // namespace testhost
