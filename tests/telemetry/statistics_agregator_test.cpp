/*
 * Drives the statistics aggregator against test hosts that record what they receive, then reads
 * those recordings back. Reported events are merged into metrics by scheme and numbers, and the
 * first accepted event starts the timer. A heartbeat, run through the timer's Fire or called
 * directly, hands the pending metrics to the sink and leaves nothing behind for the next one.
 * Errors take another path: ReportError picks up the exception being handled, so it has to be
 * called inside a catch block. The hosts outlive a single aggregator, so tests that build several
 * clear or replace them in between.
 */
#include "component/statistics/statistics_agregator.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/traffic_processing/helpers/exception.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "testhost/connection_info.h"
#include "testhost/error_statistics.h"
#include "testhost/telemetry_sink.h"
#include "testhost/timer_service.h"
#include "testhost/tracer.h"

namespace {

namespace st = traffic_processing::statistics;
namespace pl = traffic_processing::protocollers::http::pipeline;
using Strings = std::vector<std::string>;
using Property = testhost::TelemetrySinkImpl::Property;

// The result the timer host is told to fail with; the test expects to find it unchanged in the
// exception.
constexpr uvo::result_t kFail = 0x80000040;

// The count defaults to 0 because the aggregator counts arrivals itself and ignores this field.
st::TelemetryEvent Event(std::int32_t nid, const char* scheme, std::int32_t negotiate, std::uint32_t count = 0) {
  return st::TelemetryEvent{nid, uvo::types::string_t(scheme), negotiate, count};
}

st::StatisticsSettings Settings(std::uint32_t minutes = 5, bool heartbeat = true, bool errors = true) {
  return {minutes, heartbeat, errors};
}

// An aggregator made in a test body is a local, so it is destroyed before these hosts are, and its
// destructor can still stop the timer.
class AgregatorTest : public ::testing::Test {
 protected:
  std::shared_ptr<st::StatisticsAgregator> Make(st::StatisticsSettings settings = Settings(), bool with_sink = true) {
    uvo::optional_ptr<pl::ITelemetrySink> sink;
    // This pointer type takes over the reference it is given, hence the explicit add_ref. The
    // ref_ptr arguments below take their own. The destruction test checks the balance by expecting
    // each host's count back at 1.
    if (with_sink) sink = uvo::optional_ptr<pl::ITelemetrySink>(uvo::add_ref(sink_.get()));
    return st::StatisticsAgregator::Create(settings.Pack(), tracer_.get(), uvo::ref_ptr<pl::ITimerService>(timer_.get()),
                                           std::move(sink), uvo::ref_ptr<pl::IErrorStatistics>(errors_.get()));
  }
  Strings Infos() const { return tracer_->texts(uvo::kTraceInfo); }
  std::size_t InfosStartingWith(std::string_view prefix) const {
    std::size_t n = 0;
    // With a start position of 0, rfind can match only at the beginning of the text, so this is a
    // prefix test whose true or false adds 1 or 0.
    for (const std::string& text : Infos()) n += text.rfind(prefix, 0) == 0;
    return n;
  }

