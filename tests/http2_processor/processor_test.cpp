// The processor's own work: the preface, connection-level frames, SETTINGS with their ACK
// order and HPACK grants, PING, unknown types, ALTSVC, the bounds, the error-statistics records
// and what a connection error leaves.
#include <gtest/gtest.h>

#include "component/traffic_processing/protocollers/http/pipeline/http2/alt_svc_filter.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/header_block_processor.h"
#include "component/traffic_processing/traffic_monitor/connection_controller_wrapper.h"
#include "testhost/scripted_filter_factory.h"
#include "tests/http2_processor/processor_test_util.h"

namespace h2p {
namespace {

// Compared by text with EXPECT_STREQ, so it has to match the record's source_file to the letter,
// and the path there ends without an extension. The line numbers in the records are pinned as
// literals in the tests below.
constexpr const char* kProcessorFile = "component/traffic_processing/protocollers/http/pipeline/source/http2/processor";

TEST(Http2Processor, ExchangePassesAndTheStreamGoes) {
  Harness h;
  h.Open();
  // The request ends the client's half at once, so the server's END_STREAM below is the only thing
  // that still keeps the stream open.
  const auto to_server = h.Request(1, Get("/a"), true);
  ASSERT_EQ(Describe(to_server), "H1+");
  EXPECT_EQ(to_server[0].fields, Get("/a"));
  // Only the peers written to are flushed, once per range.
  EXPECT_EQ(h.TakeFlushes(), std::vector<std::uint32_t>{traffic_processing::traffic_monitor::kToServer});
  ASSERT_EQ(h.Server(h.server_writer.Headers(1, Status(), false) + Writer::Data(1, "hello", true)), 0);
  const auto to_client = h.ToClient();
  EXPECT_EQ(Describe(to_client), "H1 D1:5+");
  EXPECT_EQ(to_client[0].fields, Status());
  // The DATA with END_STREAM closed the second half, so both the manager's stream and its session
  // are expected to be gone within the same call.
  EXPECT_EQ(h.manager().stream_count(0), 0u);
  EXPECT_EQ(h.sessions.live_count(), 0u);
  EXPECT_EQ(h.TakeFlushes(), std::vector<std::uint32_t>{traffic_processing::traffic_monitor::kToClient});
  // A stream ended both ways: its late DATA is a connection error STREAM_CLOSED.
  EXPECT_EQ(h.Client(Writer::Data(1, "x")), hp::Http2ErrorResult(hp::kStreamClosed));
  // The two GOAWAY frames differ in their last stream id. The client is told 1, the stream it
  // opened; the server is told 0, as it opened none. Code 5 is STREAM_CLOSED.
  EXPECT_EQ(Describe(h.ToClient()), "G1:5");
  EXPECT_EQ(Describe(h.ToServer()), "G0:5");
}

TEST(Http2Processor, AnswersItsInterfaces) {
  Harness h;
  pl::Http2Processor& p = h.processor();
  for (const uvo::iid_t iid : {uvo::iid_t{0}, traffic_processing::traffic_monitor::IProtocolProcessor::iid,
                               pl::IPing::iid, pl::IHttp2AsyncResponseSenderInternal::iid,
                               pl::IHttp2ResumableProtocolProcessor::iid}) {
    void* out = nullptr;
    ASSERT_EQ(static_cast<traffic_processing::traffic_monitor::IProtocolProcessor&>(p).QueryInterface(iid, &out), 0)
        << std::hex << iid;
    // Gives back the reference that came with the interface; without it the processor would
    // outlive the harness.
    static_cast<uvo::IObject*>(out)->Release();
  }
  void* out = nullptr;
  EXPECT_EQ(static_cast<traffic_processing::traffic_monitor::IProtocolProcessor&>(p).QueryInterface(0x12345678, &out),
            uvo::eNoInterface);
  // The sessions reach the processor through the context they are given.
  h.Open();
  h.Request(1, Get(), true);
  // FakeSession's constructor fills last_context, so a request has to create a session before the
  // pointer can be read.
  ASSERT_NE(h.sessions.last_context, nullptr);
  // The casts matter: each interface is a base of its own and may lie at another address inside
  // the processor, so a plain &p would not be comparable.
  EXPECT_EQ(h.sessions.last_context->processor, static_cast<pl::IHttp2ResumableProtocolProcessor*>(&p));
  EXPECT_EQ(h.sessions.last_context->async_response_sender, static_cast<pl::IHttp2AsyncResponseSenderInternal*>(&p));
  EXPECT_EQ(h.sessions.last_context->ping, static_cast<pl::IPing*>(&p));
  EXPECT_EQ(h.sessions.last_context->connection, h.connection_.get());
  EXPECT_EQ(h.sessions.last_context->error_statistics, h.statistics_.get());
}

namespace tm = traffic_processing::traffic_monitor;

// The preface test compares raw bytes because Reader::Take cannot be used on a broken preface.
// After 10 forwarded octets it would still wait for 14 more and swallow them from the 17-octet
// GOAWAY.
std::string GoAwayBytes(std::uint32_t last, std::uint32_t code) { return Writer::GoAway(last, code); }

TEST(Http2Processor, PrefaceIsMatchedAndForwardedPieceByPiece) {
  Harness h;
  // One ProcessData call for each octet. The ten octets are expected at the server before the
  // preface is complete, so the match has to keep its position between calls.
  ASSERT_EQ(h.ClientBytewise(kPreface.substr(0, 10)), 0);
  EXPECT_EQ(h.raw(tm::kToServer), kPreface.substr(0, 10));
  ASSERT_EQ(h.Client(kPreface.substr(10)), 0);
  EXPECT_EQ(h.raw(tm::kToServer), kPreface);

  // One wrong byte: GOAWAY PROTOCOL_ERROR to both, flushed; the processor is finished.
  Harness bad;
  ASSERT_EQ(bad.Client(kPreface.substr(0, 10)), 0);
  EXPECT_EQ(bad.TakeFlushes(), std::vector<std::uint32_t>{tm::kToServer});
  const uvo::result_t code = hp::Http2ErrorResult(hp::kProtocolError);
  // The X stands in for octet 10 alone, and the rest has the right length and content. Only the
  // ten octets that matched earlier were forwarded; none of this call's bytes go out, not even
  // those after the wrong one.
  EXPECT_EQ(bad.Client("X" + kPreface.substr(11)), code);
  EXPECT_EQ(bad.raw(tm::kToServer), kPreface.substr(0, 10) + GoAwayBytes(0, hp::kProtocolError));
  EXPECT_EQ(bad.raw(tm::kToClient), GoAwayBytes(0, hp::kProtocolError));
  auto flushes = bad.TakeFlushes();
  // Sorted because the test leaves open which side is flushed first; it only asks for exactly one
  // flush on each side.
  std::sort(flushes.begin(), flushes.end());
  EXPECT_EQ(flushes, (std::vector<std::uint32_t>{0, 1}));
  // Every later call answers the code without parsing or sending anything.
  EXPECT_EQ(bad.Client(kPreface.substr(10)), code);
  EXPECT_EQ(bad.Server(Writer::Settings()), code);
  // raw holds all bytes sent since the start, so an unchanged value proves that the later calls
  // added nothing.
  EXPECT_EQ(bad.raw(tm::kToClient), GoAwayBytes(0, hp::kProtocolError));
  EXPECT_TRUE(bad.processor().failed());
}

TEST(Http2Processor, ServerMaxConcurrentStreamsReachesTheClientCapped) {
  // Id 3 is SETTINGS_MAX_CONCURRENT_STREAMS. 4000 is lowered to 2000, while 100 and 2000 itself
  // pass, and other ids and the order of entries stay. In the last row id 3 is repeated: 5000
  // becomes 2000, but the 6000 after it is expected unchanged.
  struct Row {
    std::vector<std::pair<std::uint16_t, std::uint32_t>> sent, received;
  } rows[] = {
      {{{3, 4000}}, {{3, 2000}}},
      {{{3, 100}}, {{3, 100}}},
      {{{3, 2000}, {4, 9}}, {{3, 2000}, {4, 9}}},
      {{{3, 100}, {3, 5000}, {3, 6000}}, {{3, 100}, {3, 2000}, {3, 6000}}},
  };
  // Each row needs a connection of its own, since settings stay in force and would carry over into
  // the next row.
  for (const Row& row : rows) {
    Harness h;
    h.Open();
    ASSERT_EQ(h.Server(Writer::Settings(row.sent)), 0);
    const auto frames = h.ToClient();
    ASSERT_EQ(Describe(frames), "S");
    EXPECT_EQ(frames[0].Entries(), row.received);
  }
}

TEST(Http2Processor, ClientInitialWindowAppliesAtTheServersAckWhichGoesOnFirst) {
  Harness h;
  h.Open();
  h.Request(1, Get(), true);
  ASSERT_EQ(h.Client(Writer::Settings({{4, 100}})), 0);
  EXPECT_EQ(Describe(h.ToServer()), "S");
  // output(0) sends toward the client. The client's new limit of 100 has been forwarded but not
  // yet acknowledged, so the window still has the default of 65535.
  EXPECT_EQ(h.manager().Find(1)->output(0).GetSendWindow(), 65535);
  ASSERT_EQ(h.Server(Writer::SettingsAck()), 0);
  EXPECT_EQ(Describe(h.ToClient()), "SA");
  EXPECT_EQ(h.manager().Find(1)->output(0).GetSendWindow(), 100);
  // The server applied 100 too: it sends no more, and the module's window for its DATA agrees.
  EXPECT_EQ(h.manager().Find(1)->receive_window(1).target(), 100);
  // Exactly 100 octets, which use up the whole window and leave it at 0. The next values count
  // from there.
  ASSERT_EQ(h.Server(h.server_writer.Headers(1, Status(), false) + Writer::Data(1, std::string(100, 'r'))), 0);
  EXPECT_EQ(Describe(h.ToClient()), "H1 D1:100");

  // Two SETTINGS are acknowledged and applied in the order sent.
  ASSERT_EQ(h.Client(Writer::Settings({{4, 300}}) + Writer::Settings({{4, 200}})), 0);
  // Both frames came in one range, and each waits for its own ACK. They are not merged into the
  // later value.
  EXPECT_EQ(h.processor().pending_settings(0), 2u);
  ASSERT_EQ(h.Server(Writer::SettingsAck()), 0);
  EXPECT_EQ(h.manager().initial_window(0), 300u);
  // A new initial window moves an open stream's window by the difference, not to the value: 0 +
  // (300 - 100) = 200.
  EXPECT_EQ(h.manager().Find(1)->output(0).GetSendWindow(), 200);
  ASSERT_EQ(h.Server(Writer::SettingsAck()), 0);
  EXPECT_EQ(h.manager().initial_window(0), 200u);
  // Lowered by the same rule: 200 + (200 - 300) = 100, because the 100 octets already sent still
  // count.
  EXPECT_EQ(h.manager().Find(1)->output(0).GetSendWindow(), 100);
  EXPECT_EQ(h.manager().Find(1)->receive_window(1).target(), 200);
  EXPECT_EQ(Describe(h.ToClient()), "SA SA");
}

TEST(Http2Processor, AckWithNothingPendingIsAConnectionError) {
  Harness h;
  h.Open();
  // Open has used up the one ACK that was due from the client, so this one answers no SETTINGS.
  EXPECT_EQ(h.Client(Writer::SettingsAck()), hp::Http2ErrorResult(hp::kProtocolError));
  EXPECT_EQ(Describe(h.ToClient()), "G0:1");
  EXPECT_EQ(Describe(h.ToServer()), "G0:1");
  const auto records = h.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_STREQ(records[0].record.source_file, kProcessorFile);
  EXPECT_EQ(records[0].record.line, 556);
  // Here returned is 1 because the failure arose while processing. Records of codes that a peer
  // sent, or of unknown frame types, carry 0.
  EXPECT_EQ(records[0].record.returned, 1);
}

TEST(Http2Processor, OwnPingIsAnsweredByTheClientToTheModule) {
  Harness h;
  h.Open();
  // A filter's keep-alive reaches the processor through the sessions' context.
  h.Request(1, Get(), false);
  // Drops the flushes of the request, so that the check after Ping sees only what Ping itself
  // caused.
  h.TakeFlushes();
  ASSERT_NE(h.sessions.last_context->ping, nullptr);
  h.sessions.last_context->ping->Ping();
  auto frames = h.ToClient();
  ASSERT_EQ(Describe(frames), "P");
  // substr(9) cuts off the frame header and leaves the eight octets of PING payload.
  EXPECT_EQ(frames[0].payload, Writer::Ping(false, pl::Http2Processor::kOwnPingPayload).substr(9));
  // Not flushed by the processor.
  EXPECT_TRUE(h.TakeFlushes().empty());
  // An ACK is told apart by its payload alone. The module's own payload is consumed here, while
  // the ACK with 5 on the next call belongs to a PING of the server and must be passed on.
  ASSERT_EQ(h.Client(Writer::Ping(true, pl::Http2Processor::kOwnPingPayload)), 0);
  EXPECT_EQ(Describe(h.ToServer()), "");
  ASSERT_EQ(h.Client(Writer::Ping(true, 5) + Writer::Ping(false, 6)), 0);
  EXPECT_EQ(Describe(h.ToServer()), "PA P");
  ASSERT_EQ(h.Server(Writer::Ping(true, 6) + Writer::Ping(false, 7)), 0);
  EXPECT_EQ(Describe(h.ToClient()), "PA P");
  // A keep-alive from inside a range goes out with it, flushed once.
  SessionScript keep_alive;
  // FakeSession::OnData calls this inside ProcessData, so the PING is sent while a client range is
  // being worked through. The lambda refers to h, which outlives the session.
  keep_alive.on_data = [&h](std::uint32_t) { h.sessions.last_context->ping->Ping(); };
  h.sessions.Script(3, keep_alive);
  ASSERT_EQ(h.Client(h.client_writer.Headers(3, Post(), false)), 0);
  // Reads the forwarded head away; the flushes it caused are dropped next, leaving only those of
  // the DATA range to be counted.
  h.ToServer();
  h.TakeFlushes();
  ASSERT_EQ(h.Client(Writer::Data(3, "x")), 0);
  EXPECT_EQ(Describe(h.ToClient()), "P");
  // The client's flush is expected first, although the session writes the DATA toward the server
  // before it calls Ping. One flush per side covers everything the range wrote.
  EXPECT_EQ(h.TakeFlushes(), (std::vector<std::uint32_t>{tm::kToClient, tm::kToServer}));
  // PING belongs to stream 0.
  EXPECT_EQ(h.Client(Writer::Frame(hp::kPingFrame, 0, 1, std::string(8, '\0'))),
            hp::Http2ErrorResult(hp::kProtocolError));
  h.ToClient();
  // Once the connection has ended, a keep-alive sends nothing and fails with its code.
  try {
    // Ping has no result to return, so the connection's code has to come out as an exception. FAIL
    // guards against a call that returns normally.
    h.processor().Ping();
    FAIL() << "no exception";
  } catch (const uvo::ResultCodeException& e) {
    EXPECT_EQ(e.result(), hp::Http2ErrorResult(hp::kProtocolError));
  }
  EXPECT_EQ(Describe(h.ToClient()), "");
}

TEST(Http2Processor, KeepAliveFailsWithTheController) {
  Harness h;
  h.Open();
  // Queued for the next SendData, which is the one that Ping makes. Later sends succeed again.
  h.controller_->QueueResult(testhost::ControllerOp::SendData, static_cast<uvo::result_t>(0x80070020));
  try {
    h.processor().Ping();
    FAIL() << "no exception";
  } catch (const traffic_processing::traffic_monitor::ConnectionControllerException& e) {
    EXPECT_EQ(e.result(), static_cast<uvo::result_t>(0x80070020));
  }
  // The connection goes on.
  EXPECT_FALSE(h.processor().failed());
  // Reads away whatever the failed send left in the controller's record, so that the last check
  // sees the second PING alone.
  h.ToClient();
  h.processor().Ping();
  EXPECT_EQ(Describe(h.ToClient()), "P");
}

TEST(Http2Processor, HeaderBlockContinuesOnlyWithItsOwnContinuation) {
  // The expected line tells two checks apart: 375 is for a CONTINUATION that fits no pending
  // block, 379 for any other frame that arrives while a block is open. Even PING, which belongs to
  // no stream, may not interrupt a block.
  struct Row {
    const char* name;
    std::string after;
    std::int32_t line;
  } rows[] = {
      {"DATA while the block is pending", Writer::Data(1, "x"), 379},
      {"CONTINUATION of another stream", Writer::Frame(hp::kContinuationFrame, hp::kFlagEndHeaders, 3, ""), 375},
      {"PING while the block is pending", Writer::Ping(false, 1), 379},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    h.Open();
    const std::string block = h.client_writer.Block(Get());
    // END_HEADERS is missing, so the block stays pending although it holds the complete request.
    // END_STREAM does not end a header block.
    ASSERT_EQ(h.Client(Writer::Frame(hp::kHeadersFrame, hp::kFlagEndStream, 1, block)), 0);
    EXPECT_EQ(h.Client(row.after), hp::Http2ErrorResult(hp::kProtocolError));
    const auto records = h.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].record.line, row.line);
    // The last stream id is 0 although HEADERS for stream 1 had arrived: its block was never
    // completed, so the stream does not count as opened.
    EXPECT_EQ(Describe(h.ToClient()), "G0:1");
  }
  // A CONTINUATION with no block pending.
  Harness h;
  h.Open();
  EXPECT_EQ(h.Client(Writer::Frame(hp::kContinuationFrame, hp::kFlagEndHeaders, 1, "")),
            hp::Http2ErrorResult(hp::kProtocolError));
  EXPECT_EQ(h.records().at(0).record.line, 375);
}

