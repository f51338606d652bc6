// Receive flow control against real outputs toward the other peer: each row a walk of events
// on one window, each event checked by the open window and the WINDOW_UPDATE it sent.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "component/traffic_processing/helpers/tracer_with_prefix.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/flow_control.h"
#include "outputs_test_util.h"

namespace {

using namespace h2out;
using traffic_processing::protocollers::http::ConnectionError;
using traffic_processing::protocollers::http::StreamError;

constexpr const char* kFile = "component/traffic_processing/protocollers/http/pipeline/source/http2/flow_control";

enum class Ev {
  kConsume,       // a DATA frame of arg octets arrived from the sender
  kPassed,        // its data was handed on (OnDataPassed)
  kForward,       // arg octets written to the output toward the other peer
  kMirrorUpdate,  // the other peer's WINDOW_UPDATE of arg for the stream, then OnWindowGrown
  kSettings,      // the other peer's initial window changed by arg: output and target move
};

constexpr std::int64_t kError = -1;  // the event is refused with FLOW_CONTROL_ERROR

struct Event {
  Ev op;
  std::int64_t arg;
  std::int64_t current;  // the open window afterwards
  std::int64_t update;   // the WINDOW_UPDATE increment sent to the sender, 0 for none, or kError
};

struct Row {
  const char* name;
  bool connection;             // stream 0, mirroring the other connection output
  std::uint32_t target;        // the initial window the sender was given
  std::uint32_t mirror_window; // the initial window toward the other peer
  bool mirror_open;            // the output toward the other peer sent its HEADERS
  std::vector<Event> events;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const std::vector<Row> kRows = {
    {"HalfUsedWindowIsReopened", false, 65535, 65535, true,
     {{Ev::kConsume, 40000, 25535, 0}, {Ev::kPassed, 0, 65535, 40000}}},
    {"LessThanHalfUsedWaits", false, 65535, 65535, true,
     {{Ev::kConsume, 20000, 45535, 0}, {Ev::kPassed, 0, 45535, 0}}},
    {"GrantStopsAtTheRoomTowardTheOtherPeer", false, 65535, 30000, true,
     {{Ev::kConsume, 40000, 25535, 0}, {Ev::kPassed, 0, 30000, 4465}}},
    {"EmptyFrameChangesNothing", false, 65535, 65535, true, {{Ev::kConsume, 0, 65535, 0}, {Ev::kPassed, 0, 65535, 0}}},
    {"ConnectionOverdraftIsAConnectionError", true, 65535, 65535, true,
     {{Ev::kConsume, 16384, 49151, 0},
      {Ev::kConsume, 16384, 32767, 0},
      {Ev::kConsume, 16384, 16383, 0},
      {Ev::kConsume, 16384, 16383, kError}}},
    {"StreamOverdraftIsAStreamError", false, 65535, 65535, true,
     {{Ev::kConsume, 65535, 0, 0}, {Ev::kConsume, 1, 0, kError}}},

    // A download with 65,535 windows.
    {"ForwardedWholeThenReopenedByTheReceiver", false, 65535, 65535, true,
     {{Ev::kConsume, 65535, 0, 0},
      {Ev::kForward, 65535, 0, 0},
      {Ev::kPassed, 0, 0, 0},
      {Ev::kMirrorUpdate, 32768, 32768, 32768}}},
    {"DecreaseTakesBothWindowsDownTogether", false, 65535, 65535, true,
     {{Ev::kConsume, 16384, 49151, 0},
      {Ev::kForward, 16384, 49151, 0},
      {Ev::kPassed, 0, 49151, 0},
      {Ev::kSettings, -49151, 0, 0},
      {Ev::kMirrorUpdate, 16384, 16384, 16384}}},

    {"IncreaseMovesTheOpenWindowWithoutAGrant", false, 65535, 65535, true,
     {{Ev::kConsume, 30000, 35535, 0}, {Ev::kSettings, 10000, 45535, 0}, {Ev::kPassed, 0, 45535, 0},
      {Ev::kConsume, 40000, 5535, 0}, {Ev::kPassed, 0, 75535, 70000}}},
    {"NegativeWindowRefusesDataAndIsBroughtBack", false, 65535, 65535, true,
     {{Ev::kConsume, 65535, 0, 0},
      {Ev::kForward, 65535, 0, 0},
      {Ev::kSettings, -10000, -10000, 0},
      {Ev::kConsume, 1, -10000, kError},
      {Ev::kMirrorUpdate, 5000, -5000, 5000},
      {Ev::kMirrorUpdate, 15000, 10000, 15000},
      {Ev::kConsume, 10000, 0, 0}}},
    // Bytes held toward a peer that has not seen the stream open count as sent: the sender
    // gets no more than its initial window however much is queued.
    {"HeldOutputQueuesWithoutGranting", false, 65535, 65535, false,
     {{Ev::kForward, 1 << 20, 65535, 0},
      {Ev::kConsume, 65535, 0, 0},
      {Ev::kPassed, 0, 0, 0},
      {Ev::kMirrorUpdate, 65535, 0, 0},
      {Ev::kConsume, 1, 0, kError}}},
    {"ConnectionLevelCountsWhatStreamsQueue", true, 65535, 65535, false,
     {{Ev::kConsume, 40000, 25535, 0}, {Ev::kForward, 40000, 25535, 0}, {Ev::kPassed, 0, 25535, 0}}},
};

class FlowControlTable : public ::testing::TestWithParam<Row> {};

TEST_P(FlowControlTable, Walk) {
  const Row& row = GetParam();
  Connection c;
  c.dispatcher.allow_all = row.mirror_open;
  // DATA from the client (side 0) moving on to the server (side 1).
  auto mirror = c.MakeStream(1, 1, row.mirror_window);
  mirror->SendHeaders(Request(), false);
  c.Next(1);
  const std::uint32_t id = row.connection ? 0 : 1;
  auto tracer = traffic_processing::TracerWithPrefix::Create(uvo::ref_ptr<uvo::ITracer>(c.tracer.get()),
                                                             uvo::types::string_t("Stream(1): [C=>P]"));
  const pl::IStreamSourceWindowManager& mirrored =
      row.connection ? static_cast<const pl::IStreamSourceWindowManager&>(*c.outputs[1]) : *mirror;
  pl::FlowControl fc(tracer.get(), id, *c.outputs[0], row.target, mirrored);
  const std::vector<std::uint8_t> bytes(1 << 20, 'x');

  for (std::size_t i = 0; i < row.events.size(); ++i) {
    const Event& e = row.events[i];
    SCOPED_TRACE("event " + std::to_string(i + 1));
    bool refused = false;
    try {
      switch (e.op) {
        case Ev::kConsume:
          fc.Consume(static_cast<std::uint32_t>(e.arg));
          break;
        case Ev::kPassed:
          fc.OnDataPassed();
          break;
        case Ev::kForward:
          mirror->WriteData(bytes.data(), bytes.data() + e.arg, false);
          break;
        case Ev::kMirrorUpdate:
          mirror->ApplyWindowDelta(static_cast<std::int32_t>(e.arg), false);
          fc.OnWindowGrown();
          break;
        case Ev::kSettings:
          mirror->ApplyWindowDelta(static_cast<std::int32_t>(e.arg), true);
          fc.AdjustTarget(static_cast<std::int32_t>(e.arg));
          break;
      }
    } catch (const StreamError& err) {
      refused = true;
      EXPECT_FALSE(row.connection);
      EXPECT_EQ(err.GetStreamId(), 1u);
      EXPECT_EQ(err.GetErrorCode(), hp::kFlowControlError);
      EXPECT_EQ(err.line(), 34);
      EXPECT_STREQ(err.file(), kFile);
    } catch (const ConnectionError& err) {
      refused = true;
      EXPECT_TRUE(row.connection);
      EXPECT_EQ(err.GetErrorCode(), hp::kFlowControlError);
      EXPECT_EQ(err.line(), 34);
    }
    EXPECT_EQ(refused, e.update == kError);
    EXPECT_EQ(fc.current(), e.current);

    std::int64_t granted = 0;
    for (const WireFrame& f : c.Next(0)) {
      ASSERT_EQ(f.type, hp::kWindowUpdateFrame);
      EXPECT_EQ(f.stream, id);
      ASSERT_EQ(f.payload.size(), 4u);
      const auto* p = reinterpret_cast<const std::uint8_t*>(f.payload.data());
      granted += (std::int64_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    }
    EXPECT_EQ(granted, e.update == kError ? 0 : e.update);
    // The window granted to the sender never exceeds the room toward the other peer, once
    // the sender's window is back above 0.
    if (granted > 0) {
      EXPECT_LE(fc.current(), mirrored.GetWindow());
    }
    c.Next(1);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FlowControlTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(FlowControl, TracesTheOpenWindowThroughItsPrefix) {
  Connection c;
  auto mirror = c.MakeStream(1, 1);
  auto tracer = traffic_processing::TracerWithPrefix::Create(uvo::ref_ptr<uvo::ITracer>(c.tracer.get()),
                                                             uvo::types::string_t("Stream(0): [P<=S]"));
  const std::size_t before = c.Traces().size();
  pl::FlowControl fc(tracer.get(), 0, *c.outputs[1], 65535, *c.outputs[0]);
  fc.Consume(32767);
  fc.Consume(0);
  const auto traces = c.Traces();
  EXPECT_EQ(std::vector<std::string>(traces.begin() + static_cast<std::ptrdiff_t>(before), traces.end()),
            (std::vector<std::string>{"Stream(0): [P<=S] window size is 65535", "Stream(0): [P<=S] window size is 32768"}));
}

}  // namespace
