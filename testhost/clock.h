#pragma once
// The host's clock: the real time (as in the proxy) until a test sets it; from then on it stands
// still and moves only by Step, forwards or backwards.
#include <atomic>
#include <cstdint>

#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "testhost/host_object.h"

namespace testhost {

class ClockImpl : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IClock> {
 public:
  static constexpr std::uint64_t kTicksPerMillisecond = 10'000;

  // The system's real time in 100-ns ticks since 1601-01-01 (UTC).
  static std::uint64_t RealNow() noexcept;

  void Set(std::uint64_t ticks) noexcept {
    ticks_ = ticks;
    manual_ = true;
  }
  // Moves a set clock (a clock still on real time is set to the real time first).
  void Step(std::int64_t ticks) noexcept;
  void StepMilliseconds(std::int64_t milliseconds) noexcept {
    Step(milliseconds * static_cast<std::int64_t>(kTicksPerMillisecond));
  }
  void UseRealTime() noexcept { manual_ = false; }
  int reads() const noexcept { return reads_; }

  std::uint64_t Now() noexcept override;

 private:
  std::atomic<bool> manual_{false};
  std::atomic<std::uint64_t> ticks_{0};
  std::atomic<int> reads_{0};
};

using Clock = HostObject<ClockImpl>;

}  // namespace testhost
