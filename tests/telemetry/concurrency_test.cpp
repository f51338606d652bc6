// Run under ThreadSanitizer as well: events from several threads against a heartbeat on the
// timer's thread, and the aggregator released while a heartbeat may be running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "component/statistics/statistics_agregator.h"
#include "component/statistics/telemetry_metric.h"
#include "testhost/error_statistics.h"
#include "testhost/telemetry_sink.h"
#include "testhost/timer_service.h"
#include "testhost/tracer.h"

namespace {

namespace st = traffic_processing::statistics;
namespace pl = traffic_processing::protocollers::http::pipeline;
using namespace std::chrono_literals;

constexpr int kThreads = 4;

// Waits (without a time limit of its own; ctest's applies) until the timer's thread has made
// `runs` runs in all.
void WaitForRuns(const testhost::TimerServiceImpl& timer, std::uint64_t runs) {
  while (timer.thread_runs() < runs) std::this_thread::sleep_for(200us);
}

TEST(TelemetryMetricConcurrency, AddsFromManyThreadsComeBackFromExactlyOneTake) {
  constexpr std::uint64_t kAdds = 20'000;
  st::TelemetryMetric metric("tp.http.epa", 0x3945E7DA);
  std::atomic<int> running{kThreads};
  std::vector<std::thread> adders;
  for (int t = 0; t < kThreads; ++t) {
    adders.emplace_back([&] {
      for (std::uint64_t i = 0; i < kAdds; ++i) metric.Add(1);
      --running;
    });
  }
  std::uint64_t taken = 0;
  while (running > 0) taken += metric.Take().count;
  for (auto& a : adders) a.join();
  taken += metric.Take().count;
  EXPECT_EQ(taken, kThreads * kAdds);
}

class AgregatorConcurrency : public ::testing::Test {
 protected:
  AgregatorConcurrency() {
    tracer_->SetMaxLevel(uvo::kTraceWarning);  // keep the records few; the traces are tested elsewhere
    timer_->SetThreaded(1ms);
  }
  std::shared_ptr<st::StatisticsAgregator> Make() {
    return st::StatisticsAgregator::Create(st::StatisticsSettings{1, true, true}.Pack(), tracer_.get(),
                                           uvo::ref_ptr<pl::ITimerService>(timer_.get()),
                                           uvo::optional_ptr<pl::ITelemetrySink>(uvo::add_ref(sink_.get())),
                                           uvo::ref_ptr<pl::IErrorStatistics>(errors_.get()));
  }
  // Events from kThreads threads, `per_thread` each, over a few distinct keys.
  void Report(st::StatisticsAgregator& agregator, int per_thread) {
    std::vector<std::thread> reporters;
    for (int t = 0; t < kThreads; ++t) {
      reporters.emplace_back([&agregator, per_thread, t] {
        for (int i = 0; i < per_thread; ++i) {
          agregator.ReportHeatbeat(st::TelemetryEvent{i % 3, uvo::types::string_t(t % 2 ? "NTLM" : "Negotiate"), 1, 0});
        }
      });
    }
    for (auto& r : reporters) r.join();
  }
  std::uint64_t SentCounters() const {
    std::uint64_t sum = 0;
    for (const auto& m : sink_->metrics()) sum += m.counter;
    return sum;
  }

  uvo::ref_ptr<testhost::Tracer> tracer_ = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<testhost::TimerService> timer_ = testhost::make<testhost::TimerServiceImpl>();
  uvo::ref_ptr<testhost::TelemetrySink> sink_ = testhost::make<testhost::TelemetrySinkImpl>();
  uvo::ref_ptr<testhost::ErrorStatistics> errors_ = testhost::make<testhost::ErrorStatisticsImpl>();
};

TEST_F(AgregatorConcurrency, EveryEventIsSentExactlyOnce) {
  constexpr int kPerThread = 3'000;
  auto agregator = Make();
  Report(*agregator, kPerThread);
  // Two more runs: the second one began after every event was in.
  WaitForRuns(*timer_, timer_->thread_runs() + 2);
  EXPECT_EQ(SentCounters(), std::uint64_t{kThreads} * kPerThread);
  EXPECT_GT(sink_->sends(), 0u);
  // The requested period is recorded, the test period is used.
  ASSERT_EQ(timer_->starts().size(), 1u);
  EXPECT_EQ(timer_->starts()[0].period_ms, 60'000u);
}

TEST_F(AgregatorConcurrency, ReleasedWhileAHeartbeatMayRunNothingIsSentAfterwards) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto agregator = Make();
    const std::uint64_t runs = timer_->thread_runs();
    Report(*agregator, 200);
    // Let heartbeats run against the last events, then release in the middle of them.
    WaitForRuns(*timer_, runs + 1);
    Report(*agregator, 50);
    agregator.reset();
    const std::size_t sent = sink_->sends();
    EXPECT_EQ(timer_->running_timers(), 0u);
    std::this_thread::sleep_for(3ms);
    EXPECT_EQ(sink_->sends(), sent);
  }
}

}  // namespace
