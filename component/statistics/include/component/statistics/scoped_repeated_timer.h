#pragma once
// A repeated host timer for as long as the holder lives: created, it starts the timer for the
// runnable; destroyed, it stops it. Neither pointer is counted: the owner keeps both alive.
#include <cstdint>

#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "component/uvo/rtl/object.h"

namespace traffic_processing::statistics {

class ScopedRepeatedTimer {
 public:
  static constexpr const char* kFile = "scoped_repeated_timer";
  static constexpr std::int32_t kStartLine = 18;

  // A failed start throws uvo::CheckResultFailedException with the timer's code.
  ScopedRepeatedTimer(protocollers::http::pipeline::ITimerService* timer, uvo::IRunnable* runnable,
                      std::uint32_t period_ms);
  ~ScopedRepeatedTimer();
  ScopedRepeatedTimer(const ScopedRepeatedTimer&) = delete;
  ScopedRepeatedTimer& operator=(const ScopedRepeatedTimer&) = delete;

 private:
  protocollers::http::pipeline::ITimerService* timer_;
  uvo::IRunnable* runnable_;
};

}  // namespace traffic_processing::statistics
