// Whole exchanges through the processor and the real sessions, with scripted filters: what
// each peer gets when the filters pass, hold, block or answer, and the response-side rules.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/http2_sessions/fixture.h"

namespace h2s {
namespace {

TEST(Exchanges, PassBothWaysThroughTheFilters) {
  Harness h;
  auto request = h.host.AddRequest("request", 0);
  auto response = h.host.AddResponse("response", 0);
  h.Open();
  ASSERT_EQ(h.ClientHeaders(1, Get("/a"), true), 0);
  const auto server = h.ToServer();
  EXPECT_EQ(h2p::Describe(server), "H1+");
  EXPECT_EQ(FieldOf(HeadOf(server), ":path"), "/a");
  ASSERT_EQ(h.ServerHeaders(1, Status("200"), false), 0);
  ASSERT_EQ(h.ServerData(1, "hello", true), 0);
  const auto client = h.ToClient();
  EXPECT_EQ(h2p::Describe(client), "H1 D1:5+");
  EXPECT_EQ(Body(client), "hello");
  EXPECT_EQ(response->filter->data(), "hello");
  EXPECT_FALSE(h.Live(1));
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

}  // namespace
}  // namespace h2s