TEST(Http2Processor, FramesOfOtherTypesGoOnAndUnknownOnesAreReported) {
  Harness h;
  h.Open();
  ASSERT_EQ(h.Client(Writer::Frame(0x0B, 0, 0, "grease") + Writer::Frame(0x20, 3, 5, "new") +
                     Writer::Frame(0xF5, 0, 0, "exp") + Writer::Frame(hp::kOriginFrame, 0, 0, "")),
            0);
  const auto frames = h.ToServer();
  ASSERT_EQ(Describe(frames), "T11 T32 T245 T12");
  // Flags, stream id and payload must pass untouched. Stream 5 was never opened, which is no error
  // for a type the processor does not know.
  EXPECT_EQ(frames[1].payload, "new");
  EXPECT_EQ(frames[1].flags, 3);
  EXPECT_EQ(frames[1].stream, 5u);
  ASSERT_EQ(h.Server(Writer::Frame(0x21, 0, 0, "")), 0);
  EXPECT_EQ(Describe(h.ToClient()), "T33");
  const auto records = h.records();
  // Of the five frames only types 0x20 and 0x21 leave a record. 0x0B, 0xF5 and ORIGIN pass without
  // one. The record's code carries the type in its lowest octet, and direction is 0 for a frame
  // from the client and 1 for one from the server.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].record.code, 0xA5710020u);
  EXPECT_EQ(records[0].record.line, 739);
  EXPECT_EQ(records[0].record.returned, 0);
  EXPECT_EQ(records[0].record.direction, 0);
  EXPECT_EQ(records[1].record.code, 0xA5710021u);
  EXPECT_EQ(records[1].record.direction, 1);
}

