// The connection and stream outputs driven step by step, as streams and sessions drive them,
// each step checked by the frames that went out (type, flags, stream, length), the stream's
// queue, the windows offered to the flow controls and the traces.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/traffic_processing/traffic_monitor/connection_controller_wrapper.h"
#include "outputs_test_util.h"

namespace {

using namespace h2out;
using traffic_processing::protocollers::http::ConnectionError;
using traffic_processing::protocollers::http::StreamError;

// Matched by content against what a caught exception's file() returns, so the text must equal the
// path the exception reports, which carries no extension here.
constexpr const char* kStreamFile =
    "component/traffic_processing/protocollers/http/pipeline/source/http2/stream_source_output";
constexpr const char* kConnectionFile =
    "component/traffic_processing/protocollers/http/pipeline/source/http2/source_output";
// Marks a number as not checked. It has to lie outside the real values, and those include 0 and
// negatives: a stream's room goes down to -34465 in the first row.
constexpr std::int64_t kAny = INT64_MIN;
constexpr std::int64_t kMax = 2147483647;

// RunStep maps these to calls on a stream output, the connection output or the dispatcher.
// kConnWindow and kAllow ignore the step's stream, and the `end` field matters only to kHeaders,
// kTrailers and kWrite.
enum class Op {
  kHeaders,     // a head (arg unused)
  kTrailers,    // a trailer section through SendHeaders
  kWrite,       // arg bytes
  kDelta,       // a WINDOW_UPDATE of arg for the stream (0 after a connection-level one)
  kSettings,    // SETTINGS_INITIAL_WINDOW_SIZE changed by arg
  kConnWindow,  // a WINDOW_UPDATE of arg on stream 0
  kReset,       // error code arg
  kMarkClosed,
  kDestroy,
  kTrySend,
  kAllow,  // the dispatcher lets every stream go
  kPriority,
  kPushPromise,  // on associated stream arg
};

// An expected frame. Type, flags and stream are compared exactly, length only when it is set.
// Length counts the payload without the 9-byte frame header.
struct F {
  std::uint32_t type;
  std::uint8_t flags;
  std::uint32_t stream;
  std::int64_t length = kAny;
};

// Leaving out the flags is itself a check: END_STREAM must then be absent, because flags are
// compared for equality.
F Data(std::uint32_t stream, std::int64_t length, std::uint8_t flags = 0) {
  return {hp::kDataFrame, flags, stream, length};
}
// The length stays unchecked, since the size of a header block depends on how it is compressed.
F Head(std::uint32_t stream, std::uint8_t flags) { return {hp::kHeadersFrame, flags, stream}; }
// The payload is the 4-byte error code. Only its size is compared, not the code that was passed to
// Reset.
F Rst(std::uint32_t stream) { return {hp::kRstStreamFrame, 0, stream, 4}; }

constexpr std::uint8_t kEnd = hp::kFlagEndStream;
constexpr std::uint8_t kEndHeaders = hp::kFlagEndHeaders;

// A null file means that no exception is expected. Otherwise `connection` chooses between
// ConnectionError and StreamError, and `stream` is compared only for the latter. The line is the
// source line the exception reports, so moving the throwing statement means updating the constants
// below.
struct Error {
  bool connection = false;
  std::uint32_t stream = 0;
  std::int32_t line = 0;
  const char* file = nullptr;
};

// Unlike the other fields, traces has no "not checked" default: leaving it out demands that the
// step emits none. For `sent`, -1 means not checked, 0 means the head was held or queued, and 1
// means it went out during the call.
struct Expect {
  std::vector<std::string> traces;  // exactly the level-700 traces of the step
  std::int64_t queued = kAny;       // the stream's queue
  std::int64_t room = kAny;         // the stream output's GetWindow
  std::int64_t conn_room = kAny;    // the connection output's GetWindow
  int sent = -1;                    // SendHeaders' answer
  Error error;                      // FLOW_CONTROL_ERROR expected, when a file is given
};

// An empty frames list is a check too: the step must send nothing.
struct Step {
  Op op;
  std::uint32_t stream = 0;
  std::int64_t arg = 0;
  bool end = false;
  std::vector<F> frames;
  Expect expect;
};

// The steps of a row share one connection and its streams, so windows and queues carry over from
// step to step and reordering steps changes the numbers after them.
struct Row {
  const char* name;
  std::uint32_t side;
  bool dispatch;  // whether the dispatcher lets first HEADERS go at the start
  std::vector<Step> steps;
};

// Side 0 is the client and side 1 the server. The same number indexes Connection::outputs.
std::string Tag(std::uint32_t side) { return side == 0 ? "[C<=P]" : "[P=>S]"; }
// Traces of the connection output and of a stream output toward side 0 and side 1.
std::string C0(std::int64_t w) { return Tag(0) + " window size is " + std::to_string(w); }
std::string C1(std::int64_t w) { return Tag(1) + " window size is " + std::to_string(w); }
std::string S0(std::uint32_t id, std::int64_t w) { return "Stream(" + std::to_string(id) + "): " + C0(w); }
std::string S1(std::uint32_t id, std::int64_t w) { return "Stream(" + std::to_string(id) + "): " + C1(w); }
// Expected only after a send that leaves bytes behind. A write that is queued whole, with no
// window open, leaves no such trace.
std::string Q0(std::uint32_t id, std::int64_t n) {
  return "Stream(" + std::to_string(id) + "): " + Tag(0) + " remaining data size is " + std::to_string(n);
}

// 65,535 bytes in frames of the default maximum size.
std::vector<F> Window65535(std::uint32_t stream) {
  // 3 * 16384 + 16383 = 65535, the default initial window. No frame carries END_STREAM, so this
  // fits only writes that leave bytes queued or do not end the stream.
  return {Data(stream, 16384), Data(stream, 16384), Data(stream, 16384), Data(stream, 16383)};
}

// A WINDOW_UPDATE that overflows one stream's window is an error of that stream alone, here stream
// 1.
const Error kStreamOverflow{false, 1, 187, kStreamFile};
// The same overflow caused by SETTINGS is a connection error, because the setting applies to the
// connection's streams as a whole. The 0 for the stream is not compared.
const Error kSettingsOverflow{true, 0, 189, kStreamFile};
const Error kConnectionOverflow{true, 0, 120, kConnectionFile};

// Each step names only what it checks; the rest keeps its "not checked" default.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const std::vector<Row> kRows = {
    {"StreamWindowQueuesTheRestUntilWindowUpdate", 0, true,
     {{Op::kConnWindow, 0, 100000, false, {}, {.traces = {C0(165535)}, .conn_room = 165535}},
      {Op::kHeaders, 1, 0, false, {Head(1, kEndHeaders)}, {.sent = 1}},
      {Op::kWrite, 1, 100000, true, Window65535(1),
       {.traces = {C0(100000), S0(1, 0), Q0(1, 34465)}, .queued = 34465, .room = -34465, .conn_room = 65535}},
      {Op::kDelta, 1, 40000, false, {Data(1, 16384), Data(1, 16384), Data(1, 1697, kEnd)},
       {.traces = {S0(1, 40000), C0(65535), S0(1, 5535)}, .queued = 0, .room = 5535, .conn_room = 65535}},
      {Op::kWrite, 1, 10, false, {}, {.queued = 0}}}},

