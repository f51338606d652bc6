// The request direction: heads, keep-alive and pipelining in order, the queue limit, skips,
// answers and blocks at the head, and errors on the client's side.
#include <gtest/gtest.h>

#include <string>

#include "component/traffic_processing/protocollers/http/http_parser/common/malformed_message_error.h"
#include "component/uvo/rtl/query_interface_cast.h"
#include "tests/http1_processor/fake_sessions.h"

namespace http1_processor_test {
namespace {

using testhost::ControllerOp;
using testhost::StreamSkipOp;

constexpr std::string_view kGet = "GET /a HTTP/1.1\r\nHost: example.com\r\n\r\n";
constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

TEST(RequestPath, LeadingLineBreaksAndAHeadCutAnywhereGiveTheSameRequest) {
  const std::string input = std::string("\r\n \n") + std::string(kGet);
  for (std::size_t at = 0; at <= input.size(); ++at) {
    SCOPED_TRACE(at);
    Connection c;
    EXPECT_EQ(c.Client(input.substr(0, at)), uvo::sOk);
    if (at < input.size()) {
      // Nothing goes out before the empty line.
      EXPECT_EQ(c.ToServer(), "");
      EXPECT_TRUE(c.made.requests.empty());
    }
    EXPECT_EQ(c.Client(input.substr(at)), uvo::sOk);
    EXPECT_EQ(c.ToServer(), kGet);
    ASSERT_EQ(c.made.requests.size(), 1u);
  }
  // Only line breaks leave nothing behind: the next head is parsed from its first byte.
  Connection c;
  EXPECT_EQ(c.Client("\r\n\r\n  "), uvo::sOk);
  EXPECT_TRUE(c.made.requests.empty());
  EXPECT_EQ(c.Client(kGet), uvo::sOk);
  EXPECT_EQ(c.ToServer(), kGet);
}

TEST(RequestPath, PipelinedRequestsAndResponsesStayInOrderAndPaired) {
  // A HEAD among GETs: pairing it with the wrong request would read the next response's head as
  // its body.
  const std::string requests = "GET /1 HTTP/1.1\r\nHost: h\r\n\r\nHEAD /2 HTTP/1.1\r\nHost: h\r\n\r\n"
                               "POST /3 HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nbody";
  const std::string responses = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none"
                                "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"
                                "HTTP/1.1 201 Created\r\nContent-Length: 5\r\n\r\nthree";
  for (std::size_t at : {std::size_t{0}, std::size_t{10}, std::size_t{60}, responses.size() - 1}) {
    SCOPED_TRACE(at);
    Connection c;
    EXPECT_EQ(c.Client(requests), uvo::sOk);
    EXPECT_EQ(c.ToServer(), requests);
    for (const std::string& piece : Cuts(responses, at)) EXPECT_EQ(c.Server(piece), uvo::sOk);
    EXPECT_EQ(c.ToClient(), responses);
    ASSERT_EQ(c.made.responses.size(), 3u);
    EXPECT_EQ(c.response(0).request_path(), "/1");
    EXPECT_EQ(c.response(1).request_path(), "/2");
    EXPECT_EQ(c.response(2).request_path(), "/3");
    // Every request was answered: one more response has nothing to pair with.
    EXPECT_EQ(c.Server(kOk), static_cast<uvo::result_t>(0x80000040));
  }
}

TEST(RequestPath, TheQueueLimitFailsTheNextRequestWhichDetaches) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> configured;
    std::size_t accepted;
  };
  for (const Case& k : {Case{"default", std::nullopt, 75}, Case{"configured", 3, 3}}) {
    SCOPED_TRACE(k.name);
    Connection c;
    if (k.configured) c.configuration->SetInteger("component.tp.http.pipeline.max_request_queue_size", *k.configured);
    std::string accepted;
    for (std::size_t i = 0; i < k.accepted; ++i) accepted += kGet;
    EXPECT_EQ(c.Client(accepted), uvo::sOk);
    EXPECT_EQ(c.Count(ControllerOp::SwitchToRetranslate), 0);
    const std::string rest = "GET /over HTTP/1.1\r\nHost: h\r\n\r\nGET /after HTTP/1.1\r\n";
    EXPECT_EQ(c.Client(rest), uvo::sOk);
    // The failing request and everything after it pass unchanged; the connection is retranslated.
    EXPECT_EQ(c.ToServer(), accepted + rest);
    EXPECT_EQ(c.Count(ControllerOp::SwitchToRetranslate), 1);
    const auto records = c.statistics->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].record.line, 651);
    EXPECT_EQ(records[0].record.returned, 0);
    EXPECT_EQ(records[0].record.direction, 0);
    EXPECT_EQ(std::string(records[0].record.source_file),
              "component/traffic_processing/protocollers/http/pipeline/source/http1/processor");
  }
}

