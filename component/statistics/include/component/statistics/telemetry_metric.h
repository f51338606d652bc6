#pragma once
// The counter metric handed to the host's telemetry sink: a name, typed properties, a type tag,
// the time of the last sample and a 64-bit counter, with rate-counter operations over it. The
// host reads the record through a pointer, so its layout is fixed.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "component/uvo/types/property_list.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::statistics {

// Nanoseconds of a monotonic clock. The operations that read the time take the clock, so that
// tests can set it.
using MonotonicClock = std::int64_t (*)() noexcept;
// CLOCK_MONOTONIC as seconds * 1e9 + nanoseconds.
std::int64_t MonotonicNanoseconds() noexcept;

struct TelemetryMetric;

struct RateSample {
  const TelemetryMetric* metric;
  std::int64_t seconds;  // whole seconds since the previous sample, truncated toward zero
  std::uint64_t count;
};

// Only `counter` is atomic: adds from any thread are never lost, and each one is returned by
// exactly one Take. Take, Reset and Peek must not run concurrently with Take or Reset on the
// same record.
struct TelemetryMetric {
  // last_sample := now, counter := 0.
  TelemetryMetric(std::string_view name, std::uint32_t type_tag, MonotonicClock clock = MonotonicNanoseconds);
  TelemetryMetric(const TelemetryMetric&) = delete;
  TelemetryMetric& operator=(const TelemetryMetric&) = delete;

  // Replaces the first property of that name, else appends one (names of at most 31 bytes).
  void SetProperty(std::string_view property, uvo::types::property_value_t value, std::uint32_t type_id);

  void Add(std::uint64_t n) noexcept { counter.fetch_add(n, std::memory_order_relaxed); }
  // Discards the count without returning it.
  void Reset(MonotonicClock clock = MonotonicNanoseconds) noexcept;
  std::uint64_t Get() const noexcept { return counter.load(std::memory_order_relaxed); }
  RateSample Take(MonotonicClock clock = MonotonicNanoseconds) noexcept;
  // Changes nothing.
  RateSample Peek(MonotonicClock clock = MonotonicNanoseconds) const noexcept;
  const TelemetryMetric& GetEvent() const noexcept { return *this; }

  uvo::types::string_t name;
  uvo::types::property_list_t properties;
  std::uint32_t type_tag;
  std::int64_t last_sample;
  std::atomic<std::uint64_t> counter;
};

static_assert(offsetof(TelemetryMetric, name) == 0);
static_assert(offsetof(TelemetryMetric, properties) == 48);
static_assert(offsetof(TelemetryMetric, type_tag) == 80);
static_assert(offsetof(TelemetryMetric, last_sample) == 88);
static_assert(offsetof(TelemetryMetric, counter) == 96);
static_assert(sizeof(TelemetryMetric) == 104);
static_assert(sizeof(std::atomic<std::uint64_t>) == 8 && std::atomic<std::uint64_t>::is_always_lock_free);

}  // namespace traffic_processing::statistics