    {"ConnectionWindowLimitsAndReopens", 0, true,
     {{Op::kHeaders, 1, 0, false, {Head(1, kEndHeaders)}},
      {Op::kWrite, 1, 100000, true, Window65535(1),
       {.traces = {C0(0), S0(1, 0), Q0(1, 34465)}, .queued = 34465, .conn_room = 0}},
      {Op::kConnWindow, 0, 1000, false, {}, {.traces = {C0(1000)}, .conn_room = 0}},
      {Op::kDelta, 1, 0, false, {}, {.queued = 34465}},
      {Op::kDelta, 1, 2000, false, {Data(1, 1000)},
       {.traces = {S0(1, 2000), C0(0), S0(1, 1000), Q0(1, 33465)}, .queued = 33465, .room = 1000 - 33465}}}},

    {"TrailersFollowTheLastQueuedByte", 0, true,
     {{Op::kConnWindow, 0, 100000, false, {}, {.traces = {C0(165535)}}},
      {Op::kHeaders, 1, 0, false, {Head(1, kEndHeaders)}},
      {Op::kWrite, 1, 70000, false, Window65535(1), {.traces = {C0(100000), S0(1, 0), Q0(1, 4465)}, .queued = 4465}},
      {Op::kTrailers, 1, 0, true, {}, {.queued = 4465, .sent = 0}},
      {Op::kDelta, 1, 10000, false, {Data(1, 4465), Head(1, kEnd | kEndHeaders)},
       {.traces = {S0(1, 10000), C0(95535), S0(1, 5535)}, .queued = 0}}}},

