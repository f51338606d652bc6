#include "component/statistics/scoped_repeated_timer.h"

#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::statistics {

ScopedRepeatedTimer::ScopedRepeatedTimer(protocollers::http::pipeline::ITimerService* timer, uvo::IRunnable* runnable,
                                         std::uint32_t period_ms)
    : timer_(timer), runnable_(runnable) {
  uvo::check_result(timer_->Start(runnable_, period_ms), kFile, kStartLine);
}

// The timer's answer is not looked at: there is nothing left to do about it.
ScopedRepeatedTimer::~ScopedRepeatedTimer() { timer_->Stop(runnable_); }

}  // namespace traffic_processing::statistics
