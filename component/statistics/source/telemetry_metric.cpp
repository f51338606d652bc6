/*
 * Counts events for one named metric and turns the count into a sample over elapsed whole seconds
 * of a monotonic clock: construction and Reset mark the start of an interval, Take closes it and
 * opens the next, and Peek reads it without changing anything.
 */
#include "component/statistics/telemetry_metric.h"

#include <time.h>

#include <utility>

namespace traffic_processing::statistics {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

// The division truncates: 1'999'999'999 ns gives 1, and an interval under a second gives 0.
std::int64_t SecondsBetween(std::int64_t from, std::int64_t to) noexcept { return (to - from) / kNanosecondsPerSecond; }

}  // namespace

std::int64_t MonotonicNanoseconds() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

TelemetryMetric::TelemetryMetric(std::string_view metric_name, std::uint32_t tag, MonotonicClock clock)
    : name(metric_name), type_tag(tag), last_sample(clock()), counter(0) {}

void TelemetryMetric::SetProperty(std::string_view property, uvo::types::property_value_t value,
                                  std::uint32_t type_id) {
  uvo::types::set_property(properties, property, std::move(value), type_id);
}

void TelemetryMetric::Reset(MonotonicClock clock) noexcept {
  last_sample = clock();
  counter.store(0, std::memory_order_relaxed);
}

// The cut-off fraction is not carried over: a Take 1.9 s after the start reports 1 s, and the next
// interval begins at 1.9 s. The exchange reads and zeroes in one step, so an atomic add made
// meanwhile lands in this sample or the next.
RateSample TelemetryMetric::Take(MonotonicClock clock) noexcept {
  const std::int64_t now = clock();
  const std::int64_t seconds = SecondsBetween(last_sample, now);
  last_sample = now;
  return {this, seconds, counter.exchange(0, std::memory_order_relaxed)};
}

RateSample TelemetryMetric::Peek(MonotonicClock clock) const noexcept {
  return {this, SecondsBetween(last_sample, clock()), Get()};
}

}  // namespace traffic_processing::statistics