TEST(Http2Processor, ReceivedErrorCodesAreReportedAndTraced) {
  // Reporting and tracing are separate decisions: NO_ERROR gives neither, CANCEL and
  // REFUSED_STREAM are traced only, and the other two codes give both.
  struct Row {
    std::uint32_t code;
    bool reported;
    bool traced;
  } rows[] = {{hp::kNoError, false, false}, {hp::kCancel, false, true}, {hp::kProtocolError, true, true},
              {hp::kCompressionError, true, true}, {hp::kRefusedStream, false, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    Harness h;
    h.Open();
    h.Request(1, Get("/a"), true);
    // Drops what opening the connection and the request may have traced, so that the list compared
    // below holds only the two received codes.
    h.tracer_->Clear();
    ASSERT_EQ(h.Client(Writer::RstStream(1, row.code)), 0);
    ASSERT_EQ(h.Server(Writer::GoAway(0, row.code)), 0);
    const auto records = h.records();
    // Two frames were received, an RST_STREAM and a GOAWAY, hence two records or none.
    ASSERT_EQ(records.size(), row.reported ? 2u : 0u);
    if (row.reported) {
      // The RST_STREAM names the stream's exchange; the GOAWAY the connection.
      EXPECT_EQ(records[0].name, "https://example.com/a");
      EXPECT_EQ(records[0].record.code, hp::Http2ErrorResult(row.code));
      EXPECT_EQ(records[0].record.line, 517);
      EXPECT_EQ(records[0].record.direction, 0);
      EXPECT_EQ(records[0].record.returned, 0);
      EXPECT_EQ(records[0].record.method, "GET");
      EXPECT_EQ(records[0].record.referer_or_origin, "https://origin.example");
      // This is the remote name that the Harness constructor sets. A GOAWAY belongs to no
      // exchange, so there is no URL to use, and the method stays empty for the same reason.
      EXPECT_EQ(records[1].name, "server.example");
      EXPECT_EQ(records[1].record.line, 627);
      EXPECT_EQ(records[1].record.direction, 1);
      EXPECT_EQ(records[1].record.method, "");
    }
    const auto traces = h.Traces(uvo::kTraceError);
    const std::string name = hp::GetErrorCodeName(row.code).c_str();
    if (row.traced) {
      // The GOAWAY is traced as stream 0, the id of the connection itself.
      EXPECT_EQ(traces, (std::vector<std::string>{"Stream(1): " + name, "Stream(0): " + name}));
    } else {
      EXPECT_TRUE(traces.empty());
    }
  }
}

TEST(Http2Processor, ErrorStatisticsOfCaughtFailures) {
  Harness h;
  h.Open();
  h.Request(1, Get("/a"), false);
  h.Request(3, Get("/b"), true);
  // A stream error in a frame: reported with the thrower's place, returned 1, the stream's texts.
  ASSERT_EQ(h.Client(Writer::Frame(hp::kDataFrame, hp::kFlagPadded, 1, std::string(1, '\x05'))),
            hp::Http2ErrorResult(hp::kProtocolError));
  // (A padding error is a connection error.) A fresh connection for the stream error.
  Harness s;
  s.Open();
  s.Request(1, Get("/a"), true);
  // Opening stream 5 after stream 1 closes the skipped stream 3 implicitly, so DATA on 3 arrives
  // on a closed stream and not on an idle one.
  s.Request(5, Get("/c"), true);
  // The result is 0 because a stream error ends only its stream; the connection goes on, and the
  // client gets an RST_STREAM.
  ASSERT_EQ(s.Client(Writer::Data(3, "x")), 0);
  auto records = s.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].record.code, hp::Http2ErrorResult(hp::kStreamClosed));
  EXPECT_STREQ(records[0].record.source_file,
               "component/traffic_processing/protocollers/http/pipeline/source/http2/stream_manager");
  EXPECT_EQ(records[0].record.line, 391);
  EXPECT_EQ(records[0].record.returned, 1);
  // Stream 3 never had a request, so no URL exists and the connection's name is used.
  EXPECT_EQ(records[0].name, "server.example");
  EXPECT_EQ(Describe(s.ToClient()), "R3:5");
  // The connection error: stream 0, the connection's name.
  records = h.records();
  // The failing frame on h was a padded DATA frame whose only octet gives a pad length of 5, with
  // nothing behind it to hold the padding. That ends the connection, and h had nothing else to
  // report.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].record.line, 51);
  EXPECT_EQ(records[0].record.returned, 1);
  EXPECT_EQ(records[0].record.method, "");
}

