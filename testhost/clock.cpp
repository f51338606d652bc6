/*
 * Serves either the system time or a manual tick value, depending on manual_.
 */
#include "testhost/clock.h"

#include <time.h>

namespace testhost {
namespace {
// From 1601-01-01 to 1970-01-01, in 100-ns ticks.
constexpr std::uint64_t kUnixEpochTicks = 116'444'736'000'000'000ull;
}  // namespace

std::uint64_t ClockImpl::RealNow() noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // One second and 500 ns after the Unix epoch gives kUnixEpochTicks + 10,000,005.
  return kUnixEpochTicks + static_cast<std::uint64_t>(now.tv_sec) * 10'000'000ull +
         static_cast<std::uint64_t>(now.tv_nsec) / 100;
}

void ClockImpl::Step(std::int64_t ticks) noexcept {
  if (!manual_) Set(RealNow());
  // Unsigned addition wraps, so a negative step subtracts: 100 ticks stepped by -1 give 99.
  ticks_ += static_cast<std::uint64_t>(ticks);
}

std::uint64_t ClockImpl::Now() noexcept {
  ++reads_;
  return manual_ ? ticks_.load() : RealNow();
}

}  // namespace testhost
