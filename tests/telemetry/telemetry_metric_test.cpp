/*
 * Tests a counter that is added to and sampled against a clock passed in as a function. The
 * fixture sets a fake clock to 100 s before it builds the metric, and the tests then move that
 * shared clock forward by hand, so elapsed times are exact. Taking a sample hands back the count
 * and starts a new period, peeking leaves both as they were, and a reset drops the count. The last
 * tests cover overflow, named properties and the real clock.
 */
#include "component/statistics/telemetry_metric.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

namespace st = traffic_processing::statistics;

// The clock the tests set; nanoseconds.
std::int64_t g_now = 0;
std::int64_t TestClock() noexcept { return g_now; }

constexpr std::int64_t kSecond = 1'000'000'000;

class TelemetryMetricTest : public ::testing::Test {
 protected:
  // Set before the metric is built, which samples the clock.
  const std::int64_t start_ = (g_now = 100 * kSecond);
  // Has to stay below start_: members are initialized in declaration order, and otherwise this
  // would sample the time left by an earlier test.
  st::TelemetryMetric metric_{"tp.http.epa", 0x3945E7DA, TestClock};
};

TEST_F(TelemetryMetricTest, ConstructionSamplesNowWithAnEmptyCounter) {
  EXPECT_EQ(metric_.name.view(), "tp.http.epa");
  EXPECT_EQ(metric_.type_tag, 0x3945E7DAu);
  EXPECT_EQ(metric_.last_sample, 100 * kSecond);
  EXPECT_EQ(metric_.Get(), 0u);
  EXPECT_TRUE(metric_.properties.empty());
  EXPECT_EQ(&metric_.GetEvent(), &metric_);
}

TEST_F(TelemetryMetricTest, TakeReportsWholeSecondsAndWhatWasAddedSince) {
  metric_.Add(3);
  metric_.Add(2);
  g_now += 1'900'000'000;  // 1.9 s
  st::RateSample sample = metric_.Take(TestClock);
  EXPECT_EQ(sample.metric, &metric_);
  // The fraction is cut off, not rounded: 1.9 s reports 1.
  EXPECT_EQ(sample.seconds, 1);
  EXPECT_EQ(sample.count, 5u);
  // The new period starts at the full current time, so the 0.9 s that was cut off is not carried
  // over.
  EXPECT_EQ(metric_.last_sample, g_now);
  // A second Take right after: 0 s, and only what came in between.
  metric_.Add(4);
  sample = metric_.Take(TestClock);
  EXPECT_EQ(sample.seconds, 0);
  EXPECT_EQ(sample.count, 4u);
  EXPECT_EQ(metric_.Get(), 0u);
}

TEST_F(TelemetryMetricTest, PeekChangesNothing) {
  metric_.Add(7);
  g_now += 3 * kSecond;
  const st::RateSample peek = metric_.Peek(TestClock);
  EXPECT_EQ(peek.seconds, 3);
  EXPECT_EQ(peek.count, 7u);
  EXPECT_EQ(metric_.last_sample, 100 * kSecond);
  EXPECT_EQ(metric_.Get(), 7u);
  // Still sees all 3 s and 7 counts, which it could not if Peek had started a new period.
  const st::RateSample take = metric_.Take(TestClock);
  EXPECT_EQ(take.seconds, 3);
  EXPECT_EQ(take.count, 7u);
}

TEST_F(TelemetryMetricTest, ResetDiscardsTheCount) {
  metric_.Add(9);
  g_now += 5 * kSecond;
  metric_.Reset(TestClock);
  EXPECT_EQ(metric_.Get(), 0u);
  EXPECT_EQ(metric_.last_sample, g_now);
  g_now += kSecond;
  const st::RateSample sample = metric_.Take(TestClock);
  EXPECT_EQ(sample.count, 0u);
  // Counted from the reset, so 1 s and not 6 s.
  EXPECT_EQ(sample.seconds, 1);
}

TEST_F(TelemetryMetricTest, TheCounterWrapsAt2To64) {
  metric_.Add(std::numeric_limits<std::uint64_t>::max());
  // The counter stands at 2^64 - 1, so adding 3 gives 2^64 + 2, which wraps to 2.
  metric_.Add(3);
  EXPECT_EQ(metric_.Get(), 2u);
}

TEST_F(TelemetryMetricTest, SetPropertyReplacesTheFirstOfItsNameElseAppends) {
  using uvo::types::property_value_t;
  metric_.SetProperty("a", property_value_t::make_u32(21, 1), 10);
  metric_.SetProperty("b", property_value_t::make_string("x"), 11);
  metric_.SetProperty("a", property_value_t::make_u32(21, 2), 12);
  // The second "a" took over the slot of the first, so its position stays ahead of "b".
  ASSERT_EQ(metric_.properties.size(), 2u);
  EXPECT_EQ(metric_.properties[0].name_view(), "a");
  EXPECT_EQ(metric_.properties[0].value.as_u32(), 2u);
  EXPECT_EQ(metric_.properties[0].type_id, 12u);
  EXPECT_EQ(metric_.properties[1].name_view(), "b");
  // Names are held inline: 31 bytes at most.
  EXPECT_THROW(metric_.SetProperty(std::string(32, 'n'), property_value_t::make_u32(21, 1), 1), std::bad_alloc);
  EXPECT_NO_THROW(metric_.SetProperty(std::string(31, 'n'), property_value_t::make_u32(21, 1), 1));
}

TEST(TelemetryMetricClock, TheDefaultClockIsMonotonic) {
  const std::int64_t a = st::MonotonicNanoseconds();
  const std::int64_t b = st::MonotonicNanoseconds();
  EXPECT_GT(a, 0);
  // Not strictly greater, since two quick readings may be equal.
  EXPECT_GE(b, a);
}

}  // namespace