TEST(RequestPath, SkippedAndPassThroughRequestsDetach) {
  const std::string head = "GET /pass HTTP/1.1\r\nHost: h\r\n\r\n";
  struct Case {
    const char* name;
    bool skip_url;
    bool skip_head;
    std::string request;
    bool detached;
  };
  const Case cases[] = {{"skip service", true, true, std::string(kGet), true},
                        {"url only", true, false, std::string(kGet), false},
                        {"pass-through exchange", false, false, head, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Connection c;
    c.skip->SetAnswer(StreamSkipOp::CheckRequestUrl, k.skip_url);
    c.skip->SetAnswer(StreamSkipOp::CheckRequestHead, k.skip_head);
    const std::string input = k.request + (k.detached ? "garbage that is no request" : "");
    EXPECT_EQ(c.Client(input), uvo::sOk);
    EXPECT_EQ(c.Count(ControllerOp::SwitchToRetranslate), k.detached ? 1 : 0);
    EXPECT_EQ(c.Traced("Stream will be skipped", uvo::kTraceWarning), k.detached);
    if (k.detached) {
      EXPECT_EQ(c.ToServer(), input);
    }
  }
}

TEST(RequestPath, AnsweredAndBlockedRequestsAtTheHead) {
  {
    // Answered while alone: the answer goes at once and the next request pairs normally.
    Connection c;
    EXPECT_EQ(c.Client("GET /answer HTTP/1.1\r\nHost: h\r\n\r\n"), uvo::sOk);
    EXPECT_EQ(c.ToClient(), "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nanswer");
    EXPECT_EQ(c.ToServer(), "");
    ASSERT_EQ(c.made.upgrade_checks.size(), 1u);
    EXPECT_EQ(c.Client(kGet), uvo::sOk);
    EXPECT_EQ(c.Server(kOk), uvo::sOk);
    EXPECT_EQ(c.response(0).request_path(), "/a");
    EXPECT_FALSE(c.response(0).dummy());
  }
  {
    // Blocked while alone: both directions close and the rest is dropped.
    Connection c;
    EXPECT_EQ(c.Client("GET /block HTTP/1.1\r\nHost: h\r\n\r\nGET /next HTTP/1.1\r\n\r\n"), uvo::sOk);
    EXPECT_TRUE(c.Closed());
    EXPECT_EQ(c.ToServer(), "");
    EXPECT_EQ(c.made.requests.size(), 1u);
    EXPECT_EQ(c.Client(kGet), uvo::sOk);
    EXPECT_EQ(c.made.requests.size(), 1u);
  }
  {
    // A filter's CONNECT answer hands the rest of the client's bytes to detection.
    Connection c;
    EXPECT_EQ(c.Client("CONNECT h:443/answer HTTP/1.1\r\nHost: h:443\r\n\r\n\x16\x03\x01"), uvo::sOk);
    const auto calls = c.controller->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().op, ControllerOp::SwitchToDetect);
    EXPECT_EQ(calls.back().data0, "\x16\x03\x01");
  }
}

TEST(RequestPath, ABlockedRequestsBodyIsNeverReadAsRequests) {
  Connection c;
  // The first request waits for the server; the blocked one's body holds a request line.
  const std::string smuggled = "GET /evil HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string blocked = "POST /block HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                              std::to_string(smuggled.size() + 4) + "\r\n\r\n";
  EXPECT_EQ(c.Client(std::string(kGet) + blocked + smuggled.substr(0, 10)), uvo::sOk);
  EXPECT_EQ(c.Client(smuggled.substr(10) + "tail"), uvo::sOk);
  EXPECT_EQ(c.made.requests.size(), 2u) << "a request was parsed from a blocked body";
  EXPECT_FALSE(c.Closed());
  EXPECT_EQ(c.ToServer(), kGet);
  // Once the blocked request is the oldest, the connection ends; the older response went out.
  EXPECT_EQ(c.Server(kOk), uvo::sOk);
  EXPECT_EQ(c.ToClient(), kOk);
  EXPECT_TRUE(c.Closed());
}