    {"HeldHeadersGoOutInStreamOrder", 1, false,
     {{Op::kHeaders, 3, 0, false, {}, {.sent = 0}},
      {Op::kHeaders, 5, 0, false, {}, {.sent = 0}},
      {Op::kWrite, 5, 10, true, {}, {.queued = 10, .room = 65525, .conn_room = 65525}},
      {Op::kWrite, 3, 0, true, {}, {.queued = 0}},
      {Op::kAllow},
      {Op::kTrySend, 3, 0, false, {Head(3, kEnd | kEndHeaders)}},
      {Op::kTrySend, 5, 0, false, {Head(5, kEndHeaders), Data(5, 10, kEnd)},
       {.traces = {C1(65525), S1(5, 65525)}, .queued = 0, .conn_room = 65525}},
      {Op::kTrySend, 5, 0, false, {}}}},

    // Only the first head can open a stream: a second one is its trailers, even when the
    // dispatcher would let a head go by then.
    {"SecondHeadWhileTheFirstIsHeldBecomesTrailers", 1, false,
     {{Op::kHeaders, 3, 0, false, {}, {.sent = 0}},
      {Op::kAllow},
      {Op::kTrailers, 3, 0, true, {}, {.sent = 0}},
      {Op::kTrySend, 3, 0, false, {Head(3, kEndHeaders), Head(3, kEnd | kEndHeaders)}}}},

    {"PriorityRidesOnHeldHeadersThenGoesAlone", 1, false,
     {{Op::kPriority, 3, 0, false, {}},
      {Op::kHeaders, 3, 0, false, {}, {.sent = 0}},
      {Op::kAllow},
      {Op::kTrySend, 3, 0, false, {Head(3, kEndHeaders | hp::kFlagPriority)}},
      {Op::kPriority, 3, 0, false, {{hp::kPriorityFrame, 0, 3, 5}}}}},

    // An empty DATA frame with END_STREAM uses no window (RFC 9113 section 6.9.1).
    {"EmptyEndOfStreamGoesAtWindowZero", 0, true,
     {{Op::kHeaders, 1, 0, false, {Head(1, kEndHeaders)}},
      {Op::kWrite, 1, 0, false, {Data(1, 0)}},
      {Op::kWrite, 1, 65535, false, Window65535(1), {.traces = {C0(0), S0(1, 0)}, .room = 0, .conn_room = 0}},
      {Op::kWrite, 1, 0, false, {}, {.queued = 0}},
      {Op::kWrite, 1, 0, true, {Data(1, 0, kEnd)}, {.queued = 0}},
      {Op::kWrite, 1, 5, false, {}, {.queued = 0, .conn_room = 0}}}},

    {"EmptyEndOfStreamGoesAtNegativeStreamWindow", 0, true,
     {{Op::kHeaders, 1, 0, false, {Head(1, kEndHeaders)}},
      {Op::kSettings, 1, -70000, false, {}, {.traces = {S0(1, -4465)}, .room = -4465}},
      {Op::kWrite, 1, 0, true, {Data(1, 0, kEnd)}}}},