  // Baseline for the leak checks. They expect this same value while the hosts below are still
  // alive, so the hosts must not add to the count.
  const std::uint32_t live_at_start_ = uvo::detail::module_object_count();
  uvo::ref_ptr<testhost::Tracer> tracer_ = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<testhost::TimerService> timer_ = testhost::make<testhost::TimerServiceImpl>();
  uvo::ref_ptr<testhost::TelemetrySink> sink_ = testhost::make<testhost::TelemetrySinkImpl>();
  uvo::ref_ptr<testhost::ErrorStatistics> errors_ = testhost::make<testhost::ErrorStatisticsImpl>();
  uvo::ref_ptr<testhost::ConnectionInfo> connection_ = testhost::make<testhost::ConnectionInfoImpl>();
};

// The three properties of an EPA metric, in their order, types and trace form.
std::vector<Property> EpaProperties(const char* scheme, const char* nid, const char* negotiate) {
  // Numbers are expected as eight hexadecimal digits, zero-padded and in lower case: 668 becomes
  // 0x0000029c, and -1 becomes 0xffffffff.
  return {{"tp.epa.auth_scheme", 7, 0x4207C24B, scheme},
          {"tp.epa.cert_algo_nid", 21, 0x06110758, nid},
          {"tp.epa.negotiate_type", 21, 0xFE7DB5A1, negotiate}};
}

// Events merge when scheme, nid and negotiate type are all equal, and the counter tells how many
// came in. Each row uses a new aggregator, so nothing carries over from the row before.
TEST_F(AgregatorTest, EventSequencesGiveTheMergedMetricsOfTheNextHeartbeat) {
  struct Expected {
    const char* scheme;
    const char* nid;
    const char* negotiate;
    std::uint64_t counter;
  };
  struct Row {
    const char* name;
    std::vector<st::TelemetryEvent> events;
    std::vector<Expected> metrics;
  };
  std::vector<Row> rows;
  rows.push_back({"equal events merge", {Event(668, "NTLM", 1), Event(668, "NTLM", 1)},
                  {{"NTLM", "0x0000029c", "0x00000001", 2}}});
  rows.push_back({"schemes compare case-sensitively", {Event(668, "NTLM", 1), Event(668, "ntlm", 1)},
                  {{"NTLM", "0x0000029c", "0x00000001", 1}, {"ntlm", "0x0000029c", "0x00000001", 1}}});
  // The event arrives with a count of 7 but adds just 1 to the metric.
  rows.push_back({"an input count is ignored", {Event(668, "NTLM", 1, 7)}, {{"NTLM", "0x0000029c", "0x00000001", 1}}});
  // Five events give four metrics. The third event repeats the first and raises its counter to 2
  // without moving it, while the last differs from the second only in its negotiate type and so
  // gets a metric of its own.
  rows.push_back({"first-arrival order",
                  {Event(1, "Negotiate", 2), Event(668, "NTLM", 1), Event(1, "Negotiate", 2), Event(-1, "NTLM", 0),
                   Event(668, "NTLM", 3)},
                  {{"Negotiate", "0x00000001", "0x00000002", 2},
                   {"NTLM", "0x0000029c", "0x00000001", 1},
                   {"NTLM", "0xffffffff", "0x00000000", 1},
                   {"NTLM", "0x0000029c", "0x00000003", 1}}});
  rows.push_back({"no events", {}, {}});
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    sink_->Clear();
    tracer_->Clear();
    auto agregator = Make();
    for (st::TelemetryEvent& event : row.events) agregator->ReportHeatbeat(std::move(event));
    // Drops the traces written while the events were added, so that only those of the heartbeat
    // are compared below.
    tracer_->Clear();
    agregator->Heartbeat();
    const auto metrics = sink_->metrics();
    ASSERT_EQ(metrics.size(), row.metrics.size());
    Strings expected_traces;
    for (std::size_t i = 0; i < metrics.size(); ++i) {
      const Expected& e = row.metrics[i];
      EXPECT_EQ(metrics[i].name, "tp.http.epa");
      EXPECT_EQ(metrics[i].type_tag, 0x3945E7DAu);
      EXPECT_EQ(metrics[i].counter, e.counter);
      EXPECT_EQ(metrics[i].properties, EpaProperties(e.scheme, e.nid, e.negotiate));
      expected_traces.push_back(std::string("Report metric: \ntp.epa.auth_scheme=") + e.scheme +
                                "\ntp.epa.cert_algo_nid=" + e.nid + "\ntp.epa.negotiate_type=" + e.negotiate);
    }
    EXPECT_EQ(Infos(), expected_traces);
  }
}

