// Whole exchanges through the processor and the real sessions, with scripted filters: what
// each peer gets when the filters pass, hold, block or answer, and the response-side rules.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/http2_sessions/fixture.h"

namespace h2s {
namespace {

// Also through Http2Processor::Create, which the detector calls: the same sessions.
TEST(Exchanges, PassBothWaysThroughTheFilters) {
  for (const bool by_create : {false, true}) {
    SCOPED_TRACE(by_create ? "Create" : "CreateWithSessions");
    Harness h(false, by_create);
    auto request = h.host.AddRequest("request", 0);
    auto response = h.host.AddResponse("response", 0);
    h.Open();
    ASSERT_EQ(h.ClientHeaders(1, Get("/a"), true), 0);
    const auto server = h.ToServer();
    EXPECT_EQ(h2p::Describe(server), "H1+");
    EXPECT_EQ(FieldOf(HeadOf(server), ":path"), "/a");
    EXPECT_EQ(request->filter->ends().size(), 1u);
    ASSERT_EQ(h.ServerHeaders(1, Status("200"), false), 0);
    ASSERT_EQ(h.ServerData(1, "hello", true), 0);
    const auto client = h.ToClient();
    EXPECT_EQ(h2p::Describe(client), "H1 D1:5+");
    EXPECT_EQ(Body(client), "hello");
    EXPECT_EQ(response->filter->data(), "hello");
    EXPECT_FALSE(h.Live(1));
  }
}

// The request head reaches the filters before any DATA: a request with a body gets one empty
// run at once, one without gets its only run as the last.
TEST(Exchanges, TheHeadReachesTheFiltersBeforeTheBody) {
  Harness h;
  auto request = h.host.AddRequest("request", 0);
  h.Open();
  ASSERT_EQ(h.ClientHeaders(1, Post(), false), 0);
  EXPECT_EQ(request->filter->runs(), std::vector<std::string>{""});
  EXPECT_TRUE(request->filter->ends().empty());
  ASSERT_EQ(h.ClientData(1, "abc", true), 0);
  EXPECT_EQ(request->filter->data(), "abc");
  EXPECT_EQ(request->filter->ends().size(), 1u);
  EXPECT_EQ(h.ServerSees(), "H1 D1:3+");

  ASSERT_EQ(h.ClientHeaders(3, Get(), true), 0);
  EXPECT_EQ(request->filter->ends().size(), 2u);
  EXPECT_EQ(h.ServerSees(), "H3+");
}

TEST(Exchanges, InformationalHeadsGoStraightToTheClient) {
  Harness h;
  auto response = h.host.AddResponse("response", 0);
  h.Open();
  ASSERT_EQ(h.ClientHeaders(1, Get(), true), 0);
  h.ToServer();
  ASSERT_EQ(h.ServerHeaders(1, With(Status("103"), {{"link", "</s.css>; rel=preload"}}), false), 0);
  const auto early = h.ToClient();
  EXPECT_EQ(h2p::Describe(early), "H1");
  EXPECT_EQ(FieldOf(HeadOf(early), ":status"), "103");
  EXPECT_EQ(FieldOf(HeadOf(early), "link"), "</s.css>; rel=preload");
  EXPECT_EQ(response->filter->data_calls(), 0);  // no response yet
  ASSERT_EQ(h.ServerHeaders(1, Status("204"), true), 0);
  const auto final_head = h.ToClient();
  EXPECT_EQ(h2p::Describe(final_head), "H1+");
  EXPECT_EQ(FieldOf(HeadOf(final_head), ":status"), "204");
  EXPECT_FALSE(h.Live(1));
}

// A filter awaits and lets the request go from another thread: the request goes out then,
// and the response follows as usual.
TEST(Exchanges, AHeldRequestGoesOutWhenReleasedFromAnotherThread) {
  Harness h;
  auto judge = h.host.AddRequest("judge", 2, [](RequestFilter& f) { f.Await(); });
  h.Open();
  ASSERT_EQ(h.ClientHeaders(1, Get("/held"), true), 0);
  EXPECT_EQ(h.ServerSees(), "");
  std::thread other([&] { EXPECT_EQ(judge->awaits.at(0)->Resume(), uvo::sOk); });
  other.join();
  const auto server = h.ToServer();
  EXPECT_EQ(h2p::Describe(server), "H1+");
  EXPECT_EQ(FieldOf(HeadOf(server), ":path"), "/held");
  ASSERT_EQ(h.ServerHeaders(1, Status("200"), true), 0);
  EXPECT_EQ(h.ClientSees(), "H1+");
  EXPECT_FALSE(h.Live(1));
}

TEST(Exchanges, ABlockResetsTheStream) {
  Harness h;
  h.host.AddRequest("judge", 2, [](RequestFilter& f) {
    std::int32_t partial = -1;
    f.Note(f.controller()->Block(&partial));
  });
  h.Open();
  ASSERT_EQ(h.ClientHeaders(1, Post(), false), 0);
  EXPECT_EQ(h.ClientSees(), "R1:0");
  EXPECT_EQ(h.ServerSees(), "");
  EXPECT_FALSE(h.Live(1));
  // What the client still sends on it is dropped.
  ASSERT_EQ(h.ClientData(1, "late", true), 0);
  EXPECT_EQ(h.ServerSees(), "");
}

// Answered before the request went out: the server never hears of the stream. Answered once
// the whole request went out: the server's whole response is swallowed.
TEST(Exchanges, AFilterAnswersBeforeOrAfterTheRequestWentOut) {
  struct Case {
    const char* name;
    std::uint32_t kind;  // kind 1 answers among the observers, once the request went out
    const char* server;
  } cases[] = {{"before", 2, ""}, {"after", 1, "H1+"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    auto answer = Answer("HTTP/1.1 403 Forbidden", "", "denied");
    h.host.AddRequest("judge", c.kind, [&](RequestFilter& f) { f.Note(f.controller()->ResponseWith(answer.get())); });
    h.Open();
    ASSERT_EQ(h.ClientHeaders(1, Get(), true), 0);
    const auto client = h.ToClient();
    EXPECT_EQ(h2p::Describe(client), "H1 D1:6+");
    EXPECT_EQ(FieldOf(HeadOf(client), ":status"), "403");
    EXPECT_EQ(Body(client), "denied");
    EXPECT_EQ(h.ServerSees(), c.server);
    ASSERT_EQ(h.ServerHeaders(1, Status("200"), false), 0);
    ASSERT_EQ(h.ServerData(1, "theirs", true), 0);
    EXPECT_EQ(h.ClientSees(), "");
    EXPECT_FALSE(h.Live(1));
  }
}

// A filter that awaits in the body answers from another thread: the answer goes out, and the
// server, which got the head and never gets the rest, is told the stream is not needed.
TEST(Exchanges, AnAnswerToARequestPartlySentCancelsItsServerSide) {
  Harness h;
  auto answer = Answer("HTTP/1.1 200 OK", "", "mine");
  auto judge = h.host.AddRequest("judge", 2);
  judge->OnData([](RequestFilter& f) {
    if (f.filter->data_calls() == 2) f.Await();
  });
  h.Open();
  ASSERT_EQ(h.ClientHeaders(1, Post(), false), 0);
  EXPECT_EQ(h.ServerSees(), "H1");
  ASSERT_EQ(h.ClientData(1, "body", true), 0);
  std::thread other([&] { EXPECT_EQ(judge->awaits.at(0)->ResponseWith(answer.get()), uvo::sOk); });
  other.join();
  const auto client = h.ToClient();
  EXPECT_EQ(h2p::Describe(client), "H1 D1:4+");
  EXPECT_EQ(Body(client), "mine");
  EXPECT_EQ(h.ServerSees(), "R1:8");
  EXPECT_FALSE(h.Live(1));
  // The server's answer in flight is dropped.
  ASSERT_EQ(h.ServerHeaders(1, Status("200"), false), 0);
  ASSERT_EQ(h.ServerData(1, "theirs", true), 0);
  EXPECT_EQ(h.ClientSees(), "");
  EXPECT_EQ(h.ServerSees(), "");
}

TEST(Exchanges, ConnectionCloseInAFiltersAnswerAsksForAGracefulShutdown) {
  struct Case {
    const char* value;
    bool shutdown;
  } cases[] = {{"close", true}, {"CLOSE", true}, {"cLoSe", true}, {"close, upgrade", false}, {"keep-alive", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Harness h;
    auto answer = Answer("HTTP/1.1 200 OK", std::string("Connection: ") + c.value + "\r\n", "x");
    h.host.AddRequest("judge", 2, [&](RequestFilter& f) { f.Note(f.controller()->ResponseWith(answer.get())); });
    h.Open();
    ASSERT_EQ(h.ClientHeaders(1, Get(), true), 0);
    const auto client = h.ToClient();
    EXPECT_EQ(FieldOf(HeadOf(client), "connection"), "<none>");
    EXPECT_EQ(h2p::Describe(client), c.shutdown ? "H1 D1:1+ G1:0" : "H1 D1:1+");
    EXPECT_EQ(h.ServerSees(), c.shutdown ? "G0:0" : "");
  }
}

// The filter answers later through its sender: the answer is bigger than the client's stream
// window and arrives whole once the client opens it.
TEST(Exchanges, ALaterAnswerBeyondTheStreamWindowArrivesWhole) {
  Harness h;
  uvo::ref_ptr<pl::IAsyncResponseSender> sender;
  h.host.AddRequest("judge", 2, [&](RequestFilter& f) {
    f.Note(f.As<pl::IRequestSessionExclusiveController>()->ResponseAsync(nullptr, sender.put()));
  });
  h.Open({{hp::kSettingsInitialWindowSize, 100}});
  ASSERT_EQ(h.ClientHeaders(1, Get(), true), 0);
  ASSERT_TRUE(sender);
  EXPECT_EQ(h.ClientSees(), "");
  EXPECT_EQ(h.ServerSees(), "");
  const std::string body(1000, 'b');
  auto answer = Answer("HTTP/1.1 200 OK", "", body);
  std::thread other([&] { EXPECT_EQ(sender->Send(answer.get()), uvo::sOk); });
  other.join();
  auto client = h.ToClient();
  EXPECT_EQ(h2p::Describe(client), "H1 D1:100");
  ASSERT_EQ(h.Client(Writer::WindowUpdate(1, 900)), 0);
  const auto rest = h.ToClient();
  EXPECT_EQ(h2p::Describe(rest), "D1:900+");
  EXPECT_EQ(Body(client) + Body(rest), body);
  EXPECT_EQ(h.ServerSees(), "");
  EXPECT_FALSE(h.Live(1));
}

// A filter that answers later hears that the request ended once its stream goes, whether the
// client reset it or the host let the connection go; its sender then reaches nothing.
TEST(Exchanges, AWaitingAnswerIsShutDownWhenItsStreamGoes) {
  for (bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset by the client" : "connection released");
    Harness h;
    auto completion = testhost::make<RecordingCompletionImpl>();
    uvo::ref_ptr<pl::IAsyncResponseSender> sender;
    h.host.AddRequest("judge", 2, [&](RequestFilter& f) {
      f.Note(f.As<pl::IRequestSessionExclusiveController>()->ResponseAsync(completion.get(), sender.put()));
    });
    h.Open();
    ASSERT_EQ(h.ClientHeaders(1, Get(), true), 0);
    ASSERT_EQ(completion->calls(), 0);
    if (reset) {
      ASSERT_EQ(h.Client(Writer::RstStream(1, hp::kCancel)), 0);
      EXPECT_FALSE(h.Live(1));
    } else {
      h.Release();
    }
    EXPECT_EQ(completion->calls(), 1);
    auto answer = Answer("HTTP/1.1 200 OK", "", "late");
    EXPECT_EQ(sender->Send(answer.get()), uvo::sOk);
    EXPECT_EQ(h.ClientSees(), "");
    EXPECT_EQ(h.ServerSees(), "");
  }
}

std::string Gzip(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A gzip body that a filter edited after decoding goes out decoded and without
// Content-Encoding; one whose decoding fell back at its first bytes keeps its label. (Unedited
// bodies go out as received.)
TEST(Exchanges, ContentEncodingGoesOnlyWithABodyLeftEncoded) {
  const std::string text(300, 'g');
  struct Case {
    const char* name;
    std::string body;
    const char* encoding;
    std::string delivered;
  } cases[] = {{"decoded", Gzip(text), "<none>", "X" + text},
               {"fallen back", std::string(40, 'z'), "gzip", "X" + std::string(40, 'z')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    auto editor = h.host.AddResponse("editor", 2);
    editor->OnData([](ResponseFilter& f) {
      static const std::uint8_t kMark = 'X';
      if (f.filter->data_calls() == 1)
        f.Note(f.As<pl::IResponseSessionDataInjector>()->InjectData(0, &kMark, &kMark + 1));
    });
    h.Open();
    ASSERT_EQ(h.ClientHeaders(1, Get(), true), 0);
    ASSERT_EQ(h.ServerHeaders(1, With(Status("200"), {{"content-encoding", "gzip"}}), false), 0);
    ASSERT_EQ(h.ServerData(1, c.body, true), 0);
    const auto client = h.ToClient();
    EXPECT_EQ(editor->answers, std::vector<uvo::result_t>{uvo::sOk});
    EXPECT_EQ(FieldOf(HeadOf(client), "content-encoding"), c.encoding);
    EXPECT_EQ(Body(client), c.delivered);
  }
}

TEST(Exchanges, TrailersEndTheMessageBothWays) {
  Harness h;
  auto request = h.host.AddRequest("request", 0);
  auto response = h.host.AddResponse("response", 0);
  h.Open();
  ASSERT_EQ(h.ClientHeaders(1, Post(), false), 0);
  ASSERT_EQ(h.ClientData(1, "abc"), 0);
  ASSERT_EQ(h.ClientHeaders(1, {{"x-checksum", "1"}}, true), 0);
  auto server = h.ToServer();
  EXPECT_EQ(h2p::Describe(server), "H1 D1:3 H1+");
  EXPECT_EQ(server.back().fields, (Fields{{"x-checksum", "1"}}));
  EXPECT_EQ(request->filter->ends(), std::vector<pl::EndOfDataReason>{pl::EndOfDataReason::Complete});
  ASSERT_EQ(h.ServerHeaders(1, Status("200"), false), 0);
  ASSERT_EQ(h.ServerData(1, "de"), 0);
  ASSERT_EQ(h.ServerHeaders(1, {{"grpc-status", "0"}}, true), 0);
  const auto client = h.ToClient();
  EXPECT_EQ(h2p::Describe(client), "H1 D1:2 H1+");
  EXPECT_EQ(client.back().fields, (Fields{{"grpc-status", "0"}}));
  EXPECT_EQ(response->filter->ends(), std::vector<pl::EndOfDataReason>{pl::EndOfDataReason::Complete});
  EXPECT_FALSE(h.Live(1));
}

// The end of the client's direction cuts off a request still open; an ended one is not told.
TEST(Exchanges, EndOfDataTerminatesOnlyWhatIsStillOpen) {
  Harness h;
  auto request = h.host.AddRequest("request", 0);
  h.Open();
  ASSERT_EQ(h.ClientHeaders(1, Get(), true), 0);
  ASSERT_EQ(h.ClientHeaders(3, Post(), false), 0);
  ASSERT_EQ(h.EndOfData(kClient), 0);
  EXPECT_EQ(request->filter->ends(),
            (std::vector<pl::EndOfDataReason>{pl::EndOfDataReason::Complete, pl::EndOfDataReason::Terminated}));
}

// A pushed request is complete from the start: its filters see it whole at once and its head
// goes to the client as the promise; nothing goes toward the server on the promised stream.
TEST(Exchanges, APushedRequestGoesAsThePromise) {
  Harness h;
  auto request = h.host.AddRequest("request", 0);
  h.Open();
  ASSERT_EQ(h.ClientHeaders(1, Get(), true), 0);
  h.ToServer();
  ASSERT_EQ(h.ServerHeaders(1, Status("200"), false), 0);
  ASSERT_EQ(h.PushPromise(1, 2, Get("/pushed.css")), 0);
  const auto promise = h.ToClient();
  EXPECT_EQ(h2p::Describe(promise), "PP1:2");
  EXPECT_EQ(FieldOf(promise.back().fields, ":path"), "/pushed.css");
  EXPECT_EQ(request->filter->ends().size(), 2u);
  ASSERT_EQ(h.ServerHeaders(2, Status("200"), false), 0);
  ASSERT_EQ(h.ServerData(2, "css", true), 0);
  EXPECT_EQ(h.ClientSees(), "H2 D2:3+");
  EXPECT_FALSE(h.Live(2));
  EXPECT_EQ(h.ServerSees(), "");
}

// Stream 1 of an h2c upgrade carries only the response; later streams are not held behind it.
TEST(Exchanges, AfterAnH2cUpgradeLaterStreamsGoOutAtOnce) {
  Harness h(true);
  auto response = h.host.AddResponse("response", 0);
  h.Open();
  ASSERT_TRUE(h.Live(1));
  ASSERT_EQ(h.ClientHeaders(3, Get("/next"), true), 0);
  EXPECT_EQ(h.ServerSees(), "H3+");
  ASSERT_EQ(h.ServerHeaders(1, Status("200"), false), 0);
  ASSERT_EQ(h.ServerData(1, "up", true), 0);
  EXPECT_EQ(h.ClientSees(), "H1 D1:2+");
  EXPECT_EQ(response->filter->data(), "up");
  EXPECT_FALSE(h.Live(1));
}

}  // namespace
}  // namespace h2s