TEST(Http2Processor, FlagThreeAnswersTheClientItself) {
  // Nothing has been received yet: the SETTINGS frame is sent while the processor is being
  // created. Its one entry is id 4, INITIAL_WINDOW_SIZE, with 0x02000000, which is 32 MiB.
  Harness h(NoServerSide());
  auto frames = h.ToClient();
  ASSERT_EQ(Describe(frames), "S");
  EXPECT_EQ(frames[0].Entries(), (std::vector<std::pair<std::uint16_t, std::uint32_t>>{{4, 0x02000000}}));
  // With no server to wait for, the module acknowledges the client's SETTINGS itself and applies
  // them in the same call, so the window of 1000 is in force at once.
  ASSERT_EQ(h.Client(kPreface + Writer::Settings({{4, 1000}}) + Writer::Ping(false, 42)), 0);
  frames = h.ToClient();
  ASSERT_EQ(Describe(frames), "SA PA");
  EXPECT_EQ(frames[1].payload, Writer::Ping(true, 42).substr(9));
  EXPECT_EQ(h.manager().initial_window(0), 1000u);
  // The client's ACK applies the module's SETTINGS as the server side's.
  EXPECT_EQ(h.manager().initial_window(1), 65535u);
  ASSERT_EQ(h.Client(Writer::SettingsAck()), 0);
  EXPECT_EQ(h.manager().initial_window(1), 0x02000000u);
  // Not even the preface is forwarded, unlike on a connection that has a server.
  EXPECT_EQ(h.raw(tm::kToServer), "");
  // A filter answers; nothing reaches a server.
  h.sessions.Script(1, Answering("own"));
  ASSERT_EQ(h.Client(h.client_writer.Headers(1, Get(), true)), 0);
  EXPECT_EQ(Describe(h.ToClient()), "H1 D1:3+");
  EXPECT_EQ(h.raw(tm::kToServer), "");
}

