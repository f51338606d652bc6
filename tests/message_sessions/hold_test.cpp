// The request's and the response's own refusals of Hold, before the common hold rule: each
// alone, in their order, with the hold veto asked once per session.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/http1/transfer_decoder.h"
#include "tests/message_sessions/fixture.h"

namespace message_sessions_test {
namespace {

// A kind-2 filter that asks to hold every run.
template <class F>
void HoldEveryRun(Filter<F>& f) {
  // The handler stays set, so Hold is asked once for each run fed, and each answer goes into the
  // filter's answers in the order of the runs.
  f.OnData([](Filter<F>& self) { self.Note(self.controller()->Hold()); });
}

// Whether the first of two runs was held: held, nothing went out after it.
template <class Sink>
bool FirstRunHeld(const Sink& sink) {
  // This reads the whole log so far, so it must run after the first feed and before the second.
  // Other operations in the log do not count, and an empty log means held.
  for (const auto& call : sink.calls()) {
    if (call.op == testhost::SinkOp::WriteData) return false;
  }
  return true;
}

// The first three fields are the input, the last two what the test expects. A true veto is
// scripted to refuse the hold.
struct RequestHoldRow {
  const char* name;
  const char* head;
  bool veto;
  bool held;
  int veto_calls;
};

// Where Expect refuses, the veto is expected to be asked 0 times, which pins the order: Expect is
// looked at first. The list row shows that 100-continue is found as one element of "x,
// 100-CONTINUE", in any letter case.
const RequestHoldRow kRequestHoldRows[] = {
    {"no Expect", "POST /u HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\n", false, true, 1},
    {"Expect 100-continue", "POST /u HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n", false,
     false, 0},
    {"Expect in other letter case", "POST /u HTTP/1.1\r\nHost: a\r\nExpect: 100-Continue\r\nContent-Length: 4\r\n\r\n",
     false, false, 0},
    {"Expect inside a list", "POST /u HTTP/1.1\r\nHost: a\r\nExpect: x, 100-CONTINUE\r\nContent-Length: 4\r\n\r\n",
     false, false, 0},
    {"the veto", "POST /u HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\n", true, false, 1},
};

TEST(RequestHold, RefusalsTable) {
  for (const RequestHoldRow& row : kRequestHoldRows) {
    SCOPED_TRACE(row.name);
    Exchange x;
    x.hold_veto->SetRequestAnswer(row.veto);
    auto holder = x.AddRequest("holder", 2);
    HoldEveryRun(*holder);
    ASSERT_NE(x.StartRequest(row.head, false), nullptr);
    x.FeedRequest("ab", false);
    // Checked before "cd" goes in: that run is the last one, and a write after it would no longer
    // tell a held first run from a refused one.
    EXPECT_EQ(FirstRunHeld(x.request_sink), row.held);
    x.FeedRequest("cd", true);
    // Asked once per session, whatever the number of holds.
    EXPECT_EQ(x.hold_veto->request_calls(), row.veto_calls);
    // Two runs mean two Hold calls, so a refusing row leaves two traces and a holding row none.
    EXPECT_EQ(x.Count("Reject Hold() by filter holder/100"), row.held ? 0 : 2);
    // Hold answers sOk even when it is refused. Only the trace and the sink show the refusal, so a
    // filter cannot learn of it from the result.
    EXPECT_EQ(holder->answers, (std::vector<uvo::result_t>{uvo::sOk, uvo::sOk}));
    // Rows refused by Expect never reach the veto and have no recorded call to look at.
    if (row.veto_calls) {
      ASSERT_FALSE(x.hold_veto->calls().empty());
      EXPECT_EQ(x.hold_veto->calls()[0].process, x.process.get());
      EXPECT_EQ(x.hold_veto->calls()[0].request_target, "/u");
    }
  }
}

// The defaults describe a response that nothing refuses: a row of three strings alone expects a
// hold and one question to the veto.
struct ResponseHoldRow {
  const char* name;
  const char* request;
  const char* response;
  bool incomplete = false;      // the request was still going out
  bool length_unknown = false;  // an HTTP/1 body read to the end of the connection
  bool client_may_wait = false;
  bool veto = false;
  // Expected:
  bool held = true;
  int veto_calls = 1;
};

constexpr const char* kGet = "GET /r HTTP/1.1\r\nHost: a\r\n\r\n";
// The length of 4 matches the runs "ab" and "cd" that the test feeds.
constexpr const char* kOk = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";

// The number in a name is the place of that refusal in the order. An expected veto count of 0
// shows that an earlier refusal decided. In the last row the request is incomplete, the length
// unknown and the veto set, yet the veto is asked 0 times.
const ResponseHoldRow kResponseHoldRows[] = {
    {"nothing refuses", kGet, kOk},
    {"1: the request still going out", kGet, kOk, true, false, false, false, false, 0},
    {"2: 200 read to the end, client may not wait", kGet, "HTTP/1.1 200 OK\r\n\r\n", false, true, false, false, false,
     0},
    {"2: 200 read to the end, client may wait", kGet, "HTTP/1.1 200 OK\r\n\r\n", false, true, true, false, true, 1},
    {"2: 404 read to the end, client may wait", kGet, "HTTP/1.1 404 Not Found\r\n\r\n", false, true, true, false,
     false, 0},
    {"3: a 302 to a request expecting 100-continue",
     "POST /r HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 0\r\n\r\n",
     "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 4\r\n\r\n", false, false, false, false, false, 0},
    {"3: a 200 to it", "POST /r HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 0\r\n\r\n", kOk},
    {"4: multipart replace both ways",
     "POST /r HTTP/1.1\r\nHost: a\r\nContent-Type: multipart/x-mixed-replace; boundary=q\r\nContent-Length: 0\r\n\r\n",
     "HTTP/1.1 200 OK\r\nContent-Type: Multipart/X-Mixed-Replace;BOUNDARY=z\r\nContent-Length: 4\r\n\r\n", false,
     false, false, false, false, 0},
    {"4: multipart replace answering another type", kGet,
     "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=z\r\nContent-Length: 4\r\n\r\n"},
    {"4: multipart replace without boundary",
     "POST /r HTTP/1.1\r\nHost: a\r\nContent-Type: multipart/x-mixed-replace\r\nContent-Length: 0\r\n\r\n",
     "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=z\r\nContent-Length: 4\r\n\r\n"},
    {"5: the veto", kGet, kOk, false, false, false, true, false, 1},
    {"all of them: the first decides", "POST /r HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 0\r\n\r\n",
     "HTTP/1.1 302 Found\r\n\r\n", true, true, false, true, false, 0},
};

TEST(ResponseHold, RefusalsInOrder) {
  for (const ResponseHoldRow& row : kResponseHoldRows) {
    SCOPED_TRACE(row.name);
    Exchange x;
    ASSERT_NE(x.StartRequest(row.request, true), nullptr);
    // The request was started as already ended, so the incomplete state is set by hand, before the
    // response starts.
    x.exchange.request_incomplete_at_response = row.incomplete ? 1 : 0;
    // The exchange gets only the address of a decoder, so both live in the loop body until
    // EndResponse is done.
    hp::PlainDecoder open_ended(hp::PlainDecoder::kOpenEnded, false);
    hp::PlainDecoder sized(4, true);
    x.transfer_decoder = row.length_unknown ? &open_ended : &sized;
    // Setting a browser category is what lets the client wait. It turns the refusal of an
    // open-ended 200 into a hold, but not that of a 404.
    if (row.client_may_wait) x.connection->SetBrowser(tm::BrowserCategory{});
    x.hold_veto->SetResponseAnswer(row.veto);
    auto holder = x.AddResponse("holder", 2);
    HoldEveryRun(*holder);
    ASSERT_NE(x.StartResponse(row.response), nullptr);
    x.FeedResponse("ab", false);
    EXPECT_EQ(FirstRunHeld(x.response_sink), row.held);
    // This run is not marked as the last either, so both Hold calls are asked in the middle of the
    // body and a refusing row counts two.
    x.FeedResponse("cd", false);
    EXPECT_EQ(x.hold_veto->response_calls(), row.veto_calls);
    EXPECT_EQ(x.Count("Reject Hold() by filter holder/100"), row.held ? 0 : 2);
    x.EndResponse();
  }
}

// HTTP/2 responses have no transfer decoder: their length never refuses a hold.
TEST(ResponseHold, WithoutATransferDecoderTheLengthIsNotAsked) {
  // The decoder is left unset here. The same 404 head without a length is refused in the table
  // above, where an open-ended decoder is given.
  Exchange x;
  ASSERT_NE(x.StartRequest(kGet, true), nullptr);
  auto holder = x.AddResponse("holder", 2);
  HoldEveryRun(*holder);
  ASSERT_NE(x.StartResponse("HTTP/1.1 404 Not Found\r\n\r\n"), nullptr);
  x.FeedResponse("ab", false);
  EXPECT_TRUE(FirstRunHeld(x.response_sink));
}

}  // namespace
}  // namespace message_sessions_test
