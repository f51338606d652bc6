#pragma once
// A recording double keeps every call for the tests that read it. A long-running host (the
// proxy, the benchmarks) turns that off, or the lists would grow with every message.
#include <atomic>

namespace testhost {

class RecordingSwitch {
 public:
  void SetRecording(bool on) noexcept { recording_.store(on, std::memory_order_relaxed); }
  bool recording() const noexcept { return recording_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> recording_{true};
};

}  // namespace testhost