TEST(Http2Processor, HeaderBlockBoundEndsTheConnectionWithEnhanceYourCalm) {
  // Exactly 1 MiB is taken and decoded (and fails to decode); one octet more is refused first.
  for (const std::size_t total : {std::size_t{1} << 20, (std::size_t{1} << 20) + 1}) {
    SCOPED_TRACE(total);
    Harness h;
    // Id 5 is MAX_FRAME_SIZE, which limits what the client may send. Without the larger value the
    // 65536-octet CONTINUATION frames would fail on their size before the block's bound is
    // reached.
    h.Open({}, {{5, 1 << 20}});
    std::string bytes = Writer::Frame(hp::kHeadersFrame, 0, 1, std::string(16384, '\x7f'));
    // For 1048576 octets 1032192 are left after the HEADERS frame: 15 frames of 65536 and a last
    // one of 49152. The second run ends with 49153.
    std::size_t left = total - 16384;
    while (left > 0) {
      const std::size_t n = std::min<std::size_t>(left, 65536);
      left -= n;
      // left has already been lowered, so it is 0 just for the final frame, and that one carries
      // END_HEADERS.
      bytes += Writer::Frame(hp::kContinuationFrame, left == 0 ? hp::kFlagEndHeaders : 0, 1, std::string(n, '\x7f'));
    }
    // The code shows how far the block came: COMPRESSION_ERROR means that it was complete and
    // reached the decoder, ENHANCE_YOUR_CALM that it was refused for its size.
    const std::uint32_t code = total > pl::HeadersCarrierProcessor::kMaxHeaderBlockSize ? hp::kEnhanceYourCalm
                                                                                         : hp::kCompressionError;
    EXPECT_EQ(h.Client(bytes), hp::Http2ErrorResult(code));
    EXPECT_EQ(Describe(h.ToClient()), "G0:" + std::to_string(code));
  }
}