    // RFC 9113 section 6.9.2: a SETTINGS change may take a window below 0; nothing goes out
    // until WINDOW_UPDATEs bring it above 0.
    {"NegativeWindowIsTrackedNotAnError", 0, true,
     {{Op::kHeaders, 1, 0, false, {Head(1, kEndHeaders)}},
      {Op::kWrite, 1, 1000, false, {Data(1, 1000)}, {.traces = {C0(64535), S0(1, 64535)}}},
      {Op::kSettings, 1, -64535, false, {}, {.traces = {S0(1, 0)}, .room = 0}},
      {Op::kWrite, 1, 10, false, {}, {.queued = 10, .room = -10, .conn_room = 64525}},
      {Op::kSettings, 1, -1, false, {}, {.traces = {S0(1, -1)}, .room = -11}},
      {Op::kDelta, 1, 1, false, {}, {.traces = {S0(1, 0)}, .queued = 10}},
      {Op::kDelta, 1, 1, false, {Data(1, 1)}, {.traces = {S0(1, 1), C0(64534), S0(1, 0), Q0(1, 9)}, .queued = 9}},
      {Op::kWrite, 1, 0, true, {}, {.queued = 9}},
      {Op::kSettings, 1, -100, false, {}, {.traces = {S0(1, -100)}}},
      {Op::kDelta, 1, 109, false, {Data(1, 9, kEnd)}, {.traces = {S0(1, 9), C0(64525), S0(1, 0)}, .queued = 0}}}},

    // RFC 9113 section 6.9.1: no window above 2^31-1.
    {"WindowsStopAtTwoToThe31MinusOne", 0, true,
     {{Op::kHeaders, 1, 0, false, {Head(1, kEndHeaders)}},
      {Op::kDelta, 1, kMax - 65535, false, {}, {.traces = {S0(1, kMax)}, .room = kMax}},
      {Op::kDelta, 1, 1, false, {}, {.room = kMax, .error = kStreamOverflow}},
      {Op::kSettings, 1, 1, false, {}, {.room = kMax, .error = kSettingsOverflow}},
      {Op::kSettings, 3, kMax - 65535, false, {}, {.traces = {S0(3, kMax)}, .room = kMax}},
      {Op::kConnWindow, 0, kMax - 65535, false, {}, {.traces = {C0(kMax)}, .conn_room = kMax}},
      {Op::kConnWindow, 0, 1, false, {}, {.conn_room = kMax, .error = kConnectionOverflow}}}},

    // A server never saw a stream whose HEADERS are still held: resetting it sends nothing.
    // Bytes that leave a queue unsent stop counting against the connection window at once.
    {"ResetOnceAndNeverOnAnIdleStream", 1, false,
     {{Op::kHeaders, 3, 0, false, {}, {.sent = 0}},
      {Op::kWrite, 3, 1000, false, {}, {.queued = 1000, .conn_room = 64535}},
      {Op::kReset, 3, 8, false, {}, {.queued = 0, .conn_room = 65535}},
      {Op::kReset, 3, 8, false, {}},
      {Op::kAllow},
      {Op::kHeaders, 5, 0, false, {Head(5, kEndHeaders)}, {.sent = 1}},
      {Op::kReset, 5, 8, false, {Rst(5)}},
      {Op::kReset, 5, 8, false, {}},
      {Op::kHeaders, 7, 0, false, {Head(7, kEndHeaders)}},
      {Op::kWrite, 7, 0, true, {Data(7, 0, kEnd)}},
      {Op::kReset, 7, 0, false, {Rst(7)}},
      {Op::kWrite, 9, 500, false, {}, {.queued = 500, .conn_room = 65035}},
      {Op::kMarkClosed, 9, 0, false, {}, {.queued = 0, .conn_room = 65535}},
      {Op::kWrite, 11, 300, false, {}, {.queued = 300, .conn_room = 65235}},
      {Op::kDestroy, 11, 0, false, {}, {.conn_room = 65535}}}},