TEST(RequestPath, PingSendsContinueOnlyBetweenMessagesOnHttp11) {
  Connection c;
  EXPECT_EQ(c.Client("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n"), uvo::sOk);
  c.Ping();
  EXPECT_EQ(c.ToClient(), "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_EQ(c.Server("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nxy"), uvo::sOk);
  c.Ping();  // inside a response: nothing
  EXPECT_EQ(c.ToClient(), "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nxy");
  Connection old;
  EXPECT_EQ(old.Client("POST /a HTTP/1.0\r\nHost: h\r\nContent-Length: 2\r\n\r\n"), uvo::sOk);
  old.Ping();
  EXPECT_EQ(old.ToClient(), "");
}

// Failures on the client's side, by the request-error callback.
TEST(RequestErrors, AFailureDetachesOrGoesBackAsTheCallbackSays) {
  // The body fails to decode once it arrives.
  const std::string head = "POST /fail HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\n";
  struct Case {
    const char* name;
    bool callback_on;
    bool carry_on;
    bool detached;
  };
  for (const Case& k : {Case{"callback off", false, false, true}, Case{"callback says carry on", true, true, true},
                        Case{"callback says fail", true, false, false}}) {
    SCOPED_TRACE(k.name);
    Connection c(k.callback_on);
    c.skip->SetAnswer(StreamSkipOp::OnRequestError, k.carry_on);
    const uvo::result_t r = c.Client(head + "abc");
    EXPECT_EQ(r, k.detached ? uvo::sOk : uvo::eUnexpected);
    EXPECT_EQ(c.Count(ControllerOp::SwitchToRetranslate), k.detached ? 1 : 0);
    // Detached, the rest of the range passes unchanged behind the head.
    EXPECT_EQ(c.ToServer(), k.detached ? head + "abc" : head);
    const auto records = c.statistics->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].record.code, static_cast<std::uint32_t>(uvo::eUnexpected));
    EXPECT_EQ(records[0].record.returned, k.detached ? 0 : 1);
    // A detach lets the request go before the report: the report then knows no request.
    EXPECT_EQ(records[0].record.method, k.detached ? "" : "POST");
    EXPECT_EQ(records[0].name, k.detached ? "" : "http://h/fail");
    const auto calls = c.skip->calls();
    if (k.callback_on) {
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls.back().op, StreamSkipOp::OnRequestError);
      EXPECT_EQ(calls.back().url, "http://h/fail");
      EXPECT_EQ(calls.back().bytes, head);
    }
  }
  // A head that is not HTTP has no request to ask about: it goes back to the host.
  Connection c(true);
  c.skip->SetAnswer(StreamSkipOp::OnRequestError, true);
  EXPECT_TRUE(uvo::failed(c.Client("BREW /pot HTCPCP/1.0\r\n\r\n")));
}

TEST(RequestErrors, AMalformedMessageClosesWhateverTheCallbacksSay) {
  for (bool callback_on : {false, true}) {
    SCOPED_TRACE(callback_on);
    Connection c(callback_on);
    c.skip->SetAnswer(StreamSkipOp::OnRequestError, true);
    // Two Content-Length values: peers could frame the body differently.
    const uvo::result_t r = c.Client("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab");
    EXPECT_EQ(r, uvo::sOk);
    EXPECT_TRUE(c.Closed());
    EXPECT_EQ(c.Count(ControllerOp::SwitchToRetranslate), 0);
    EXPECT_EQ(c.ToServer(), "");
    const auto records = c.statistics->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].record.code, static_cast<std::uint32_t>(hp::kMalformedMessageResult));
    EXPECT_EQ(records[0].record.returned, 0);
    // Nothing more is read.
    EXPECT_EQ(c.Client(kGet), uvo::sOk);
    EXPECT_EQ(c.ToServer(), "");
  }
}

TEST(RequestErrors, ADetachThatWouldLoseWaitingMessagesClosesInstead) {
  const std::string bad = "BREW /pot HTCPCP/1.0\r\n\r\n";
  struct Case {
    const char* name;
    std::string before;
    std::string failing;
    bool answer_second = false;
  };
  const Case cases[] = {
      {"a held request", "GET /await HTTP/1.1\r\nHost: h\r\n\r\n", bad},
      {"an answer waiting behind a sent request",
       std::string(kGet) + "GET /async HTTP/1.1\r\nHost: h\r\n\r\n", bad, true},
      // The sink re-framed what it sent of the body: raw bytes would not fit.
      {"a sink that refuses", "POST /fail-refuse HTTP/1.1\r\nHost: h\r\nContent-Length: 9\r\n\r\n", "abc"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Connection c;
    EXPECT_EQ(c.Client(k.before), uvo::sOk);
    if (k.answer_second) c.Locked([&] { c.request(1).Answer(kOk); });
    const std::string sent = c.ToServer();
    EXPECT_EQ(c.Client(k.failing), uvo::sOk);
    EXPECT_TRUE(c.Closed());
    EXPECT_EQ(c.Count(ControllerOp::SwitchToRetranslate), 0);
    EXPECT_EQ(c.ToServer(), sent);
    ASSERT_EQ(c.statistics->records().size(), 1u);
    EXPECT_EQ(c.statistics->records()[0].record.returned, 0);
  }
}

}  // namespace
}  // namespace http1_processor_test
