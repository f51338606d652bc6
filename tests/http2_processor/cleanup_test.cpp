// When ended streams leave the stream manager's tables. After an event on a stream the manager
// looks at that stream alone, which holds only while every path that ends some other stream
// cleans up after itself: each step below ends streams along one of those paths, and after each
// call no live stream may be closed or reset.
#include <gtest/gtest.h>

#include <string>

#include "tests/http2_processor/processor_test_util.h"

namespace h2p {
namespace {

void ExpectNoEndedStreamLive(Harness& h, std::uint32_t highest_id) {
  for (std::uint32_t id = 1; id <= highest_id; ++id) {
    const pl::Stream* stream = h.manager().Find(id);
    if (!stream) continue;
    EXPECT_FALSE(stream->IsReset()) << "stream " << id;
    EXPECT_FALSE(stream->IsClosed()) << "stream " << id;
  }
}

TEST(Http2Cleanup, AStreamEndedByAnyPathGoesInTheCallThatEndedIt) {
  Harness h;
  h.Open();
  constexpr std::uint32_t kHighest = 17;
  h.sessions.Script(3, Awaiting("late"));
  // Together more than the connection window toward the client.
  h.sessions.Script(5, Awaiting(std::string(40000, 'b')));
  h.sessions.Script(11, Awaiting(std::string(40000, 'b')));
  h.sessions.Script(17, Holding());
  // Stream 1's DATA releases the held stream 17 (the last, so that it holds back no other)
  // from inside its own call.
  SessionScript releasing;
  releasing.on_data = [&h](std::uint32_t direction) {
    if (FakeSession* held = h.sessions.Live(17); held && direction == 0) held->Release();
  };
  h.sessions.Script(1, releasing);
  // Stream 15's last DATA fails naming stream 13, once stream 15 has ended.
  SessionScript failing;
  failing.on_data = [](std::uint32_t direction) {
    if (direction == 0) throw StreamError("test", 1, 13, hp::kCancel);
  };
  h.sessions.Script(15, failing);
  for (std::uint32_t id = 1; id <= kHighest; id += 2) h.Request(id, Post(), false);
  ExpectNoEndedStreamLive(h, kHighest);

  struct Step {
    const char* what;
    std::function<uvo::result_t()> call;
    std::vector<std::uint32_t> gone;  // streams that must have left the tables after the call
  };
  const std::vector<Step> steps = {
      {"a response, then the request's end",
       [&] {
         h.Server(h.server_writer.Headers(9, Status(), false) + Writer::Data(9, "r", true));
         return h.Client(Writer::Data(9, "q", true));
       },
       {9}},
      {"the other stream's release from inside a call",
       [&] { return h.Client(Writer::Data(1, "q", false) + Writer::Data(17, "q", true)); },
       {}},
      {"the released stream's response", [&] { return h.Server(h.server_writer.Headers(17, Status(), true)); }, {17}},
      {"an asynchronous answer",
       [&] {
         h.Client(Writer::Data(3, "q", true));
         return h.processor().Send(3, nullptr);
       },
       {3}},
      {"an asynchronous answer beyond the connection window, released by a connection WINDOW_UPDATE",
       [&] {
         h.Client(Writer::Data(5, "q", true) + Writer::Data(11, "q", true));
         EXPECT_EQ(h.processor().Send(5, nullptr), 0);
         EXPECT_EQ(h.manager().Find(5), nullptr);
         EXPECT_EQ(h.processor().Send(11, nullptr), 0);
         EXPECT_NE(h.manager().Find(11), nullptr);
         return h.Client(Writer::WindowUpdate(0, 20000));
       },
       {11}},
      {"a failure naming an earlier stream, after the failing stream ended",
       [&] {
         h.Server(h.server_writer.Headers(15, Status(), true));
         return h.Client(Writer::Data(15, "q", true));
       },
       {13, 15}},
      {"a client reset", [&] { return h.Client(Writer::RstStream(1, hp::kCancel)); }, {1}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(step.call(), 0);
    for (std::uint32_t id : step.gone) EXPECT_EQ(h.manager().Find(id), nullptr) << "stream " << id;
    ExpectNoEndedStreamLive(h, kHighest);
    h.ToClient();
    h.ToServer();
  }
  // Only stream 7 never ended.
  EXPECT_EQ(h.manager().stream_count(0), 1u);
  EXPECT_NE(h.manager().Find(7), nullptr);
}

}  // namespace
}  // namespace h2p
