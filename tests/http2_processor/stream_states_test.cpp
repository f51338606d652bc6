// What a frame on a stream the module does not carry means (RFC 9113 section 5.1): idle ids,
// ids closed long ago, and remembered ids by why they closed, for each peer.
#include <gtest/gtest.h>

#include <functional>

#include "tests/http2_processor/processor_test_util.h"

namespace h2p {
namespace {

// Checks how the processor reacts to a single late or misplaced frame, mostly through a table. A
// Setup drives a fresh connection into a known stream state, and a Row then sends bytes from one
// peer and lists the expected result and the frames each peer should receive. Output caused by the
// setup is drained first, so the comparison covers the reaction alone. A second test checks
// connection window credit for ignored DATA and that a reset stream is still remembered after a
// hundred more.
struct Setup {
  const char* name;
  std::function<void(Harness&)> run;
};

// The request on 3 makes it the highest id the client opened, so 5 is still idle. Nothing opens an
// even id, so 2 and 4 are idle as well.
const Setup kIdle{"idle: only stream 3 opened", [](Harness& h) { h.Request(3, Post(), false); }};
// Runs the same steps as kIdle; the difference lies in the rows, which aim at id 1. Opening 3
// closes the lower unused id implicitly, without any record of a stream.
const Setup kSkipped{"stream 1 skipped by opening 3", [](Harness& h) { h.Request(3, Post(), false); }};
// The script has to be in place before the request, because the block takes effect when the
// session is created. The POST leaves out END_STREAM, so the client could still have body frames
// on their way.
const Setup kResetByModule{"stream 1 blocked by a filter", [](Harness& h) {
                             h.sessions.Script(1, Blocking());
                             h.Request(1, Post(), false);
                           }};
const Setup kResetByClient{"stream 1 reset by the client", [](Harness& h) {
                             h.Request(1, Post(), false);
                             h.Client(Writer::RstStream(1, hp::kCancel));
                           }};
const Setup kResetByServer{"stream 1 reset by the server", [](Harness& h) {
                             h.Request(1, Post(), false);
                             h.Server(Writer::RstStream(1, hp::kRefusedStream));
                           }};
// END_STREAM on the GET closes the request side and END_STREAM on the response HEADERS closes the
// other, so the stream ends without a reset.
const Setup kEnded{"stream 1 ended both ways", [](Harness& h) {
                     h.Request(1, Get(), true);
                     h.Server(h.server_writer.Headers(1, Status(), true));
                   }};

struct Row {
  const Setup* setup;
  const char* frame_name;
  std::uint32_t from;
  // Takes the sender's Writer instead of ready bytes: a header block depends on the deflater state
  // left by the blocks the setup already sent.
  std::function<std::string(Writer&)> frame;
  // 0 when the connection goes on, which includes errors confined to one stream; otherwise the
  // connection error code as a result.
  uvo::result_t result;
  // In Describe's notation, with an empty string for no frames at all. "G3:1" is GOAWAY with last
  // stream 3 and code 1; the server's copy reads "G0:1" because the server opened no stream.
  const char* to_client;
  const char* to_server;
};

std::string Data(std::uint32_t id) { return Writer::Data(id, "late"); }

TEST(Http2StreamStates, FramesOnStreamsTheModuleDoesNotCarry) {
  const uvo::result_t kProtocol = hp::Http2ErrorResult(hp::kProtocolError);
  const uvo::result_t kClosed = hp::Http2ErrorResult(hp::kStreamClosed);
  // The id decides between outcomes for the same frame. After 3 was opened, client DATA on 5 is
  // idle and gives GOAWAY to both peers, while DATA on 1 gives only RST_STREAM with code 5 to the
  // client and result 0.
  const Row rows[] = {
      // Idle ids: a client HEADERS opens, PRIORITY passes, anything else ends the connection.
      {&kIdle, "client HEADERS", kClient, [](Writer& w) { return w.Headers(5, Get(), true); }, 0, "", "H5+"},
      {&kIdle, "client PRIORITY", kClient, [](Writer&) { return Writer::Priority(5, 0, 1); }, 0, "", "PR5"},
      {&kIdle, "server PRIORITY", kServer, [](Writer&) { return Writer::Priority(5, 0, 1); }, 0, "PR5", ""},
      {&kIdle, "client DATA", kClient, [](Writer&) { return Data(5); }, kProtocol, "G3:1", "G0:1"},
      {&kIdle, "client RST_STREAM", kClient, [](Writer&) { return Writer::RstStream(5, 8); }, kProtocol, "G3:1",
       "G0:1"},
      {&kIdle, "client WINDOW_UPDATE", kClient, [](Writer&) { return Writer::WindowUpdate(5, 1); }, kProtocol,
       "G3:1", "G0:1"},
      {&kIdle, "client WINDOW_UPDATE of 0", kClient, [](Writer&) { return Writer::WindowUpdate(5, 0); }, kProtocol,
       "G3:1", "G0:1"},
      {&kIdle, "server HEADERS", kServer, [](Writer& w) { return w.Headers(5, Status(), true); }, kProtocol, "G3:1",
       "G0:1"},
      {&kIdle, "server DATA", kServer, [](Writer&) { return Data(5); }, kProtocol, "G3:1", "G0:1"},
      {&kIdle, "server WINDOW_UPDATE", kServer, [](Writer&) { return Writer::WindowUpdate(5, 1); }, kProtocol,
       "G3:1", "G0:1"},
      {&kIdle, "server HEADERS on an even id", kServer, [](Writer& w) { return w.Headers(2, Status(), true); },
       kProtocol, "G3:1", "G0:1"},
      {&kIdle, "server DATA on an even id", kServer, [](Writer&) { return Data(4); }, kProtocol, "G3:1", "G0:1"},
      {&kIdle, "client HEADERS on an even id", kClient, [](Writer& w) { return w.Headers(4, Get(), true); },
       kProtocol, "G3:1", "G0:1"},
      // Ids at or below the highest a peer opened, never open and not remembered.
      {&kSkipped, "client HEADERS", kClient, [](Writer& w) { return w.Headers(1, Get(), true); }, kProtocol, "G3:1",
       "G0:1"},
      {&kSkipped, "client DATA", kClient, [](Writer&) { return Data(1); }, 0, "R1:5", ""},
      {&kSkipped, "server HEADERS", kServer, [](Writer& w) { return w.Headers(1, Status(), true); }, 0, "", "R1:1"},
      {&kSkipped, "client WINDOW_UPDATE", kClient, [](Writer&) { return Writer::WindowUpdate(1, 1); }, 0, "", ""},
      {&kSkipped, "client RST_STREAM", kClient, [](Writer&) { return Writer::RstStream(1, 8); }, 0, "", ""},
      // Reset by the module: late frames are ignored (DATA counted and reopened).
      {&kResetByModule, "client DATA", kClient, [](Writer&) { return Data(1); }, 0, "", ""},
      {&kResetByModule, "client HEADERS", kClient, [](Writer& w) { return w.Headers(1, Get(), true); }, 0, "", ""},
      {&kResetByModule, "server DATA", kServer, [](Writer&) { return Data(1); }, 0, "", ""},
      {&kResetByModule, "client WINDOW_UPDATE", kClient, [](Writer&) { return Writer::WindowUpdate(1, 1); }, 0, "",
       ""},
      // Reset by a peer: its DATA or HEADERS are a stream error STREAM_CLOSED; the other peer,
      // which got the reset from the module, is ignored.
      {&kResetByClient, "client DATA", kClient, [](Writer&) { return Data(1); }, 0, "R1:5", ""},
      {&kResetByClient, "client DATA twice", kClient, [](Writer&) { return Data(1) + Data(1); }, 0, "R1:5", ""},
      {&kResetByClient, "client HEADERS", kClient, [](Writer& w) { return w.Headers(1, Get(), true); }, 0, "R1:5",
       ""},
      {&kResetByClient, "client RST_STREAM", kClient, [](Writer&) { return Writer::RstStream(1, 8); }, 0, "", ""},
      {&kResetByClient, "client PRIORITY", kClient, [](Writer&) { return Writer::Priority(1, 0, 1); }, 0, "", ""},
      {&kResetByClient, "server DATA", kServer, [](Writer&) { return Data(1); }, 0, "", ""},
      {&kResetByServer, "server DATA", kServer, [](Writer&) { return Data(1); }, 0, "", "R1:5"},
      {&kResetByServer, "client DATA", kClient, [](Writer&) { return Data(1); }, 0, "", ""},
      // Ended both ways: DATA or HEADERS end the connection with STREAM_CLOSED.
      {&kEnded, "client DATA", kClient, [](Writer&) { return Data(1); }, kClosed, "G1:5", "G0:5"},
      {&kEnded, "client HEADERS", kClient, [](Writer& w) { return w.Headers(1, Get(), true); }, kClosed, "G1:5",
       "G0:5"},
      {&kEnded, "server DATA", kServer, [](Writer&) { return Data(1); }, kClosed, "G1:5", "G0:5"},
      {&kEnded, "client WINDOW_UPDATE", kClient, [](Writer&) { return Writer::WindowUpdate(1, 1); }, 0, "", ""},
      {&kEnded, "server RST_STREAM", kServer, [](Writer&) { return Writer::RstStream(1, 8); }, 0, "", ""},
      {&kEnded, "client PRIORITY", kClient, [](Writer&) { return Writer::Priority(1, 0, 1); }, 0, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.setup->name) + ", " + row.frame_name);
    // One connection per row, since some rows end theirs and both the header compression state and
    // the remembered streams would leak into the next row.
    Harness h;
    h.Open();
    row.setup->run(h);
    // Discards what the setup itself caused, such as the reset of a blocked stream, which would
    // otherwise show up in the expected strings.
    h.ToClient();
    h.ToServer();
    Writer& writer = row.from == kClient ? h.client_writer : h.server_writer;
    const std::string bytes = row.frame(writer);
    // EXPECT rather than ASSERT, so a failing row is reported under its trace and the remaining
    // rows still run.
    EXPECT_EQ(row.from == kClient ? h.Client(bytes) : h.Server(bytes), row.result);
    EXPECT_EQ(Describe(h.ToClient()), row.to_client);
    EXPECT_EQ(Describe(h.ToServer()), row.to_server);
  }
}

// A remembered stream's late DATA still reopens the sender's connection window.
TEST(Http2StreamStates, LateDataIsCountedAndReopened) {
  Harness h;
  h.Open();
  h.sessions.Script(1, Blocking());
  h.Request(1, Post(), false);
  h.ToClient();
  // 16384 octets is the largest payload HTTP/2 allows by default, and two such frames still fit
  // the initial connection window of 65535.
  const std::string frame = Writer::Data(1, std::string(16384, 'l'));
  ASSERT_EQ(h.Client(frame + frame), 0);
  // 16384 + 16384 = 32768, returned in one update on stream 0 and none on the dead stream 1.
  // Without this credit, ignored DATA would use up the window that all the client's streams share.
  EXPECT_EQ(Describe(h.ToClient()), "W0:32768");
  // A stream reset a hundred streams ago is still remembered.
  h.sessions.SetDefault(Blocking());
  // Ids 3 to 201 in steps of 2 are 100 streams, each blocked by the default script. The blocks
  // share one deflater, so they must be sent in the order they were written.
  std::string many;
  for (std::uint32_t id = 3; id <= 201; id += 2) many += h.client_writer.Headers(id, Get(), true);
  ASSERT_EQ(h.Client(many), 0);
  h.ToClient();
  // Had stream 1 been forgotten, it would count as an id skipped below the highest, and this DATA
  // would draw "R1:5" as in the kSkipped row. Silence therefore shows that the reason for its
  // closing is still known.
  ASSERT_EQ(h.Client(Writer::Data(1, "x")), 0);
  EXPECT_EQ(Describe(h.ToClient()), "");
}

}  // namespace
}  // namespace h2p