    // The client opened its stream and knows it before any response frame; a promised
    // stream is known to the client only once its PUSH_PROMISE went out.
    {"ResetTowardTheInitiatorAlwaysGoes", 0, false,
     {{Op::kHeaders, 1, 0, false, {}, {.sent = 0}},
      {Op::kReset, 1, 2, false, {Rst(1)}},
      {Op::kReset, 2, 8, false, {}},
      {Op::kPushPromise, 4, 1, false, {{hp::kPushPromiseFrame, kEndHeaders, 1}}},
      {Op::kReset, 4, 8, false, {Rst(4)}}}},
};
#pragma GCC diagnostic pop

// GoogleTest finds this through Row's namespace and uses it to print the parameter; without it a
// failing row would be shown as raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class OutputsTable : public ::testing::TestWithParam<Row> {};

// Built once and shared by the tests as read-only data. It must stay longer than the largest range
// taken from it, now 100000 bytes. Since 7 is odd, the pattern repeats only every 256 bytes, so
// lost or swapped bytes show up in a comparison unless they shift it by a multiple of 256.
const std::vector<std::uint8_t>& Payload() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(200000);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
  }();
  return bytes;
}

// Performs one step and checks only direct return values. Exceptions are left to the caller, which
// compares them with the expected error.
void RunStep(Connection& c, std::map<std::uint32_t, std::unique_ptr<pl::StreamSourceOutput>>& streams,
         std::uint32_t side, const Step& step) {
  // Creates the output when a step first names its stream, so a row can start a stream with any
  // operation, such as a reset with no head before it. After kDestroy the same id would get a
  // fresh output.
  auto stream = [&]() -> pl::StreamSourceOutput& {
    auto& s = streams[step.stream];
    if (!s) s = c.MakeStream(step.stream, side);
    return *s;
  };
  const std::uint8_t* data = Payload().data();
  switch (step.op) {
    case Op::kHeaders: {
      // Toward the client a head is a response, toward the server a request.
      const bool sent = stream().SendHeaders(side == 0 ? Response() : Request(), step.end);
      if (step.expect.sent >= 0) {
        EXPECT_EQ(sent, step.expect.sent == 1);
      }
      break;
    }
    case Op::kTrailers: {
      const bool sent =
          stream().SendHeaders(pl::Http2HeaderBlock::Trailers(FieldList({{"grpc-status", "0"}})), step.end);
      if (step.expect.sent >= 0) {
        EXPECT_EQ(sent, step.expect.sent == 1);
      }
      break;
    }
    case Op::kWrite:
      // Each write starts at the beginning of the payload, as the table checks sizes and not
      // contents. With arg 0 the range is empty, which is how a bare END_STREAM is written.
      stream().WriteData(data, data + step.arg, step.end);
      break;
    case Op::kDelta:
      // The flag tells the output where the change came from. An overflow raises a stream error
      // with false and a connection error with true.
      stream().ApplyWindowDelta(static_cast<std::int32_t>(step.arg), false);
      break;
    case Op::kSettings:
      stream().ApplyWindowDelta(static_cast<std::int32_t>(step.arg), true);
      break;
    case Op::kConnWindow:
      // This alone sends nothing that streams have queued; a row follows it with kDelta, with arg
      // 0 if the stream's own window did not change, to make the stream try again.
      c.outputs[side]->IncreaseWindow(static_cast<std::uint32_t>(step.arg));
      break;
    case Op::kReset:
      stream().Reset(static_cast<std::uint32_t>(step.arg));
      break;
    case Op::kMarkClosed:
      stream().MarkClosed();
      break;
    case Op::kDestroy:
      // Destroying the output must give its unsent bytes back to the connection: with 300 queued,
      // the connection's room goes from 65235 to 65535.
      streams.erase(step.stream);
      break;
    case Op::kTrySend:
      // The answer is true even when nothing is pending, as the second kTrySend on stream 5 shows:
      // it expects no frames.
      EXPECT_TRUE(stream().TrySendPending());
      break;
    case Op::kAllow:
      // Only changes what the dispatcher will answer. Held heads stay held until a kTrySend step
      // asks again.
      c.dispatcher.allow_all = true;
      break;
    case Op::kPriority:
      // A PRIORITY payload is 4 bytes of dependency, with the exclusive flag in the top bit, and 1
      // byte of weight, hence the length 5 in the table.
      stream().SetPriority({0x80000001u, 15});
      break;
    case Op::kPushPromise:
      // Called on the promised stream's output, while the frame travels on the associated stream:
      // a step for stream 4 with arg 1 expects a frame on stream 1. The promise carries request
      // fields although it goes to the client.
      stream().SendPushPromise(static_cast<std::uint32_t>(step.arg), Request());
      break;
  }
}

