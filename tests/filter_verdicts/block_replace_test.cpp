// Blocks and replacements: before anything went out they stop (or replace) the message whole;
// after, a block is partial and a replacement becomes a partial block. A replacement drops the
// connection's EPA handler, may be deferred to the owner's Resume, and may hand the rest of the
// original body to a sink of the filter's.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/filter_verdicts/verdicts.h"

namespace {

using namespace verdict_test;

// Both bodies are 3 bytes long, as their Content-Length says. Change the two together.
constexpr const char* kNewRequest = "POST /new HTTP/1.1\r\nHost: example.com\r\nContent-Length: 3\r\n\r\nnew";
constexpr const char* kNewResponse = "HTTP/1.1 403 Forbidden\r\nContent-Length: 3\r\n\r\nno!";

// The harness is not used; its type picks the overload, so the row template can write
// NewMessage(h) for either direction.
uvo::ref_ptr<testhost::FixedRequestMessage> NewMessage(RequestHarness&) {
  return testhost::RequestMessageFromText(kNewRequest);
}
uvo::ref_ptr<testhost::FixedResponseMessage> NewMessage(ResponseHarness&) {
  return testhost::ResponseMessageFromText(kNewResponse);
}
// The sink's record of a replacement: head, '|', body.
std::string Written(const char* message) {
  // The 4 steps over the blank line's CR LF CR LF, which stays with the head. For kNewResponse the
  // result is "Message ", the 403 head with its blank line, "|" and "no!". The message must
  // contain a blank line.
  std::string text = message;
  const std::size_t body = text.find("\r\n\r\n") + 4;
  return "Message " + text.substr(0, body) + "|" + text.substr(body);
}

bool EpaHandlerDropped(const testhost::ConnectionInfo& connection) {
  // Any recorded SetContext on key 3 counts, whatever value it set. A test that fills that context
  // itself must clear the recorded calls before it relies on this answer.
  bool cleared = false;
  for (const auto& call : connection.calls()) cleared |= call.op == testhost::ConnectionOp::SetContext && call.arg == 3;
  return cleared;
}

// Runs the four combinations of block or replace, before or after data went out, for one
// direction. A decides on its first run, B comes after it, and the effects are read from the
// answers, traces, exchange state, sink and connection.
template <class F>
void BlockAndReplaceRows() {
  using H = Harness<F>;
  struct Row {
    const char* name;
    bool replace;
    bool sent_before;
    std::int32_t out;  // partial or blocked
    std::vector<std::string> info;
    std::uint32_t state;
    bool message_written;
  };
  // In the last row the replacement comes too late and turns into a partial block: out is 1, the
  // state is 1 and nothing is written, yet the call itself still answers sOk.
  const Row rows[] = {
      {"block before anything went out", false, false, 0, {"Blocked fully by filter A/100"}, 1, false},
      {"block after the head went out", false, true, 1, {"Blocked partially by filter A/100"}, 1, false},
      {"replacement before anything went out", true, false, 0, {"Message replaced by filter A/100"}, 0, true},
      {"replacement after the head went out", true, true, 1,
       {"Cannot replace message", "Blocked partially by filter A/100"}, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    H h;
    auto message = NewMessage(h);
    auto a = AddFilter(h, "A", 1, 2);
    auto b = AddFilter(h, "B", 2, 2);
    std::int32_t out = -1;
    OnData(*a, [&](const std::string&, int call) {
      // Decides on the first run only, so a second answer in the list could not come from the
      // script repeating itself.
      if (call != 0) return;
      if (row.replace) {
        a->Note(a->controller()->ReplaceMessage(message.get(), &out, nullptr));
      } else {
        a->Note(a->controller()->Block(&out));
      }
    });
    // Key 3 needs some object in it, or its removal could not be seen. The clock serves because it
    // is at hand; nothing here reads it back as a clock.
    h.connection->SetContext(3, h.clock.get());
    h.Start();
    // Forgets the SetContext just made, which EpaHandlerDropped would otherwise take for the drop.
    h.connection->ClearCalls();
    // The sink merely reports that data went out. No head is really written, so the sink's record
    // can still be expected to be empty in the blocked rows.
    if (row.sent_before) h.sink.SetDataSent(true);
    h.Feed("ab", false);
    // The run after the decision shows that the stop lasts: it must reach neither filter nor the
    // sink.
    h.Feed("cd", true);
    EXPECT_EQ(a->answers, std::vector<uvo::result_t>{uvo::sOk});
    EXPECT_EQ(out, row.out);
    EXPECT_TRUE(InOrder(h.Traces(uvo::kTraceInfo), row.info));
    EXPECT_EQ(h.exchange.state, row.state);
    const std::vector<std::string> sink = h.SinkCalls();
    if (row.message_written) {
      ASSERT_EQ(sink.size(), 1u);
      EXPECT_EQ(sink[0], Written(std::is_same_v<F, pl::IRequestFilterSession> ? kNewRequest : kNewResponse));
    } else {
      EXPECT_TRUE(sink.empty());
    }
    // Every filter stopped: B never saw the body, A heard no more.
    EXPECT_EQ(b->filter->data_calls(), 0);
    EXPECT_EQ(a->filter->data_calls(), 1);
    EXPECT_TRUE(h.session->filter_entries().empty());
    // Checked twice, as a call made and as an empty context. A plain block must leave the handler
    // in place.
    EXPECT_EQ(EpaHandlerDropped(*h.connection), row.message_written);
    EXPECT_EQ(h.connection->GetContext(3) == nullptr, row.message_written);
  }
}

TEST(BlockAndReplace, BeforeAndAfterTheFirstByteWentOut) {
  {
    SCOPED_TRACE("request");
    BlockAndReplaceRows<pl::IRequestFilterSession>();
  }
  {
    SCOPED_TRACE("response");
    BlockAndReplaceRows<pl::IResponseFilterSession>();
  }
}

TEST(BlockAndReplace, ABlockShutsDownTheAwaits) {
  ResponseHarness h;
  auto a = AddFilter(h, "A", 1, 2, [](Handle<pl::IResponseFilterSession>& self) { self.Await(); });
  auto b = AddFilter(h, "B", 2, 2);
  // The lambda captures a raw pointer; the outer b lives until the end of the test, past every
  // feed.
  OnData(*b, [b = b.get()](const std::string&, int) { b->Note(b->controller()->Block(nullptr)); });
  h.Start();
  h.Feed("ab", false);
  EXPECT_EQ(b->answers, std::vector<uvo::result_t>{uvo::sOk});
  EXPECT_FALSE(h.session->IsAwaiting());
  EXPECT_EQ(a->await()->Resume(), uvo::eInvalidState);
  EXPECT_EQ(a->await()->Block(nullptr), uvo::eInvalidState);
  // The block came from a filter handling data, not from an awaiting controller, so shutting down
  // A's await must not ask the owner to resume.
  EXPECT_EQ(h.owner.resumes(), 0);
}

// ReplaceMessage has to read the new message before it changes anything. With no message, or one
// whose header or body fails, the filter gets the code, one error is traced and the original goes
// out. The two failing rows use different codes to show which read failed.
TEST(BlockAndReplace, AReplacementThatCannotBeReadChangesNothing) {
  struct Row {
    const char* name;
    std::function<uvo::ref_ptr<testhost::FixedResponseMessage>()> message;
    uvo::result_t answer;
  };
  const Row rows[] = {
      {"no message", [] { return uvo::ref_ptr<testhost::FixedResponseMessage>(); }, uvo::eInvalidArgument},
      {"the header fails",
       [] {
         auto m = testhost::ResponseMessageFromText("HTTP/1.1 200 OK\r\n\r\n");
         m->FailOn(testhost::MessageOp::GetHeader, 0x80000040);
         return m;
       },
       0x80000040},
      {"the body fails",
       [] {
         auto m = testhost::ResponseMessageFromText("HTTP/1.1 200 OK\r\n\r\n");
         m->FailOn(testhost::MessageOp::GetBody, 0x80000041);
         return m;
       },
       0x80000041},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResponseHarness h;
    // Null in the first row, so get() passes a null message on purpose.
    auto message = row.message();
    auto a = AddFilter(h, "A", 1, 2);
    OnData(*a, [&](const std::string&, int call) {
      if (call == 0) a->Note(a->controller()->ReplaceMessage(message.get(), nullptr, nullptr));
    });
    h.Start();
    h.Feed("ab", true);
    EXPECT_EQ(a->answers, std::vector<uvo::result_t>{row.answer});
    ASSERT_EQ(h.Traces(uvo::kTraceError).size(), 1u);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(h.Traces(uvo::kTraceError)[0].rfind("ReplaceMessage ", 0), 0u) << h.Traces(uvo::kTraceError)[0];
    EXPECT_FALSE(h.session->blocked());
    EXPECT_EQ(h.SinkCalls(), (std::vector<std::string>{"Switch", "Write ab m0 l1"}));
  }
}

TEST(BlockAndReplace, ADeferredReplacementIsWrittenOnResume) {
  ResponseHarness h;
  auto message = NewMessage(h);
  auto a = AddFilter(h, "A", 1, 2, [](Handle<pl::IResponseFilterSession>& self) { self.Await(); });
  // The owner's resume callback is what drives the session here. The replacement is decided inside
  // the await, but it is written by this Resume.
  h.owner.OnResume([&h] { h.session->Resume(false); });
  h.Start();
  h.Feed("ab", true);
  EXPECT_TRUE(h.sink.calls().empty());
  std::int32_t blocked = -1;
  EXPECT_EQ(a->await()->ReplaceMessage(message.get(), &blocked, nullptr), uvo::sOk);
  // Nothing had gone out while the message waited, so the replacement is whole and the initial -1
  // becomes 0.
  EXPECT_EQ(blocked, 0);
  EXPECT_EQ(h.owner.resumes(), 1);
  EXPECT_EQ(h.SinkCalls(), std::vector<std::string>{Written(kNewResponse)});
  EXPECT_TRUE(InOrder(h.Traces(uvo::kTraceInfo),
                      {"Message replaced by filter A/100", "Resume(FilterId) for filter A/100",
                       "Session resumed with message replacement"}));
  EXPECT_TRUE(EpaHandlerDropped(*h.connection));
  EXPECT_EQ(a->await()->Resume(), uvo::eInvalidState);
}

// The sink's share begins with the run during which the filter replaced the message, so "ab"
// belongs to it as well as the later runs.
TEST(BlockAndReplace, TheOriginalBodySinkGetsTheRestOfTheBody) {
  for (bool cancels : {false, true}) {
    SCOPED_TRACE(cancels ? "the sink answers 1 on its second run" : "the sink takes everything");
    ResponseHarness h;
    auto message = NewMessage(h);
    auto sink = h.Filter("S");
    // Calls count from 0, so sFalse answers the second run, "cd". The sink has then seen "ab" and
    // "cd", but gets neither "ef" nor the end of data, and a notice is traced.
    if (cancels) sink->OnProcessData([](const std::string&, int call) { return call == 1 ? uvo::sFalse : uvo::sOk; });
    auto a = AddFilter(h, "A", 1, 2);
    OnData(*a, [&](const std::string&, int call) {
      if (call == 0) a->Note(a->controller()->ReplaceMessage(message.get(), nullptr, sink.get()));
    });
    h.Start();
    h.Feed("ab", false);
    h.Feed("cd", false);
    h.Feed("ef", true);
    EXPECT_TRUE(InOrder(h.Traces(uvo::kTraceInfo), {"Message replaced by filter A/100", "Original body sink set"}));
    // Taking the original body does not put it back on the wire, whether or not the sink cancels.
    ASSERT_EQ(h.SinkCalls().size(), 1u);  // the replacement, and nothing of the original
    if (cancels) {
      EXPECT_EQ(sink->runs(), (std::vector<std::string>{"ab", "cd"}));
      EXPECT_TRUE(sink->ends().empty());
      EXPECT_EQ(h.Traces(uvo::kTraceNotice),
                std::vector<std::string>{"OriginalBodySink->ProcessData() cancelled by client"});
    } else {
      EXPECT_EQ(sink->runs(), (std::vector<std::string>{"ab", "cd", "ef"}));
      EXPECT_EQ(sink->ends(), std::vector<pl::EndOfDataReason>{pl::EndOfDataReason::Complete});
      EXPECT_TRUE(h.Traces(uvo::kTraceNotice).empty());
    }
  }
}

}  // namespace
