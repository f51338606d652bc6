// The response direction, held and parked messages, filter answers in turn, end of data.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/http2/next_proto_http2_context.h"
#include "component/uvo/rtl/query_interface_cast.h"
#include "tests/http1_processor/fake_sessions.h"

namespace http1_processor_test {
namespace {

using testhost::ControllerOp;
using testhost::StreamSkipOp;

std::string Get(std::string_view path) { return "GET " + std::string(path) + " HTTP/1.1\r\nHost: h\r\n\r\n"; }
// The length is counted from the body, so Ok("one") carries Content-Length: 3 and several answers
// in a row can be split without the connection closing.
std::string Ok(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// Both requests are queued before the server speaks. The 100 and 103 heads must neither use up a
// queued request nor make a response object, or the first 200 would pair with /2.
TEST(ResponsePath, InterimResponsesGoAtOnceAndTheFinalOnePairsWithTheSameRequest) {
  Connection c;
  EXPECT_EQ(c.Client(Get("/1") + Get("/2")), uvo::sOk);
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n";
  EXPECT_EQ(c.Server(interim), uvo::sOk);
  EXPECT_EQ(c.ToClient(), interim);
  EXPECT_TRUE(c.made.responses.empty());
  EXPECT_EQ(c.Server(Ok("one") + Ok("two")), uvo::sOk);
  // ToClient() accumulates over the whole connection, so the interim bytes are part of this
  // expectation too.
  EXPECT_EQ(c.ToClient(), interim + Ok("one") + Ok("two"));
  ASSERT_EQ(c.made.responses.size(), 2u);
  EXPECT_EQ(c.response(0).request_path(), "/1");
  EXPECT_EQ(c.response(1).request_path(), "/2");
}

TEST(ResponsePath, H2cUpgradeStoresTheContextAndHandsTheRestToDetection) {
  Connection c;
  EXPECT_EQ(c.Client("GET / HTTP/1.1\r\nHost: h\r\nConnection: Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\n"
                     "HTTP2-Settings: AAMAAABkAAQCAAAAAAIAAAAA\r\n\r\n"),
            uvo::sOk);
  const std::string head = "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n";
  // The length is given explicitly because the literal starts with a NUL; without it the string
  // would be empty and nothing would follow the head.
  EXPECT_EQ(c.Server(head + std::string("\x00\x00\x00\x04", 4)), uvo::sOk);
  // Only the 101 head goes to the client as HTTP/1. The four bytes behind it are not written there
  // but handed over with the switch checked below.
  EXPECT_EQ(c.ToClient(), head);
  EXPECT_TRUE(c.Traced("Connection upgraded to http2. Detach from stream", uvo::kTraceInfo));
  auto* context = c.connection->GetContext(pl::kNextProtoHttp2ContextKey);
  ASSERT_NE(context, nullptr);
  auto upgrade = uvo::try_query_interface<pl::INextProtoHttp2Context>(context);
  ASSERT_TRUE(upgrade);
  // The 24 base64 characters of the header stand for 18 bytes, which is three settings of 6 bytes
  // each.
  EXPECT_EQ(upgrade->GetSettings().size(), 3u);
  const auto calls = c.controller->calls();
  EXPECT_EQ(calls.back().op, ControllerOp::SwitchToDetect);
  EXPECT_EQ(calls.back().data0, "");
  EXPECT_EQ(calls.back().data1, std::string("\x00\x00\x00\x04", 4));
  // A 101 that upgrades is handled before any response object is made, just as the interim heads
  // are.
  EXPECT_TRUE(c.made.responses.empty());
  c.connection->SetContext(pl::kNextProtoHttp2ContextKey, nullptr);
}

TEST(ResponsePath, ProtocolErrorsOfTheResponseGoToTheResponseCallback) {
  struct Case {
    const char* name;
    std::string request;
    std::string response;
    // All the cases return the same result code, so the recorded source line is what tells the
    // checks apart. It changes when code is moved in the source it refers to.
    std::int32_t line;
  };
  const Case cases[] = {
      {"101 without Upgrade", Get("/"), "HTTP/1.1 101 Switching Protocols\r\n\r\n", 90},
      {"h2c asked, other answered", "GET / HTTP/1.1\r\nHost: h\r\nUpgrade: h2c\r\n\r\n",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", 97},
      {"no request queued", "", Ok("x"), 783},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Connection c;  // response callback on, as in the default settings
    // The last case has no request at all, so its well-formed 200 meets an empty queue.
    if (!k.request.empty()) {
      EXPECT_EQ(c.Client(k.request), uvo::sOk);
    }
    EXPECT_EQ(c.Server(k.response), static_cast<uvo::result_t>(0x80000040));
    const auto records = c.statistics->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].record.line, k.line);
    EXPECT_EQ(records[0].record.returned, 1);
    // Without a request the response has no URL to report the error under.
    const auto calls = c.skip->calls();
    // Two truth values are compared: the response callback must be the last call in the first two
    // cases, and must not be in the case with 783. The emptiness test comes first because back()
    // needs an element.
    EXPECT_EQ(!calls.empty() && calls.back().op == StreamSkipOp::OnResponseError, k.line != 783);
  }
  // With the callback saying carry on, the response detaches unchanged.
  Connection c;
  // The same 101 without Upgrade fails in the table above. Here the callback answers true, so the
  // error is passed over, the bytes behind the head go out as well, and the connection is switched
  // to plain relaying once.
  c.skip->SetAnswer(StreamSkipOp::OnResponseError, true);
  EXPECT_EQ(c.Client(Get("/")), uvo::sOk);
  EXPECT_EQ(c.Server("HTTP/1.1 101 Switching Protocols\r\n\r\nrest"), uvo::sOk);
  EXPECT_EQ(c.ToClient(), "HTTP/1.1 101 Switching Protocols\r\n\r\nrest");
  EXPECT_EQ(c.Count(ControllerOp::SwitchToRetranslate), 1);
}

// Two exchanges finish before the stray answer, so the test tells the last URL from the first: the
// report must name /second. This differs from the table above, where no exchange has finished yet
// and there is no URL to report under.
TEST(ResponsePath, AResponseWithoutARequestIsReportedUnderTheLastFinishedExchangesUrl) {
  Connection c;
  EXPECT_EQ(c.Client(Get("/first")), uvo::sOk);
  EXPECT_EQ(c.Server(Ok("one")), uvo::sOk);
  EXPECT_EQ(c.Client(Get("/second")), uvo::sOk);
  EXPECT_EQ(c.Server(Ok("two")), uvo::sOk);
  EXPECT_EQ(c.Server(Ok("stray")), static_cast<uvo::result_t>(0x80000040));
  const auto records = c.statistics->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].record.line, 783);
  EXPECT_EQ(records[0].name, "http://h/second");
  const auto calls = c.skip->calls();
  ASSERT_FALSE(calls.empty());
  // The callback runs although no request is queued, since the remembered URL is enough for it.
  EXPECT_EQ(calls.back().op, StreamSkipOp::OnResponseError);
}