// Runs a row step by step. Frames, traces and windows are checked after an expected error as well,
// so a refused increase must leave the window as it was.
TEST_P(OutputsTable, Steps) {
  const Row& row = GetParam();
  Connection c;
  c.dispatcher.allow_all = row.dispatch;
  // Declared after the connection so that it is destroyed first: a stream output that goes away
  // still updates the connection output's count of queued bytes.
  std::map<std::uint32_t, std::unique_ptr<pl::StreamSourceOutput>> streams;
  // Traces emitted while the connection was set up do not count toward the first step.
  std::size_t traces_seen = c.Traces().size();
  for (std::size_t i = 0; i < row.steps.size(); ++i) {
    const Step& step = row.steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const Error& want = step.expect.error;
    try {
      RunStep(c, streams, row.side, step);
      // Reached only if nothing was thrown, so it fails when the step names an error. An
      // unexpected exception fails in the handlers below, where the null file does not match.
      EXPECT_EQ(want.file, nullptr) << "nothing thrown";
    } catch (const StreamError& e) {
      EXPECT_FALSE(want.connection);
      EXPECT_EQ(e.GetStreamId(), want.stream);
      EXPECT_EQ(e.GetErrorCode(), hp::kFlowControlError);
      EXPECT_EQ(e.line(), want.line);
      EXPECT_STREQ(e.file(), want.file);
    } catch (const ConnectionError& e) {
      EXPECT_TRUE(want.connection);
      EXPECT_EQ(e.GetErrorCode(), hp::kFlowControlError);
      EXPECT_EQ(e.line(), want.line);
      EXPECT_STREQ(e.file(), want.file);
    }

    const std::vector<WireFrame> frames = c.Next(row.side);
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(frames.size(), step.frames.size());
    for (std::size_t f = 0; f < frames.size(); ++f) {
      SCOPED_TRACE("frame " + std::to_string(f + 1));
      EXPECT_EQ(frames[f].type, step.frames[f].type);
      EXPECT_EQ(frames[f].flags, step.frames[f].flags);
      EXPECT_EQ(frames[f].stream, step.frames[f].stream);
      if (step.frames[f].length != kAny) {
        EXPECT_EQ(static_cast<std::int64_t>(frames[f].payload.size()), step.frames[f].length);
      }
    }
    EXPECT_TRUE(c.Next(1 - row.side).empty()) << "a frame toward the other peer";

    const std::vector<std::string> traces = c.Traces();
    // Compares only the tail added by this step, since Traces() returns the whole list so far.
    EXPECT_EQ(std::vector<std::string>(traces.begin() + static_cast<std::ptrdiff_t>(traces_seen), traces.end()),
              step.expect.traces);
    traces_seen = traces.size();

    // Uses find, not operator[], so that looking at a stream does not add an entry for it. Steps
    // on stream 0 and destroyed streams have no output, and their stream checks are skipped.
    auto found = streams.find(step.stream);
    if (found != streams.end() && found->second) {
      if (step.expect.queued != kAny) {
        EXPECT_EQ(static_cast<std::int64_t>(found->second->queued()), step.expect.queued);
      }
      if (step.expect.room != kAny) {
        // Room is the stream's window minus its queue and may be negative: after 100000 bytes meet
        // a window of 65535, the window is 0, 34465 bytes wait and the room is -34465.
        EXPECT_EQ(found->second->GetWindow(), step.expect.room);
      }
    }
    if (step.expect.conn_room != kAny) {
      // Bytes queued on streams count against the connection's room before they are sent: 10 held
      // bytes turn 65535 into 65525. Unlike a stream's room it stops at 0, so a window of 1000
      // with 34465 bytes queued gives 0.
      EXPECT_EQ(c.outputs[row.side]->GetWindow(), step.expect.conn_room);
    }
  }
  c.ExpectDumpedBeforeSend();
}