// The sink's list grows over the whole test, so the second heartbeat's metric is at index 1. Had
// the first event been kept after sending, there would be more than two metrics.
TEST_F(AgregatorTest, TheNextHeartbeatSendsOnlyNewerEvents) {
  auto agregator = Make();
  agregator->ReportHeatbeat(Event(668, "NTLM", 1));
  EXPECT_EQ(timer_->Fire(), std::vector<uvo::result_t>{uvo::sOk});
  agregator->ReportHeatbeat(Event(668, "Negotiate", 1));
  timer_->Fire();
  const auto metrics = sink_->metrics();
  ASSERT_EQ(metrics.size(), 2u);
  EXPECT_EQ(metrics[1].properties[0].value, "Negotiate");
  EXPECT_EQ(metrics[1].counter, 1u);
  // With nothing new to report, the heartbeat doesn't call the sink at all, and the number of
  // sends stays at 2.
  timer_->Fire();
  EXPECT_EQ(sink_->sends(), 2u);
}

TEST_F(AgregatorTest, ARefusedLevelTracesNothingOfTheMetricButSendsIt) {
  // Notice shuts out the info level, at which both the added events and the reported metrics are
  // traced.
  tracer_->SetMaxLevel(uvo::kTraceNotice);
  auto agregator = Make();
  agregator->ReportHeatbeat(Event(668, "NTLM", 1));
  agregator->Heartbeat();
  EXPECT_EQ(sink_->sends(), 1u);
  EXPECT_TRUE(tracer_->records().empty());
}

TEST_F(AgregatorTest, TheTimerStartsOnceAtTheFirstAcceptedEventWithTheMinutesInMilliseconds) {
  struct Row {
    std::uint32_t minutes;
    // The period is minutes times 60,000 in 32 bits. 71,582 minutes still fit, as 4,294,920,000.
    // 71,583 give 4,294,980,000, which wraps by 4,294,967,296 to 12,704. Zero minutes are passed
    // on as a period of 0.
    std::uint32_t period_ms;
  } rows[] = {{0, 0}, {1, 60'000}, {71'582, 4'294'920'000u}, {71'583, 12'704}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.minutes);
    auto timer = testhost::make<testhost::TimerServiceImpl>();
    // Make reads timer_, so replacing it gives each row an empty list of starts.
    timer_ = timer;
    auto agregator = Make(Settings(row.minutes));
    EXPECT_TRUE(timer->starts().empty());
    agregator->ReportHeatbeat(Event(668, "NTLM", 1));
    agregator->ReportHeatbeat(Event(668, "NTLM", 2));
    const auto starts = timer->starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].period_ms, row.period_ms);
    EXPECT_EQ(InfosStartingWith("Add telemetry event"), 2u);
    tracer_->Clear();
  }
}

// The timer is started before the event is stored or traced. A start that fails therefore leaves
// no trace of the event, and the next event tries again.
TEST_F(AgregatorTest, AFailedStartThrowsRecordsNothingAndIsRetried) {
  auto agregator = Make();
  timer_->FailStarts(kFail);
  try {
    agregator->ReportHeatbeat(Event(668, "NTLM", 1));
    // Without this line the test would pass silently if nothing were thrown, because the checks
    // sit in the catch block.
    ADD_FAILURE() << "no exception";
  } catch (const uvo::CheckResultFailedException& e) {
    EXPECT_STREQ(e.file(), "scoped_repeated_timer");
    EXPECT_EQ(e.line(), 18);
    EXPECT_EQ(e.result(), kFail);
  }
  EXPECT_EQ(InfosStartingWith("Add telemetry event"), 0u);
  timer_->FailStarts(uvo::sOk);
  agregator->ReportHeatbeat(Event(1, "Negotiate", 2));
  const auto starts = timer_->starts();
  // The host also lists the refused start, so there are two entries, although only the second one
  // runs.
  ASSERT_EQ(starts.size(), 2u);
  // A new runnable replaced the refused one.
  EXPECT_NE(starts[0].runnable, starts[1].runnable);
  timer_->Fire();
  const auto metrics = sink_->metrics();
  // Only the event of the second call is sent; the NTLM one was lost with the failed start.
  ASSERT_EQ(metrics.size(), 1u);
  EXPECT_EQ(metrics[0].properties[0].value, "Negotiate");
}

