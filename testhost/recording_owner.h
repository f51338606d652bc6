#pragma once
// The processor's session that owns a data session, for tests: holds the message when told to,
// counts Resume calls and runs a hook inside each (as an HTTP/2 session calls back into its data
// session from there).
#include <atomic>
#include <functional>

#include "component/traffic_processing/protocollers/http/pipeline/common/data_session_interface.h"

namespace testhost {

class RecordingOwner final : public traffic_processing::protocollers::http::pipeline::IResumableSession {
 public:
  void SetHeld(bool held) noexcept { held_ = held; }
  // Runs inside every later Resume.
  void OnResume(std::function<void()> hook) { on_resume_ = std::move(hook); }
  int resumes() const noexcept { return resumes_; }
  int held_queries() const noexcept { return held_queries_; }

  void Resume() override {
    ++resumes_;
    if (on_resume_) on_resume_();
  }
  bool IsHeld() override {
    ++held_queries_;
    return held_;
  }

 private:
  std::atomic<bool> held_{false};
  std::atomic<int> resumes_{0};
  std::atomic<int> held_queries_{0};
  std::function<void()> on_resume_;
};

}  // namespace testhost