TEST(Http2Processor, UnacknowledgedSettingsAreBoundedPerSide) {
  Harness h;
  h.Open();
  std::string sixteen;
  for (std::size_t i = 0; i < pl::Http2Processor::kMaxPendingSettings; ++i) sixteen += Writer::Settings({{4, 100}});
  // Fills the client's allowance exactly, and the next line does the same for the server. Both
  // must succeed, which shows that the sides are counted apart.
  ASSERT_EQ(h.Client(sixteen), 0);
  ASSERT_EQ(h.Server(sixteen), 0);
  // One ACK makes room for one more.
  ASSERT_EQ(h.Server(Writer::SettingsAck()), 0);
  // Takes the place that the server's ACK freed, so the client is at its bound again and the next
  // SETTINGS goes over it.
  ASSERT_EQ(h.Client(Writer::Settings()), 0);
  h.ToServer();
  h.ToClient();
  EXPECT_EQ(h.Client(Writer::Settings()), hp::Http2ErrorResult(hp::kEnhanceYourCalm));
  // Code 11 is ENHANCE_YOUR_CALM. ToServer was emptied just before, so this is all that the
  // refused frame caused.
  EXPECT_EQ(Describe(h.ToServer()), "G0:11");
  EXPECT_EQ(h.records().at(0).record.line, 540);
}