TEST_F(AgregatorTest, DisabledHeartbeatsStartNoTimer) {
  // Two separate causes with the same outcome: first the setting is off while a sink exists, then
  // the setting is on but there is no sink.
  for (bool flag_off : {true, false}) {
    SCOPED_TRACE(flag_off);
    tracer_->Clear();
    auto agregator = flag_off ? Make(Settings(5, false)) : Make(Settings(), /*with_sink=*/false);
    agregator->ReportHeatbeat(Event(668, "NTLM", 1));
    agregator->ReportHeatbeat(Event(668, "NTLM", 1));
    // The message comes once for each event, not just for the first.
    EXPECT_EQ(Infos(), (Strings{"Heartbeat send disabled", "Heartbeat send disabled"}));
    EXPECT_TRUE(timer_->starts().empty());
    agregator->Heartbeat();
    EXPECT_EQ(sink_->sends(), 0u);
  }
}

TEST_F(AgregatorTest, DestructionStopsTheTimerOnceAndDropsUnsentEvents) {
  auto agregator = Make();
  agregator->ReportHeatbeat(Event(668, "NTLM", 1));
  const auto starts = timer_->starts();
  ASSERT_EQ(starts.size(), 1u);
  // Shows that a live aggregator does raise the count; otherwise the equality after the reset
  // would prove nothing.
  EXPECT_GT(uvo::detail::module_object_count(), live_at_start_);
  agregator.reset();
  EXPECT_EQ(timer_->stops(), std::vector<uvo::IRunnable*>{starts[0].runnable});
  EXPECT_EQ(timer_->running_timers(), 0u);
  // Destruction doesn't flush: the event still waiting is discarded, not sent.
  EXPECT_EQ(sink_->sends(), 0u);
  EXPECT_EQ(uvo::detail::module_object_count(), live_at_start_);
  // The services' references are given back.
  EXPECT_EQ(sink_->refs(), 1u);
  EXPECT_EQ(errors_->refs(), 1u);
  EXPECT_EQ(timer_->refs(), 1u);
  EXPECT_EQ(tracer_->refs(), 1u);
}

TEST_F(AgregatorTest, ARunnableKeptPastTheAgregatorReachesNothing) {
  auto agregator = Make();
  // The timer, and with it the runnable, exists only after an accepted event; without one,
  // starts() would be empty.
  agregator->ReportHeatbeat(Event(668, "NTLM", 1));
  // A host that releases the runnable late and runs it once more after Stop.
  uvo::ref_ptr<uvo::IRunnable> kept(timer_->starts()[0].runnable);
  agregator.reset();
  // An event was still pending at the reset, yet the late run returns an error and sends nothing.
  // The runnable must not keep the aggregator alive or use it once it is gone.
  EXPECT_EQ(kept->Run(), 0x8000006Au);
  EXPECT_EQ(sink_->sends(), 0u);
  void* same = nullptr;
  ASSERT_EQ(kept->QueryInterface(uvo::IRunnable::iid, &same), uvo::sOk);
  EXPECT_EQ(same, kept.get());
  // Gives back the reference that the successful QueryInterface added. Without it the object would
  // survive kept.reset() and the final count would be too high.
  kept->Release();
  EXPECT_EQ(kept->QueryInterface(0x12345678, &same), uvo::eNoInterface);
  kept.reset();
  EXPECT_EQ(uvo::detail::module_object_count(), live_at_start_);
}

