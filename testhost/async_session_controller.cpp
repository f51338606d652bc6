/*
 * Logs each operation before looking at the shutdown flag, so refused calls appear in the log too.
 */
#include "testhost/async_session_controller.h"

namespace testhost {

std::vector<AsyncOp> AsyncControllerState::ops() const {
  std::lock_guard lock(mutex_);
  return ops_;
}

uvo::result_t AsyncControllerState::Record(AsyncOp op) {
  {
    std::lock_guard lock(mutex_);
    ops_.push_back(op);
  }
  return shut_down_ ? uvo::eInvalidState : uvo::sOk;
}

uvo::result_t AsyncControllerState::DoShutdown() {
  // The answer is ignored, so a repeated shutdown still returns the scripted code.
  Record(AsyncOp::Shutdown);
  const uvo::result_t code = shutdown_result_;
  // A failing code leaves the controller open to later operations.
  if (uvo::succeeded(code)) shut_down_ = true;
  return code;
}

uvo::result_t AsyncControllerState::Answer(AsyncOp op, std::int32_t* out) {
  const uvo::result_t code = Record(op);
  if (uvo::succeeded(code) && out) *out = answer();
  return code;
}

}  // namespace testhost