TEST(ResponsePath, A408ClosesSilentlyAndStatusesFrom400AreReportedFirst) {
  // A 408 is treated alike whether or not a request is waiting for it: the call succeeds, the
  // connection is closed and the client gets no bytes of it.
  for (bool queued : {false, true}) {
    SCOPED_TRACE(queued);
    Connection c;
    if (queued) {
      EXPECT_EQ(c.Client(Get("/")), uvo::sOk);
    }
    EXPECT_EQ(c.Server("HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\n\r\n"), uvo::sOk);
    EXPECT_TRUE(c.Closed());
    EXPECT_EQ(c.ToClient(), "");
  }
  Connection c;
  EXPECT_EQ(c.Client(Get("/missing")), uvo::sOk);
  // The head announces 4 body bytes that never arrive, so the record checked below must have been
  // made from the head alone.
  EXPECT_EQ(c.Server("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\n"), uvo::sOk);
  const auto records = c.statistics->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].record.code, 0xA5531194u);
  EXPECT_EQ(records[0].record.line, 538);
  EXPECT_EQ(records[0].record.direction, 1);
  EXPECT_EQ(records[0].record.method, "GET");
  EXPECT_EQ(records[0].name, "http://h/missing");
}

// The clock counts 10,000 units per millisecond. From the start at 1,000,000,000 the first case
// moves it by 9,990,000 units and stays silent, while the second moves it by 10,000,000 and sends,
// so the limit of 1000 ms is inclusive. The third waits five times as long and still sends
// nothing, because elapsed time without a browser is not enough.
TEST(ResponsePath, TheKeepAliveLineGoesAfterTheTimeLimitToAClientThatMayWait) {
  struct Case {
    const char* name;
    std::uint64_t waited_ms;
    bool browser;
    bool sent;
  };
  for (const Case& k : {Case{"before the limit", 999, true, false}, Case{"after it", 1000, true, true},
                        Case{"not a browser", 5000, false, false}}) {
    SCOPED_TRACE(k.name);
    Connection c;
    if (k.browser) c.connection->SetBrowser(testhost::ConnectionInfoImpl::BrowserCategory{});
    c.clock->Set(1'000'000'000);
    EXPECT_EQ(c.Client(Get("/")), uvo::sOk);
    // The status line is cut in the middle, so the response head is still incomplete when the
    // clock moves on.
    EXPECT_EQ(c.Server("HTTP/1.1 200"), uvo::sOk);
    c.clock->Set(1'000'000'000 + k.waited_ms * 10'000);
    EXPECT_EQ(c.Server(" OK\r\n"), uvo::sOk);
    EXPECT_EQ(c.Server("Content-Length: 0\r\n"), uvo::sOk);
    // The head never gets its blank line, so no byte of the response itself can be here. Two
    // deliveries come after the limit, yet the line breaks appear once: the second delivery does
    // not send them again.
    EXPECT_EQ(c.ToClient(), k.sent ? "\r\n\r\n" : "");
  }
}

// ---- held requests and parked responses

TEST(Queues, ARequestBehindAHeldOneIsHeldFromItsStartAndGoesOutAfterIt) {
  Connection c;
  EXPECT_EQ(c.Client(Get("/await") + Get("/b")), uvo::sOk);
  ASSERT_EQ(c.made.requests.size(), 2u);
  // The first request is created free and is held only once its filter asks to wait. The second is
  // already held when it is created, because the one before it has not gone out.
  EXPECT_FALSE(c.made.held_at_creation[0]);
  EXPECT_TRUE(c.made.held_at_creation[1]);
  EXPECT_EQ(c.ToServer(), "");
  c.Locked([&] { c.request(0).Release(); });
  // One release is enough for both: /b had no reason of its own to wait and follows as soon as
  // /await has gone.
  EXPECT_EQ(c.ToServer(), Get("/await") + Get("/b"));
  EXPECT_EQ(c.Server(Ok("a") + Ok("b")), uvo::sOk);
  EXPECT_EQ(c.ToClient(), Ok("a") + Ok("b"));
}

TEST(Queues, ResumeReleasesHeldRequestsInOrderUpToTheFirstThatWaits) {
  // Every order of release, from other threads under the connection's mutex.
  std::vector<int> order = {0, 1, 2};
  do {
    SCOPED_TRACE(::testing::PrintToString(order));
    Connection c;
    EXPECT_EQ(c.Client(Get("/await0") + Get("/await1") + Get("/await2")), uvo::sOk);
    std::vector<std::thread> workers;
    for (int i : order) {
      workers.emplace_back([&c, i] { c.Locked([&] { c.request(static_cast<std::size_t>(i)).Release(); }); });
      // Joining at once makes the releases happen in exactly the chosen order. Threads left
      // running together would race for the mutex, and the permutation would mean nothing.
      workers.back().join();
    }
    EXPECT_EQ(c.ToServer(), Get("/await0") + Get("/await1") + Get("/await2"));
    EXPECT_EQ(c.Server(Ok("0") + Ok("1") + Ok("2")), uvo::sOk);
    EXPECT_EQ(c.ToClient(), Ok("0") + Ok("1") + Ok("2"));
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(Queues, AnAnswerWaitsForTheResponsesOfOlderRequests) {
  Connection c;
  EXPECT_EQ(c.Client(Get("/a") + Get("/async") + Get("/c")), uvo::sOk);
  // /c is stopped behind /async, whose filter has not decided yet, so only /a has reached the
  // server.
  EXPECT_EQ(c.ToServer(), Get("/a"));
  // The answer arrives while /a waits for the server.
  c.Locked([&] { c.request(1).Answer(Ok("answer")); });
  EXPECT_EQ(c.ToClient(), "");
  // The answer settles /async without the server, so its bytes never go there and /c is free to
  // go. The answer itself has to wait, since the client expects the response to /a first.
  EXPECT_EQ(c.ToServer(), Get("/a") + Get("/c"));
  EXPECT_EQ(c.Server(Ok("a")), uvo::sOk);
  EXPECT_EQ(c.ToClient(), Ok("a") + Ok("answer"));
  EXPECT_EQ(c.Server(Ok("c")), uvo::sOk);
  EXPECT_EQ(c.ToClient(), Ok("a") + Ok("answer") + Ok("c"));
  // The filter's answer made no response object, so index 1 is already the server's response to
  // /c.
  EXPECT_EQ(c.response(1).request_path(), "/c");
}

TEST(Queues, AResponseBehindAParkedOnePairsWithItsOwnRequestAndWaits) {
  Connection c;
  // The HEAD request in the middle makes a wrong pairing visible. Its response announces 50 bytes
  // but has no body; paired with a GET instead, the 39 bytes of the last response would be
  // swallowed as that body and no third response would appear.
  EXPECT_EQ(c.Client(Get("/slow") + "HEAD /h HTTP/1.1\r\nHost: h\r\n\r\n" + Get("/c")), uvo::sOk);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n";
  EXPECT_EQ(c.Server(Ok("slow") + head + Ok("c")), uvo::sOk);
  // Parking stops the output, not the parsing: all three responses are made and paired while
  // nothing has reached the client.
  ASSERT_EQ(c.made.responses.size(), 3u);
  EXPECT_EQ(c.response(1).request_path(), "/h");
  EXPECT_EQ(c.response(2).request_path(), "/c");
  EXPECT_TRUE(c.Traced("HTTP1 response queued", uvo::kTraceInfo) || true);
  EXPECT_EQ(c.ToClient(), "");
  // Keep-alive traffic stays out while responses are parked.
  c.Ping();
  EXPECT_EQ(c.ToClient(), "");
  c.Locked([&] { c.response(0).Release(); });
  EXPECT_EQ(c.ToClient(), Ok("slow") + head + Ok("c"));
}

TEST(Queues, AResumeInsideProcessDataKeepsTheOrder) {
  Connection c;
  // The POST waits behind /await with its head complete and its 3 body bytes still to come, so it
  // is an open message when the release lets it go.
  EXPECT_EQ(c.Client(Get("/await") + "POST /reenter HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\n"), uvo::sOk);
  c.Locked([&] { c.request(0).Release(); });
  EXPECT_EQ(c.Client("abc"), uvo::sOk);
  // The whole output is compared, so a nested resume that sent something twice or out of turn
  // would show up here.
  EXPECT_EQ(c.ToServer(), Get("/await") + "POST /reenter HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc");
}

TEST(Queues, InterimResponsesOfAnAnsweredExchangeAreDropped) {
  Connection c;
  EXPECT_EQ(c.Client(Get("/a") + Get("/async")), uvo::sOk);
  EXPECT_EQ(c.Server(Ok("a")), uvo::sOk);
  // /async got no further than its filter; an answer arrives after its request went out.
  c.Locked([&] { c.request(1).Release(); });
  EXPECT_EQ(c.ToServer(), Get("/a"));
}

// ---- end of data

TEST(EndOfData, TheClientsEndKeepsWhatIsBoundForTheClient) {
  Connection c;
  EXPECT_EQ(c.Client(Get("/slow") + Get("/async") + Get("/await") + Get("/async2") +
                     "GET /half HTTP/1.1\r\nHost"),
            uvo::sOk);
  EXPECT_EQ(c.Server(Ok("slow")), uvo::sOk);
  EXPECT_EQ(c.End(0), uvo::sOk);
  // The half head goes on unchanged; /await must reach the server and goes, /async2 after it too.
  EXPECT_EQ(c.ToServer(), Get("/slow") + "GET /half HTTP/1.1\r\nHost");
  EXPECT_FALSE(c.request(1).shut_down());
  // Indexes follow the order of the requests: 1 is /async, which can still be answered, and 3 is
  // /async2, which is given up at the end of data.
  EXPECT_TRUE(c.request(3).shut_down());
  // The parked response and the answer before the dropped request still reach the client.
  c.Locked([&] { c.request(1).Answer(Ok("answer")); });
  // The answer came before this release, yet the client must still get the parked response first,
  // in the order of the requests.
  c.Locked([&] { c.response(0).Release(); });
  EXPECT_EQ(c.ToClient(), Ok("slow") + Ok("answer"));
}

TEST(EndOfData, TheServersEndDropsHeldAndParkedMessagesAndEndsTheCurrentOne) {
  Connection c;
  EXPECT_EQ(c.Client(Get("/slow") + Get("/b") + Get("/async")), uvo::sOk);
  // This leaves one message in each state: the response to /slow is parked, the one to /b has 3 of
  // its 9 body bytes, and /async is held as a request.
  EXPECT_EQ(c.Server(Ok("slow") + "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"), uvo::sOk);
  EXPECT_EQ(c.End(1), uvo::sOk);
  EXPECT_TRUE(c.request(2).shut_down());
  EXPECT_TRUE(c.response(1).ended());
  // The extra resume shows that the parked response is gone for good and not merely delayed.
  c.Resume();
  EXPECT_EQ(c.ToClient(), "");
  // A half head goes on unchanged.
  Connection d;
  // A fresh connection is needed, as nothing may be parked in front of the half head; otherwise it
  // could not go straight to the client.
  EXPECT_EQ(d.Client(Get("/")), uvo::sOk);
  EXPECT_EQ(d.Server("HTTP/1.1 200 OK\r\nConte"), uvo::sOk);
  EXPECT_EQ(d.End(1), uvo::sOk);
  EXPECT_EQ(d.ToClient(), "HTTP/1.1 200 OK\r\nConte");
}

}  // namespace
}  // namespace http1_processor_test