TEST(Http2Processor, HpackTableSizeGrantsFollowTheSettings) {
  Harness h;
  h.Open();
  // This connection's requests come from this writer alone. HPACK decoding depends on all earlier
  // blocks, so mixing in h.client_writer would put the decoder out of step.
  Writer client(16384);
  // The server grants 8192: the client's blocks may use it as soon as it is forwarded.
  ASSERT_EQ(h.Server(Writer::Settings({{1, 8192}})), 0);
  // 8192 is above the protocol's default of 4096, so the decoder would refuse this size update
  // without the server's grant. The client has not acknowledged the grant yet.
  client.ChangeTableSize(8192);
  ASSERT_EQ(h.Client(client.Headers(1, Get(), true)), 0);
  EXPECT_EQ(Describe(h.ToServer()), "H1+");
  // The server lowers it to 1024; until the client's ACK the old grant holds, after it 1024.
  ASSERT_EQ(h.Server(Writer::Settings({{1, 1024}})), 0);
  // Two ACKs, one for the SETTINGS with 8192 and one for those with 1024. After only the first,
  // the lower limit would not be in force.
  ASSERT_EQ(h.Client(Writer::SettingsAck() + Writer::SettingsAck()), 0);
  // 4096 was allowed under the old grant and is above the new one of 1024, so the size update
  // itself makes the block fail.
  client.ChangeTableSize(4096);
  EXPECT_EQ(h.Client(client.Headers(3, Get(), true)), hp::Http2ErrorResult(hp::kCompressionError));

  // The grant takes effect at the encoder toward the peer that gave it: the next block toward
  // the server starts by shrinking the table to 1024 (RFC 7541 section 4.2).
  Harness e;
  e.Open();
  // Runs one block through the encoder toward the server first, so that the lower limit meets an
  // encoder already in use.
  e.Request(1, Get("/warm"), true);
  ASSERT_EQ(e.Server(Writer::Settings({{1, 1024}})), 0);
  ASSERT_EQ(e.Client(Writer::SettingsAck()), 0);
  auto frames = e.Request(3, Get(), true);
  ASSERT_EQ(Describe(frames), "SA H3+");
  // A size update in HPACK's integer coding: 0x3f is the update's pattern with its five value bits
  // full, 31; 0xe1 adds 97 and says that more follows; 0x07 adds 7 * 128 = 896. Together that is
  // 1024.
  EXPECT_EQ(frames[1].payload.substr(0, 3), "\x3f\xe1\x07");
  // Toward the client (static table only) too: a grant of 0 starts the next block with 0.
  ASSERT_EQ(e.Client(Writer::Settings({{1, 0}})), 0);
  ASSERT_EQ(e.Server(Writer::SettingsAck()), 0);
  ASSERT_EQ(e.Server(e.server_writer.Headers(3, Status(), true)), 0);
  frames = e.ToClient();
  ASSERT_EQ(Describe(frames), "S SA H3+");  // the server's SETTINGS from above came first
  // The same pattern with the value bits at 0, so one octet is enough for a size of 0.
  EXPECT_EQ(frames[2].payload.substr(0, 1), "\x20");
}

// An ALTSVC handler on a registered response filter's factory.
class AltSvcFactoryImpl
    : public uvo::object::Ifaces<pl::IResponseFilterFactory, pl::IAltSvcFilter> {
 public:
  // Makes no filter: the out pointer stays untouched and the result is 1 instead of 0. The factory
  // is here only for its ALTSVC interface.
  uvo::result_t CreateFilter(pl::IResponseFilterSession*, pl::IHttpFilter**) noexcept override { return 1; }
  // Keeps what it was given for the test to check, then overwrites value whatever it answers. A
  // false answer therefore comes with a changed value, and the test can tell whether the caller
  // ignores it.
  bool ProcessAltSvc(const char* begin, const char* end, uvo::types::string_t* value) noexcept override {
    host = std::string(begin, end);
    seen = value->c_str();
    *value = uvo::types::string_t(rewrite);
    return answer;
  }
  std::string host, seen, rewrite;
  bool answer = false;
};
using AltSvcFactory = testhost::HostObject<AltSvcFactoryImpl>;

// The response list is one shared object, so entries pushed through list are seen by a processor
// that holds these filters. The request list is a new empty one at each call.
class Filters final : public pl::IFilterInfoList {
 public:
  pl::RequestFilterListPtr GetRequestFilterList() const override { return std::make_shared<pl::RequestFilterInfoList>(); }
  pl::ResponseFilterListPtr GetResponseFilterList() const override { return list; }
  std::shared_ptr<pl::ResponseFilterInfoList> list = std::make_shared<pl::ResponseFilterInfoList>();
};