// The error statistics get the report with or without a telemetry sink; only the sink's own call
// depends on one being there.
TEST_F(AgregatorTest, ReportErrorForwardsTheFrameworkExceptionBeingHandled) {
  for (bool with_sink : {true, false}) {
    SCOPED_TRACE(with_sink);
    sink_->Clear();
    errors_->Clear();
    tracer_->Clear();
    auto agregator = Make(Settings(), with_sink);
    std::string what;
    try {
      throw uvo::CheckResultFailedException("component/x/source/y", 77, 0x80000045);
    } catch (const uvo::exception& e) {
      what = e.what();
      // The exception isn't passed as an argument. ReportError finds it as the one being handled,
      // so code, source file and line all come from the throw above.
      agregator->ReportError(connection_.get());
    }
    EXPECT_EQ(Infos(), Strings{"Report error: " + what});
    EXPECT_EQ(sink_->error_report_calls(), with_sink ? 1 : 0);
    const auto reports = errors_->reports();
    ASSERT_EQ(reports.size(), 1u);
    // The reported value must equal the connection's remote name for key 1, which is passed by
    // pointer.
    const std::int32_t key = 1;
    EXPECT_EQ(reports[0].connection, connection_.get());
    EXPECT_EQ(reports[0].one, 1u);
    EXPECT_EQ(reports[0].value, connection_->GetRemoteName(&key));
    EXPECT_EQ(reports[0].zero, 0u);
    EXPECT_EQ(reports[0].code, 0x80000045u);
    EXPECT_EQ(reports[0].source_file, "component/x/source/y");
    EXPECT_EQ(reports[0].line, 77);
    EXPECT_EQ(reports[0].reserved, 0u);
  }
}

TEST_F(AgregatorTest, ReportErrorOfOtherExceptionsAndWhenDisabled) {
  auto agregator = Make();
  try {
    throw std::runtime_error("not ours");
  } catch (const std::exception&) {
    // A foreign exception is thrown on to the caller and reaches neither the sink nor the
    // statistics, as the totals of 1 further down confirm.
    EXPECT_THROW(agregator->ReportError(connection_.get()), std::runtime_error);
  }
  // A framework exception that is not a uvo::Exception is reported too.
  try {
    throw uvo::BadQueryInterfaceException("rtl/objclient", 43, "Can't query interface", 0x3F59D94F);
  } catch (...) {
    agregator->ReportError(connection_.get());
  }
  ASSERT_EQ(errors_->reports().size(), 1u);
  EXPECT_EQ(errors_->reports()[0].line, 43);

  // Shares its sink and error statistics with the first aggregator, so totals that stay at 1 show
  // that it reported nothing.
  auto quiet = Make(Settings(5, true, false));
  tracer_->Clear();
  try {
    throw traffic_processing::Exception("component/x", 1, 0xA5539001, uvo::types::u16string_t());
  } catch (...) {
    quiet->ReportError(connection_.get());
  }
  EXPECT_EQ(Infos(), Strings{"Send errors disabled"});
  EXPECT_EQ(errors_->reports().size(), 1u);
  EXPECT_EQ(sink_->error_report_calls(), 1);
}

// The low 32 bits hold the minutes, the next byte the heartbeat flag and the byte after that the
// error flag. In the first word, 0x2A is 42 minutes and the byte above is 01, so only heartbeats
// are on.
TEST(StatisticsSettings, PackedWord) {
  const auto s = st::StatisticsSettings::Unpack(0x0000'0001'0000'002Aull);
  EXPECT_EQ(s.heartbeat_minutes, 42u);
  EXPECT_TRUE(s.send_heartbeat);
  EXPECT_FALSE(s.send_errors);
  // A flag byte of 0xFF also reads as true, so not only 1 counts. Minutes with all bits set must
  // not spill over into the heartbeat flag.
  const auto t = st::StatisticsSettings::Unpack(0x0000'FF00'FFFF'FFFFull);
  EXPECT_EQ(t.heartbeat_minutes, 0xFFFFFFFFu);
  EXPECT_FALSE(t.send_heartbeat);
  EXPECT_TRUE(t.send_errors);
  // Pack writes a true flag as 01, so a word read with 0xFF in a flag byte wouldn't be packed back
  // to the same value.
  EXPECT_EQ((st::StatisticsSettings{7, true, true}.Pack()), 0x0000'0101'0000'0007ull);
}

}  // namespace
