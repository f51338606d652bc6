// Streams, the stream manager and the header-block processors, driven through the processor
// with fake sessions: priorities, split blocks, stream-id order, tunnels, resets, asynchronous
// answers, GOAWAY's last stream id, and what nothing may ever leak.
#include <gtest/gtest.h>

#include <numeric>

#include "tests/http2_processor/processor_test_util.h"

namespace h2p {
namespace {

namespace tm = traffic_processing::traffic_monitor;

std::size_t DataBytes(const std::vector<WireFrame>& frames, std::uint32_t stream, bool* ended = nullptr) {
  std::size_t n = 0;
  for (const WireFrame& f : frames) {
    if (f.type != hp::kDataFrame || f.stream != stream) continue;
    n += f.payload.size();
    if (ended && f.end_stream()) *ended = true;
  }
  return n;
}

const std::string kPriority = std::string("\x80\x00\x00\x03", 4) + "\x0f";  // exclusive on 3, weight 16

TEST(Http2Streams, PriorityGoesWithTheHeadersAndThenAsPriorityFrames) {
  Harness h;
  h.Open();
  h.Request(3, Get(), false);
  ASSERT_EQ(h.Client(h.client_writer.Headers(5, Get("/p"), true, kPriority)), 0);
  auto frames = h.ToServer();
  ASSERT_EQ(Describe(frames), "H5+");
  EXPECT_TRUE(frames[0].flags & hp::kFlagPriority);
  EXPECT_EQ(frames[0].payload.substr(0, 5), kPriority);
  EXPECT_EQ(frames[0].fields, Get("/p"));
  // Later PRIORITY frames of a dispatched stream, both ways, and of a stream the module does
  // not carry.
  ASSERT_EQ(h.Client(Writer::Priority(5, 3, 7) + Writer::Priority(11, 0, 1)), 0);
  frames = h.ToServer();
  ASSERT_EQ(Describe(frames), "PR5 PR11");
  EXPECT_EQ(frames[0].payload, U32(3) + "\x07");
  ASSERT_EQ(h.Server(Writer::Priority(9, 0, 9)), 0);
  EXPECT_EQ(Describe(h.ToClient()), "PR9");
  // A stream that depends on itself is a stream error PROTOCOL_ERROR (RFC 9113 section 5.3.1).
  ASSERT_EQ(h.Client(Writer::Priority(3, 3, 1)), 0);
  EXPECT_EQ(Describe(h.ToClient()), "R3:1");
  EXPECT_EQ(Describe(h.ToServer()), "R3:1");
  ASSERT_EQ(h.Client(h.client_writer.Headers(7, Get(), true, U32(7) + "\x01")), 0);
  EXPECT_EQ(Describe(h.ToClient()), "R7:1");
  EXPECT_EQ(Describe(h.ToServer()), "");
}

TEST(Http2Streams, SplitHeaderBlocksAreDecodedOnceWhole) {
  Harness h;
  h.Open();
  const std::string block = h.client_writer.Block(Post("/split"));
  ASSERT_GE(block.size(), 3u);
  ASSERT_EQ(h.Client(Writer::Frame(hp::kHeadersFrame, hp::kFlagEndStream | hp::kFlagPriority, 1,
                                   kPriority + block.substr(0, 1)) +
                     Writer::Frame(hp::kContinuationFrame, 0, 1, block.substr(1, 1))),
            0);
  EXPECT_TRUE(h.sessions.created.empty());
  ASSERT_EQ(h.Client(Writer::Frame(hp::kContinuationFrame, hp::kFlagEndHeaders, 1, block.substr(2))), 0);
  EXPECT_EQ(h.sessions.created, std::vector<std::string>{"c1"});
  auto frames = h.ToServer();
  ASSERT_EQ(Describe(frames), "H1+");  // END_STREAM and the priority from the first frame
  EXPECT_EQ(frames[0].payload.substr(0, 5), kPriority);
  EXPECT_EQ(frames[0].fields, Post("/split"));

  // A PUSH_PROMISE split over two frames, continued on the associated stream.
  h.Request(3, Get("/page"), true);
  const std::string promise = h.server_writer.Block(Get("/style.css"));
  ASSERT_EQ(h.Server(Writer::Frame(hp::kPushPromiseFrame, 0, 3, U32(2) + promise.substr(0, 2))), 0);
  EXPECT_EQ(h.sessions.created.size(), 2u);
  ASSERT_EQ(h.Server(Writer::Frame(hp::kContinuationFrame, hp::kFlagEndHeaders, 3, promise.substr(2))), 0);
  EXPECT_EQ(h.sessions.created.back(), "p2");
  frames = h.ToClient();
  ASSERT_EQ(Describe(frames), "PP3:2");
  EXPECT_EQ(frames[0].fields, Get("/style.css"));
  // The promised stream's response reaches the client; nothing goes to the server on it.
  ASSERT_EQ(h.Server(h.server_writer.Headers(2, Status(), false) + Writer::Data(2, "css", true)), 0);
  EXPECT_EQ(Describe(h.ToClient()), "H2 D2:3+");
  EXPECT_EQ(h.manager().stream_count(1), 0u);
}

TEST(Http2Streams, NewStreamsReachThePeerInIdOrder) {
  Harness h;
  h.Open();
  h.sessions.Script(1, Holding());
  EXPECT_EQ(Describe(h.Request(1, Get("/one"), true)), "");
  EXPECT_EQ(Describe(h.Request(3, Get("/three"), true)), "");
  h.sessions.Live(1)->Release();
  const auto frames = h.ToServer();
  ASSERT_EQ(Describe(frames), "H1+ H3+");
  EXPECT_EQ(frames[1].fields, Get("/three"));
  // Resume flushed what it sent.
  EXPECT_EQ(h.TakeFlushes(), std::vector<std::uint32_t>{tm::kToServer});
}

TEST(Http2Streams, NothingReachesTheClientBeforeTheServersSettings) {
  Harness h;
  h.sessions.Script(3, Answering("body"));
  ASSERT_EQ(h.Client(kPreface + Writer::Settings() + h.client_writer.Headers(3, Get(), true) +
                     Writer::Data(1, "x")),
            0);
  h.processor().Ping();
  // The answer, the reset of stream 1 (closed: below the highest id) and the PING wait.
  EXPECT_EQ(Describe(h.ToClient()), "");
  ASSERT_EQ(h.Server(Writer::Settings({{3, 100}})), 0);
  EXPECT_EQ(Describe(h.ToClient()), "S R1:5 P H3 D3:4+");
  // GOAWAY is not held.
  Harness g;
  ASSERT_EQ(g.Client(kPreface + Writer::SettingsAck()), hp::Http2ErrorResult(hp::kProtocolError));
  EXPECT_EQ(Describe(g.ToClient()), "G0:1");
}

TEST(Http2Streams, ConnectAnsweredWith200BecomesATunnelOnTheSameStream) {
  Harness h;
  h.Open();
  SessionScript tunnel;
  tunnel.tunnel_on_200 = true;
  h.sessions.Script(1, tunnel);
  const Fields connect = {{":method", "CONNECT"}, {":authority", "example.com:443"}};
  EXPECT_EQ(Describe(h.Request(1, connect, false)), "H1");
  pl::Stream* stream = h.manager().Find(1);
  ASSERT_EQ(h.Server(h.server_writer.Headers(1, Status(), false)), 0);
  EXPECT_EQ(Describe(h.ToClient()), "H1");
  EXPECT_EQ(h.sessions.created, (std::vector<std::string>{"c1", "t1"}));
  EXPECT_EQ(h.manager().Find(1), stream);
  // The replaced session went once the call returned.
  EXPECT_EQ(h.sessions.destroyed, std::vector<std::uint32_t>{1});
  ASSERT_EQ(h.Client(Writer::Data(1, "tls hello")), 0);
  EXPECT_EQ(Describe(h.ToServer()), "D1:9");
  ASSERT_EQ(h.Server(Writer::Data(1, "tls answer", true)), 0);
  ASSERT_EQ(h.Client(Writer::Data(1, "", true)), 0);
  EXPECT_EQ(Describe(h.ToClient()), "D1:10+");
  EXPECT_EQ(h.manager().stream_count(0), 0u);
}

TEST(Http2Streams, StreamLifeIsTraced) {
  Harness h;
  h.Open();
  h.Request(1, Get(), true);
  ASSERT_EQ(h.Server(h.server_writer.Headers(1, Status(), true)), 0);
  const auto traces = h.Traces(uvo::kTraceInfo);
  EXPECT_NE(std::find(traces.begin(), traces.end(), "Stream(1): Created"), traces.end());
  EXPECT_NE(std::find(traces.begin(), traces.end(), "Stream(1): Deleted"), traces.end());
  EXPECT_NE(std::find(traces.begin(), traces.end(), "Stream(1): [C=>P] window size is 65535"), traces.end());
}

// The stream's tracer keeps its prefix in front of lines that outgrow the first record, for the
// highest stream id as well.
TEST(Http2Streams, StreamTracerPrefixesLongLines) {
  Harness h;
  h.Open();
  const std::string line(3 * uvo::trace::kInitialRecordSize, 'x');
  for (const std::uint32_t id : {1u, 2147483647u}) {
    SessionScript script;
    script.on_create = [&line](uvo::ITracer* tracer) {
      uvo::trace::write(tracer, uvo::kTraceInfo, std::string_view(line));
    };
    h.sessions.Script(id, script);
    h.Request(id, Get(), true);
    const auto traces = h.Traces(uvo::kTraceInfo);
    const std::string prefix = "Stream(" + std::to_string(id) + "): ";
    EXPECT_NE(std::find(traces.begin(), traces.end(), prefix + line), traces.end()) << id;
    EXPECT_NE(std::find(traces.begin(), traces.end(), prefix + "[C=>P] window size is 65535"), traces.end()) << id;
  }
}

// Fault 4: one RST_STREAM for each peer that knows the stream, never one in answer.
TEST(Http2Streams, ResetsGoOnlyWhereTheStreamIsKnownAndOnlyOnce) {
  struct Row {
    const char* name;
    SessionScript script;
    std::function<std::string(Writer&)> trigger;  // from the client unless `from_server`
    bool from_server;
    const char* to_client;
    const char* to_server;
  };
  SessionScript failing;
  failing.fail_data_after = 0;
  const Row rows[] = {
      {"client RST after the request went out", {}, [](Writer&) { return Writer::RstStream(1, 8); }, false, "", "R1:8"},
      {"client RST while the head is held", Holding(), [](Writer&) { return Writer::RstStream(1, 8); }, false, "", ""},
      {"server RST", {}, [](Writer&) { return Writer::RstStream(1, 2); }, true, "R1:2", ""},
      {"stream error in a client frame", failing, [](Writer&) { return Writer::Data(1, "x"); }, false, "R1:1",
       "R1:1"},
      {"stream error before the request went out", Holding(),
       [](Writer&) { return Writer::Priority(1, 1, 1); }, false, "R1:1", ""},
      {"creation fails", [] {
         SessionScript s;
         s.throw_on_create = true;
         return s;
       }(),
       nullptr, false, "R1:1", ""},
      {"blocked at creation", Blocking(), nullptr, false, "R1:0", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    h.Open();
    h.sessions.Script(1, row.script);
    h.Request(1, Post(), false);
    if (row.trigger) {
      const std::string bytes = row.trigger(row.from_server ? h.server_writer : h.client_writer);
      ASSERT_EQ(row.from_server ? h.Server(bytes) : h.Client(bytes), 0);
    }
    EXPECT_EQ(Describe(h.ToClient()), row.to_client);
    EXPECT_EQ(Describe(h.ToServer()), row.to_server);
    // Removed at once, remembered, and its late frames draw nothing.
    EXPECT_EQ(h.manager().stream_count(0), 0u);
    EXPECT_NE(h.manager().closed().Find(1), nullptr);
    EXPECT_EQ(h.sessions.live_count(), 0u);
    if (!row.from_server) {
      ASSERT_EQ(h.Client(Writer::WindowUpdate(1, 5) + Writer::RstStream(1, 8) + Writer::Priority(1, 0, 1)), 0);
      EXPECT_EQ(Describe(h.ToClient()), "");
      EXPECT_EQ(Describe(h.ToServer()), "");
    }
  }
}

// RFC 9113 section 5.1: after its END_STREAM a peer's DATA or HEADERS on the stream are a
// stream error STREAM_CLOSED, whatever the session would make of them.
TEST(Http2Streams, APeerThatEndedItsSideMaySendNoMore) {
  struct Row {
    const char* name;
    bool request_ended;
    bool response_ended;
    std::uint32_t from;
    std::function<std::string(Writer&)> frame;
  };
  const Row rows[] = {
      {"client DATA after END_STREAM", true, false, kClient, [](Writer&) { return Writer::Data(1, "x"); }},
      {"client HEADERS after END_STREAM", true, false, kClient,
       [](Writer& w) { return w.Headers(1, {{"x-trailer", "1"}}, true); }},
      {"server DATA after END_STREAM", false, true, kServer, [](Writer&) { return Writer::Data(1, "x", true); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    h.Open();
    h.Request(1, Post(), row.request_ended);
    if (row.response_ended) {
      ASSERT_EQ(h.Server(h.server_writer.Headers(1, Status(), true)), 0);
    }
    h.ToClient();
    Writer& writer = row.from == kClient ? h.client_writer : h.server_writer;
    const std::string bytes = row.frame(writer);
    ASSERT_EQ(row.from == kClient ? h.Client(bytes) : h.Server(bytes), 0);
    EXPECT_EQ(Describe(h.ToClient()), "R1:5");
    EXPECT_EQ(Describe(h.ToServer()), "R1:5");
    EXPECT_EQ(h.manager().stream_count(0), 0u);
  }
}

TEST(Http2Streams, NoResetOrBlockedStreamLingersTowardTheLimit) {
  Harness h;
  h.Open();
  h.sessions.SetDefault(Blocking());
  std::string all;
  for (std::uint32_t id = 1; id <= 2 * 3000; id += 2) all += h.client_writer.Headers(id, Get(), true);
  ASSERT_EQ(h.Client(all), 0);
  const auto frames = h.ToClient();
  ASSERT_EQ(frames.size(), 3000u);
  for (const WireFrame& f : frames) EXPECT_EQ(Describe(f), "R" + std::to_string(f.stream) + ":0");
  EXPECT_EQ(h.manager().stream_count(0), 0u);
  EXPECT_EQ(h.manager().closed().size(), pl::StreamManager::kMaxClosedIds);
  EXPECT_EQ(Describe(h.ToServer()), "");
}

TEST(Http2Streams, The2001stConcurrentStreamIsRefused) {
  Harness h;
  h.Open();
  h.sessions.SetDefault(Holding());
  std::string all;
  for (std::uint32_t id = 1; id <= 4001; id += 2) all += h.client_writer.Headers(id, Get(), true);
  ASSERT_EQ(h.Client(all), 0);
  EXPECT_EQ(h.manager().stream_count(0), pl::StreamManager::kMaxStreams);
  EXPECT_EQ(Describe(h.ToClient()), "R4001:7");
  EXPECT_NE(h.manager().closed().Find(4001), nullptr);
  // The refused id counts as opened: HEADERS on it again are late frames, ignored.
  ASSERT_EQ(h.Client(h.client_writer.Headers(4001, Get(), true)), 0);
  EXPECT_EQ(Describe(h.ToClient()), "");
  // One stream ends: the next new one is taken.
  h.sessions.Live(1)->Release();
  ASSERT_EQ(h.Server(h.server_writer.Headers(1, Status(), true)), 0);
  ASSERT_EQ(h.Client(h.client_writer.Headers(4003, Get(), true)), 0);
  EXPECT_EQ(Describe(h.ToClient()), "H1+");
  EXPECT_EQ(h.manager().stream_count(0), pl::StreamManager::kMaxStreams);
}

// Fault 5.
TEST(Http2Streams, ClientResetEndsAStreamThatAwaitsAnAnswer) {
  Harness h;
  h.Open();
  h.sessions.Script(1, Awaiting("late"));
  EXPECT_EQ(Describe(h.Request(1, Get(), true)), "");
  FakeSession* session = h.sessions.Live(1);
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(h.Client(Writer::RstStream(1, hp::kCancel)), 0);
  EXPECT_EQ(h.manager().stream_count(0), 0u);
  EXPECT_EQ(h.sessions.live_count(), 0u);
  EXPECT_EQ(Describe(h.ToClient()), "");
  EXPECT_EQ(Describe(h.ToServer()), "");
  // A late answer reaches nothing, and its sender hears so.
  EXPECT_EQ(h.processor().Send(1, nullptr), uvo::eInvalidState);
  EXPECT_EQ(Describe(h.ToClient()), "");
}

// An asynchronous answer that fails resets its stream, and the sender gets the failure's code.
TEST(Http2Streams, AFailedAsynchronousAnswerIsReportedToItsSender) {
  Harness h;
  h.Open();
  SessionScript failing = Awaiting("late");
  failing.fail_async = true;
  h.sessions.Script(1, failing);
  h.Request(1, Get(), true);
  EXPECT_EQ(h.processor().Send(1, nullptr), hp::Http2ErrorResult(hp::kInternalError));
  EXPECT_EQ(Describe(h.ToClient()), "R1:2");
  EXPECT_EQ(h.manager().stream_count(0), 0u);
  EXPECT_FALSE(h.processor().failed());
}

// Fault 6: an asynchronous answer larger than the windows goes out whole once they open.
TEST(Http2Streams, AsynchronousAnswerLargerThanTheWindowArrivesWhole) {
  Harness h;
  h.Open();
  const std::string body(100000, 'a');
  h.sessions.Script(1, Awaiting(body));
  h.Request(1, Get(), true);
  ASSERT_EQ(h.processor().Send(1, nullptr), 0);
  auto frames = h.ToClient();
  EXPECT_EQ(DataBytes(frames, 1), 65535u);
  EXPECT_EQ(h.TakeFlushes(), std::vector<std::uint32_t>{tm::kToClient});
  // Still there, with the rest queued.
  ASSERT_NE(h.manager().Find(1), nullptr);
  EXPECT_EQ(h.manager().Find(1)->output(0).queued(), 100000u - 65535u);
  ASSERT_EQ(h.Client(Writer::WindowUpdate(0, 40000) + Writer::WindowUpdate(1, 40000)), 0);
  bool ended = false;
  frames = h.ToClient();
  EXPECT_EQ(DataBytes(frames, 1, &ended), 100000u - 65535u);
  EXPECT_TRUE(ended);
  EXPECT_EQ(h.manager().stream_count(0), 0u);
  EXPECT_EQ(h.sessions.live_count(), 0u);
}

// Fault 6: a stream is never destroyed under a call from its own session.
TEST(Http2Streams, AStreamEndedFromInsideItsSessionGoesAfterTheCall) {
  Harness h;
  h.Open();
  SessionScript script;
  bool alive_inside = false;
  script.on_data = [&](std::uint32_t) {
    FakeSession* self = h.sessions.Live(1);
    self->Block();
    h.processor().Resume(1);
    // Reset and out of the tables, but not destroyed.
    alive_inside = h.sessions.Live(1) == self && h.manager().Find(1) == nullptr;
  };
  h.sessions.Script(1, script);
  h.Request(1, Post(), false);
  ASSERT_EQ(h.Client(Writer::Data(1, "x")), 0);
  EXPECT_TRUE(alive_inside);
  EXPECT_EQ(h.sessions.live_count(), 0u);
  EXPECT_EQ(Describe(h.ToClient()), "R1:0");
  EXPECT_EQ(Describe(h.ToServer()), "D1:1 R1:0");
}

// Fault 3: what the stream handling throws never keeps the connection window.
TEST(Http2Streams, ConnectionWindowReopensWhateverTheStreamDid) {
  // A session that fails on the third DATA frame: the window is still granted.
  Harness h;
  h.Open();
  SessionScript failing;
  failing.fail_data_after = 2;
  h.sessions.Script(1, failing);
  h.Request(1, Post(), false);
  const std::string frame = Writer::Data(1, std::string(16384, 'u'));
  ASSERT_EQ(h.Client(frame + frame + frame), 0);
  EXPECT_EQ(Describe(h.ToClient()), "W0:16384 R1:1");

  // Bytes queued behind a held stream (stream-id order), dropped with their stream, give the
  // client its connection window back.
  Harness q;
  q.Open();
  q.sessions.Script(1, Holding());
  q.Request(1, Post(), false);
  q.Request(3, Post(), false);
  ASSERT_EQ(q.Client(Writer::Data(3, std::string(16384, 'u')) + Writer::Data(3, std::string(16384, 'u')) +
                     Writer::Data(3, std::string(16384, 'u'))),
            0);
  EXPECT_EQ(Describe(q.ToClient()), "");
  EXPECT_EQ(q.manager().Find(3)->output(1).queued(), 3u * 16384u);
  ASSERT_EQ(q.Client(Writer::RstStream(3, hp::kCancel)), 0);
  EXPECT_EQ(Describe(q.ToClient()), "W0:49152");
  EXPECT_EQ(Describe(q.ToServer()), "");
}

// Fault 8: GOAWAY names the highest stream that went on, and what a filter holds above it is
// refused.
TEST(Http2Streams, GoAwayNamesTheHighestStreamForwarded) {
  Harness h;
  h.Open();
  h.sessions.Script(1, Awaiting("bye"));
  h.sessions.Script(3, Holding());
  h.sessions.Script(5, Holding());
  h.Request(1, Get(), true);
  h.Request(3, Get(), true);
  h.Request(5, Get(), true);
  // The answer asks to close: a graceful shutdown follows it.
  SessionScript closing = Awaiting("bye");
  closing.close_requested = true;
  h.sessions.Script(7, closing);
  h.Request(7, Get(), true);
  ASSERT_EQ(h.processor().Send(1, nullptr), 0);
  EXPECT_EQ(Describe(h.ToClient()), "H1 D1:3+");
  ASSERT_EQ(h.processor().Send(7, nullptr), 0);
  EXPECT_EQ(Describe(h.ToClient()), "H7 D7:3+ G7:0");
  EXPECT_EQ(Describe(h.ToServer()), "G0:0");
  // Streams 3 and 5 stay below the last id; a new stream above it is refused.
  EXPECT_EQ(h.manager().stream_count(0), 2u);
  ASSERT_EQ(h.Client(h.client_writer.Headers(9, Get(), true)), 0);
  EXPECT_EQ(Describe(h.ToClient()), "R9:7");
  EXPECT_EQ(Describe(h.ToServer()), "");

  // Held streams above the last id are refused at the shutdown.
  Harness r;
  r.Open();
  SessionScript first = Awaiting("x");
  first.close_requested = true;
  r.sessions.Script(1, first);
  r.sessions.Script(3, Holding());
  r.sessions.Script(5, Holding());
  r.Request(1, Get(), true);
  r.Request(3, Get(), true);
  r.Request(5, Get(), true);
  ASSERT_EQ(r.processor().Send(1, nullptr), 0);
  EXPECT_EQ(Describe(r.ToClient()), "H1 D1:1+ G1:0 R3:7 R5:7");
  EXPECT_EQ(Describe(r.ToServer()), "G0:0");
  EXPECT_EQ(r.manager().stream_count(0), 0u);

  // A connection error: toward the server the highest promised stream.
  Harness p;
  p.Open();
  p.Request(1, Get(), true);
  ASSERT_EQ(p.Server(p.server_writer.Frame(hp::kPushPromiseFrame, hp::kFlagEndHeaders, 1,
                                           U32(2) + p.server_writer.Block(Get("/x")))),
            0);
  EXPECT_EQ(p.Server(Writer::SettingsAck()), hp::Http2ErrorResult(hp::kProtocolError));
  EXPECT_EQ(Describe(p.ToClient()), "PP1:2 G1:1");
  EXPECT_EQ(Describe(p.ToServer()), "G2:1");
}

// Fault 2: a SETTINGS change moves every stream's receive mirror, dispatched or not; an
// overflow is a connection error.
TEST(Http2Streams, InitialWindowChangesReachEveryStream) {
  Harness h;
  h.Open();
  h.sessions.Script(1, Holding());
  h.Request(1, Post(), false);
  ASSERT_EQ(h.Client(Writer::Data(1, std::string(1000, 'p'))), 0);
  ASSERT_EQ(h.Server(Writer::Settings({{4, 10000}})), 0);
  ASSERT_EQ(h.Client(Writer::SettingsAck()), 0);
  pl::Stream* stream = h.manager().Find(1);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->receive_window(0).target(), 10000);
  EXPECT_EQ(stream->receive_window(0).current(), 9000);
  EXPECT_EQ(stream->output(1).GetSendWindow(), 10000);

  // A change that takes an open window past 2^31-1.
  Harness o;
  o.Open();
  o.Request(1, Post(), false);
  ASSERT_EQ(o.Server(Writer::WindowUpdate(1, 0x7FFFFFFF - 65535)), 0);
  ASSERT_EQ(o.Server(Writer::Settings({{4, 65536}})), 0);
  EXPECT_EQ(o.Client(Writer::SettingsAck()), hp::Http2ErrorResult(hp::kFlowControlError));
  EXPECT_EQ(Describe(o.ToServer()), "SA G0:3");
}

// The StreamError's own stream is reset, never stream 0.
TEST(Http2Streams, AStreamErrorResetsTheStreamNamedInIt) {
  Harness h;
  h.Open();
  h.Request(1, Post(), false);
  h.Request(3, Post(), false);
  SessionScript script;
  script.on_data = [](std::uint32_t) { throw StreamError("test", 1, 3, hp::kCancel); };
  h.sessions.Script(5, script);
  h.Request(5, Post(), false);
  ASSERT_EQ(h.Client(Writer::Data(5, "z")), 0);
  EXPECT_EQ(Describe(h.ToClient()), "R3:8");
  EXPECT_EQ(Describe(h.ToServer()), "D5:1 R3:8");
  EXPECT_NE(h.manager().Find(5), nullptr);
  EXPECT_EQ(h.manager().Find(3), nullptr);

  script.on_data = [](std::uint32_t) { throw StreamError("test", 1, 0, hp::kCancel); };
  h.sessions.Script(7, script);
  h.Request(7, Post(), false);
  EXPECT_EQ(h.Client(Writer::Data(7, "z")), hp::Http2ErrorResult(hp::kCancel));
  EXPECT_EQ(Describe(h.ToClient()), "G7:8");
}

}  // namespace
}  // namespace h2p