TEST(Http2Processor, AltSvcGoesThroughTheFirstHandler) {
  // The payload is a two-octet origin length of 4, the origin, and then the field value. The value
  // thus starts at octet 6, which is why the loop below compares from there.
  const std::string altsvc = Writer::Frame(hp::kAltSvcFrame, 0, 0, U16(4) + "orig" + "h2=\":443\"");
  {
    // With no filters the frame has to pass through octet for octet.
    Harness h;
    h.Open();
    ASSERT_EQ(h.Server(altsvc), 0);
    const auto frames = h.ToClient();
    ASSERT_EQ(Describe(frames), "T10");
    EXPECT_EQ(frames[0].payload, altsvc.substr(9));
  }
  auto filters = std::make_shared<Filters>();
  auto factory = testhost::make<AltSvcFactoryImpl>();
  filters->list->push_back(pl::ResponseFilterInfo{});  // a filter without a handler comes first
  filters->list->back().factory = testhost::make<testhost::ScriptedFilterFactoryImpl<pl::IResponseFilterFactory, pl::IResponseFilterSession>>();
  filters->list->push_back(pl::ResponseFilterInfo{});
  filters->list->back().factory = uvo::ref_ptr<pl::IResponseFilterFactory>(factory.get());
  // A false answer keeps the original value although the handler had overwritten it with an empty
  // one. A true answer puts the new value in place, and a true answer with an empty value drops
  // the frame, so nothing reaches the client.
  struct Row {
    bool answer;
    std::string rewrite, expected;
  } rows[] = {{false, "", "T10:h2=\":443\""}, {true, "h3=\":8443\"", "T10:h3=\":8443\""}, {true, "", ""}};
  for (const Row& row : rows) {
    Harness h(WithFilters(filters));
    // Set after the processor was created and in place of the constructor's name. The handler must
    // receive this one, so the name cannot be fixed at creation.
    h.connection_->SetRemoteName("alt.example", tm::kRemoteNameDomain);
    h.Open();
    factory->answer = row.answer;
    factory->rewrite = row.rewrite;
    ASSERT_EQ(h.Server(altsvc), 0);
    std::string got;
    for (const WireFrame& f : h.ToClient()) got += Describe(f) + ":" + f.payload.substr(6);
    EXPECT_EQ(got, row.expected);
    EXPECT_EQ(factory->host, "alt.example");
    EXPECT_EQ(factory->seen, "h2=\":443\"");
  }
}

TEST(Http2Processor, OversizedDataCountsAgainstTheConnectionWindow) {
  Harness h;
  h.Open();
  h.Request(1, Post(), false);
  // DATA frames one octet above the frame size: the first resets the stream with
  // FRAME_SIZE_ERROR (once), and the second uses up half the window, which is granted again.
  const std::string big = Writer::Data(1, std::string(16385, 'x'));
  ASSERT_EQ(h.Client(big + big + big), 0);
  // Each frame counts 16385 octets against the connection even though its content is refused. Two
  // make 32770, just over half of 65535, and that sum is granted back.
  EXPECT_EQ(Describe(h.ToClient()), "R1:6 W0:32770");
  // The third frame came after the grant, so only its 16385 octets are still missing from the
  // window.
  EXPECT_EQ(h.manager().connection_window(0).current(), 65535 - 16385);
  EXPECT_EQ(Describe(h.ToServer()), "R1:6");
  // On an idle stream it is a connection error, as any DATA there.
  EXPECT_EQ(h.Client(Writer::Data(9, std::string(16385, 'x'))), hp::Http2ErrorResult(hp::kProtocolError));
}

TEST(Http2Processor, UpgradeSettingsOutOfRangeEndTheConnectionAtTheFirstData) {
  pl::ExchangeContext exchange;
  // {4: 2^31} is no window size.
  const std::string settings = "AASAAAAA";  // id 4 (INITIAL_WINDOW_SIZE), value 2^31
  auto context = pl::CreateNextProtoHttp2Context(nullptr, reinterpret_cast<const std::uint8_t*>(settings.data()),
                                                 reinterpret_cast<const std::uint8_t*>(settings.data() + settings.size()),
                                                 exchange);
  // The entry survives parsing with its bad value, so range checking is left to the processor.
  ASSERT_EQ(context->GetSettings().size(), 1u);
  Harness h(Upgrading(context.get()));
  // The preface itself is correct; the call fails on the settings that came with the upgrade.
  // Creating the processor reported nothing.
  EXPECT_EQ(h.Client(kPreface), hp::Http2ErrorResult(hp::kFlowControlError));
  // The last stream id is 1 because the upgraded request counts as stream 1. Code 3 is
  // FLOW_CONTROL_ERROR.
  EXPECT_EQ(Describe(h.ToClient()), "G1:3");
}

}  // namespace
}  // namespace h2p