// Row names become test names, so they must be unique and contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, OutputsTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The bytes of DATA frames are the bytes written, in order, across the queue.
TEST(StreamSourceOutput, QueuedBytesGoOutInOrder) {
  Connection c;
  auto stream = c.MakeStream(1, 0, 1000);
  stream->SendHeaders(Response(), false);
  const std::uint8_t* data = Payload().data();
  stream->WriteData(data, data + 3000, false);
  // The end flag comes with the second write while earlier bytes may still be queued, so it has to
  // wait for the very last DATA frame.
  stream->WriteData(data + 3000, data + 5000, true);
  // 40 grants of 137 add 5480 bytes, more than the 5000 written, so the stream can finish within
  // the bound. The bound keeps the loop from running forever if the stream never closes.
  for (int i = 0; i < 40 && !stream->IsClosed(); ++i) stream->ApplyWindowDelta(137, false);
  std::string body;
  bool ended = false;
  for (const WireFrame& f : c.Next(0)) {
    if (f.type != hp::kDataFrame) continue;
    // Fails if another DATA frame follows the one that carried END_STREAM.
    EXPECT_FALSE(ended);
    body += f.payload;
    ended = (f.flags & kEnd) != 0;
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(body, std::string(data, data + 5000));
  // The connection output keeps its own count of queued bytes, which must return to 0 along with
  // the stream's queue.
  EXPECT_EQ(c.outputs[0]->queued(), 0u);
}

TEST(NullSourceOutput, HeadersAreAConnectionErrorEverythingElseVanishes) {
  pl::NullSourceOutput out;
  EXPECT_EQ(out.GetWindow(), 65535);
  try {
    // Headers cannot be dropped silently like the rest, so the call has to throw; the next line is
    // reached only if it did not.
    out.SendHeaders(1, {}, Request(), true);
    ADD_FAILURE() << "nothing thrown";
  } catch (const ConnectionError& e) {
    EXPECT_EQ(e.GetErrorCode(), hp::kInternalError);
    EXPECT_EQ(e.line(), 184);
    EXPECT_STREQ(e.file(), kConnectionFile);
  }
  // DATA toward the server counts as sent whole, so that no stream output keeps it queued.
  const std::uint8_t* data = Payload().data();
  // SendData takes the range by reference and moves its begin past what it accepted. 100000 bytes
  // is more than the 65535 window, yet the whole range must be consumed.
  traffic_processing::traffic_monitor::DataRange range{data, data + 100000};
  EXPECT_EQ(out.SendData(1, range, true), 0);
  EXPECT_EQ(range.begin, range.end);
  EXPECT_EQ(out.SendRstStream(1, 8), 0);
  EXPECT_EQ(out.SendGoAway(1, 0), 0);
  EXPECT_EQ(out.SendPing(false, 1), 0);
  EXPECT_EQ(out.SendSettings({}), 0);
  out.IncreaseWindow(1000);
  // Still the initial value: the increase above has no effect on this output.
  EXPECT_EQ(out.GetSendWindow(), 65535u);
}

// The connection-level frames: each built, dumped, then sent toward its peer, in order.
TEST(SourceOutput, ConnectionFramesAreDumpedThenSent) {
  Connection c;
  pl::SourceOutput& out = *c.outputs[1];
  // Each setting takes 6 bytes on the wire, 2 of identifier and 4 of value, so two of them give
  // the payload length 12 expected below.
  out.SendSettings({{hp::kSettingsInitialWindowSize, 0, 1000}, {hp::kSettingsMaxFrameSize, 0, 20000}});
  out.SendSettingsAck();
  out.SendPing(true, 0x0102030405060708u);
  out.SendWindowUpdate(0, 5000);
  out.SendGoAway(7, hp::kEnhanceYourCalm);
  const std::uint8_t origin[] = {'a', 'b'};
  const std::uint8_t value[] = {'h', '2', '=', '"', ':', '4', '4', '3', '"'};
  // The payload is a 2-byte origin length, 2 bytes of origin and 9 bytes of value, 13 in all.
  out.SendAltSvc(0, {origin, 2}, {value, 9});
  hp::Frame received;
  // A complete frame: 3 bytes of length (3), the type 0xEE, the flags 0x5, 4 bytes of stream id
  // (9), then the payload. HTTP/2 does not define this type, so forwarding must keep the header
  // and payload as they are.
  const std::uint8_t raw[] = {0, 0, 3, 0xEE, 0x5, 0, 0, 0, 9, 'x', 'y', 'z'};
  received.buffer.Append(raw, raw + sizeof raw);
  out.ForwardFrame(received);
  out.Flush();

  const std::vector<WireFrame> frames = c.Next(1);
  const std::vector<F> want = {{hp::kSettingsFrame, 0, 0, 12}, {hp::kSettingsFrame, hp::kFlagAck, 0, 0},
                               {hp::kPingFrame, hp::kFlagAck, 0, 8}, {hp::kWindowUpdateFrame, 0, 0, 4},
                               {hp::kGoAwayFrame, 0, 0, 8},      {hp::kAltSvcFrame, 0, 0, 13},
                               {0xEE, 0x5, 9, 3}};
  ASSERT_EQ(frames.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(frames[i].type, want[i].type);
    EXPECT_EQ(frames[i].flags, want[i].flags);
    EXPECT_EQ(frames[i].stream, want[i].stream);
    EXPECT_EQ(static_cast<std::int64_t>(frames[i].payload.size()), want[i].length);
  }
  EXPECT_EQ(frames.back().payload, "xyz");
  EXPECT_TRUE(c.Next(0).empty());
  const auto ops = c.controller->ops();
  ASSERT_FALSE(ops.empty());
  // Flush must come after the sends, so it is the last operation the controller recorded.
  EXPECT_EQ(ops.back(), testhost::ControllerOp::Flush);
  // The flush of the output toward side 1 is recorded with direction 0, so this number is not the
  // output's side.
  EXPECT_EQ(c.controller->calls().back().direction, 0u);
  c.ExpectDumpedBeforeSend();
}

// A failing controller ends the connection through its own exception, with the wrapper's
// lines: 25 for a send, 77 for a flush.
TEST(SourceOutput, FailingControllerRaisesItsException) {
  Connection c;
  auto stream = c.MakeStream(1, 0);
  stream->SendHeaders(Response(), false);
  // Set after the head went out, so that WriteData is the first call to meet the failure. The two
  // operations get different results, which shows which one raised each exception.
  c.controller->SetResult(testhost::ControllerOp::SendData, uvo::eOutOfMemory);
  c.controller->SetResult(testhost::ControllerOp::Flush, uvo::eAccessDenied);
  const std::uint8_t data[10] = {};
  try {
    // The head is out and the windows are open, so the bytes go to the controller within this
    // call, and its exception passes up through both outputs to the caller.
    stream->WriteData(data, data + 10, true);
    ADD_FAILURE() << "nothing thrown";
  } catch (const traffic_processing::traffic_monitor::ConnectionControllerException& e) {
    EXPECT_EQ(e.result(), uvo::eOutOfMemory);
    EXPECT_EQ(e.line(), 25);
  }
  try {
    // The earlier failure does not stop the stream output from passing a flush on to the
    // controller, which then reports its own result.
    stream->Flush();
    ADD_FAILURE() << "nothing thrown";
  } catch (const traffic_processing::traffic_monitor::ConnectionControllerException& e) {
    EXPECT_EQ(e.result(), uvo::eAccessDenied);
    EXPECT_EQ(e.line(), 77);
  }
}

}  // namespace
