// The data session's steps against a recording sink, owner, clock and pass-through
// transformations, with scripted filters that reach the session from inside their calls: one
// table over the edge cases, run for requests and for responses.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "component/traffic_processing/helpers/exception.h"
#include "testhost/async_session_controller.h"
#include "testhost/fixed_message.h"
#include "tests/data_session/harness.h"
#include "tests/filter_api/message_util.h"

// The commit test asks for an allocation that cannot succeed; under AddressSanitizer that must
// answer null as malloc does.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using namespace session_test;
using Reason = pl::EndOfDataReason;

const std::uint8_t kX[] = {'X'};

// One case for one side: F is the request or the response session interface. sink, notice and
// errors are compared whole, so an empty list there means that nothing of the kind may happen. An
// empty info list demands nothing.
template <class F>
struct Row {
  const char* name;
  std::function<void(Harness<F>&)> setup;  // before the session starts
  std::function<void(Harness<F>&)> steps;
  // The sink's calls as text. In "Write abc m0 l1" the m flag tells whether the body was modified
  // and the l flag whether this is the last write.
  std::vector<std::string> sink;
  std::vector<std::string> info;  // level-700 traces that must appear, in this order
  std::vector<std::string> notice;  // every level-600 trace
  std::vector<std::string> errors;  // every level-300 trace
  std::function<void(Harness<F>&)> check;
};

// The filter A of the table (type 1, kind 2, label "A/100").
template <class F>
uvo::ref_ptr<testhost::ScriptedFilter> AddA(Harness<F>& h) {
  // The name starts the filter's log entries, as in "A ProcessData ab"; the returned pointer lets
  // a row script its calls.
  auto a = h.Filter("A");
  h.Add("A", 1, 2, uvo::ref_ptr<pl::IHttpFilter>(a.get()));
  return a;
}

// A, which replaces the message in its first call: the rest of the body goes to the sink S.
template <class F>
uvo::ref_ptr<testhost::ScriptedFilter> AddReplacer(Harness<F>& h) {
  // The handler captures its own reference to S. The run that A is looking at goes to S too, and A
  // hears nothing more: the rows expect "A ProcessData ab", then "S ProcessData ab". S is returned
  // so that a row can set its answers.
  auto a = AddA(h);
  auto sink = h.Filter("S");
  a->OnProcessData([&h, sink](const std::string&, int) {
    h.session->Replace(sink.get());
    return uvo::sOk;
  });
  return sink;
}

template <class F>
std::vector<Row<F>> Rows() {
  using H = Harness<F>;
  return {
      {"no filter: the null decoder and manager, the switch before the first write",
       [](H&) {},
       [](H& h) {
         h.Feed("abc", false);
         h.Feed("de", true);
       },
       {"Switch", "Write abc m0 l0", "Write de m0 l1"},
       {},
       {},
       {},
       [](H& h) {
         EXPECT_TRUE(h.session->filter_entries().empty());
         EXPECT_EQ(h.transformations_log->destroyed(), 1);  // replaced by the null manager
         EXPECT_EQ(h.transformations_log->calls().size(), 0u);
       }},
      {"a filter that changes nothing: the switch, then the modifier refuses",
       [](H& h) {
         auto a = AddA(h);
         // call counts from 0, so the inject comes with the second run, after "abc" has gone out
         // behind the switch. The modifier refuses it, NoteFailure keeps the message, and the
         // inject trace appears although the edit is not done.
         a->OnProcessData([&h](const std::string&, int call) {
           if (call == 1) h.NoteFailure([&] { h.session->InjectData(0, kX, kX + 1); });
           return uvo::sOk;
         });
       },
       [](H& h) {
         h.Feed("abc", false);
         h.Feed("de", true);
       },
       {"Switch", "Write abc m0 l0", "Write de m0 l1"},
       {"CreateFilter() for filter A/100", "ProcessData() for filter A/100", "ProcessData() for filter A/100",
        "1 bytes inject by filter A/100", "EndOfData(Complete) for filter A/100"},
       {},
       {},
       [](H& h) { EXPECT_EQ(h.notes, std::vector<std::string>{"Data modifier is disabled"}); }},
      {"an edit before the first write: modified, no switch",
       [](H& h) {
         auto a = AddA(h);
         // Offsets count from the start of the run in hand: X at 1 turns "abc" into "aXbc", and
         // cutting one byte at 0 turns "de" into "e". The first edit precedes the first write, so
         // there is no switch and the second is still allowed.
         a->OnProcessData([&h](const std::string&, int call) {
           if (call == 0) h.session->InjectData(1, kX, kX + 1);
           if (call == 1) h.session->CutData(0, 1);
           return uvo::sOk;
         });
       },
       [](H& h) {
         h.Feed("abc", false);
         h.Feed("de", true);
       },
       {"Write aXbc m1 l0", "Write e m1 l1"},
       {"1 bytes inject by filter A/100", "1 bytes cut by filter A/100"},
       {},
       {},
       {}},
      {"an empty final run: EndOfData without ProcessData, an empty last write",
       [](H& h) { AddA(h); },
       [](H& h) {
         // The end arrives without bytes. The filter gets EndOfData alone, but the sink must still
         // learn of the end, so an empty write with l1 follows.
         h.Feed("ab", false);
         h.Feed("", true);
       },
       {"Switch", "Write ab m0 l0", "Write  m0 l1"},
       {"ProcessData() for filter A/100", "EndOfData(Complete) for filter A/100"},
       {},
       {},
       [](H& h) {
         EXPECT_EQ(h.log->entries(), (std::vector<std::string>{"A ProcessData ab", "A EndOfData Complete"}));
       }},
      {"the exchange's exclusive flag: nothing goes out before the last run",
       [](H& h) {
         AddA(h);
         // With this set, the three runs are kept until the end is known and leave as one write of
         // 6 bytes.
         h.exchange.exclusive = 1;
       },
       [](H& h) {
         h.Feed("ab", false);
         h.Feed("cd", false);
         EXPECT_TRUE(h.session->held());
         h.Feed("ef", true);
         EXPECT_FALSE(h.session->held());
       },
       {"Switch", "Write abcdef m0 l1"},
       {},
       {},
       {},
       {}},
      {"Resume after the last run: nothing while the owner holds, the write once it lets go",
       [](H& h) {
         auto a = AddA(h);
         auto callback = h.Callback("C");
         // back() is the factory of the filter added last, so this must come after AddA. The
         // action gets the session and sets the callback while the filter is being created.
         h.factories.back()->SetAction(
             [&h, callback](F*) { h.session->SetProcessingNotificationsCallback(callback.get()); });
       },
       [](H& h) {
         // The owner's hold outlasts the last run, so the first Resume must leave the sink
         // untouched. After the release the data is written once, however many Resumes follow, and
         // the callback hears OnDataSending a single time.
         h.owner.SetHeld(true);
         h.Feed("ab", true);
         h.Resume();
         EXPECT_TRUE(h.sink.calls().empty());
         h.owner.SetHeld(false);
         h.Resume();
         h.Resume(true);
       },
       {"Switch", "Write ab m0 l1", "Flush"},
       {"Processing notification callback set by filter A/100", "OnDataSending() for filter A/100",
        "Session resumed with send data", "Session resumed with send data"},
       {},
       {},
       [](H& h) {
         EXPECT_EQ(h.log->entries(), (std::vector<std::string>{"A ProcessData ab", "A EndOfData Complete",
                                                               "C OnDataSending last"}));
       }},
      {"Resume before the last run writes nothing",
       [](H& h) { AddA(h); },
       [](H& h) {
         // The hold keeps "ab" back, and it stays back after the release: as the end has not
         // arrived, Resume neither writes nor traces. The last run then takes it along in one
         // write.
         h.owner.SetHeld(true);
         h.Feed("ab", false);
         h.owner.SetHeld(false);
         h.Resume();
         h.Feed("cd", true);
       },
       {"Switch", "Write abcd m0 l1"},
       {},
       {},
       {},
       [](H& h) { EXPECT_TRUE(InOrder(h.Traces(uvo::kTraceInfo), {"Session resumed with send data"}) == false); }},
      {"Terminate after a block: no filter hears it, nothing is written",
       [](H& h) {
         auto a = AddA(h);
         // Stop blocks the exchange from inside the filter's call, so the later Terminate finds a
         // blocked message and the log ends with this one ProcessData.
         a->OnProcessData([&h](const std::string&, int) {
           h.session->Stop();
           return uvo::sOk;
         });
       },
       [](H& h) {
         h.Feed("ab", false);
         h.Terminate();
       },
       {},
       {"ProcessData() for filter A/100"},
       {},
       {},
       [](H& h) {
         EXPECT_EQ(h.log->entries(), std::vector<std::string>{"A ProcessData ab"});
         EXPECT_EQ(h.exchange.state, pl::kExchangeBlocked);
       }},
      {"Terminate of a held message: every filter hears it, then what was kept goes out",
       [](H& h) {
         auto a = AddA(h);
         // HoldStep keeps the run from going out but does not cut the step short: B still hears
         // the same run.
         a->OnProcessData([&h](const std::string&, int) {
           h.session->HoldStep();
           return uvo::sOk;
         });
         h.Add("B", 2, 0, uvo::ref_ptr<pl::IHttpFilter>(h.Filter("B").get()));
       },
       [](H& h) {
         h.Feed("ab", false);
         h.Feed("cd", false);
         // The first Terminate tells both filters, then writes the 4 kept bytes with l0, since the
         // body did not reach its end. The second must add nothing.
         h.Terminate();
         h.Terminate();
       },
       {"Write abcd m0 l0", "Flush"},
       {"EndOfData(Terminated) for filter A/100", "EndOfData(Terminated) for filter B/101"},
       {},
       {},
       [](H& h) {
         EXPECT_EQ(h.log->entries(), (std::vector<std::string>{"A ProcessData ab", "B ProcessData ab",
                                                               "A ProcessData cd", "B ProcessData cd",
                                                               "A EndOfData Terminated", "B EndOfData Terminated"}));
       }},
      {"Terminate after the end: the filters heard the end already, nothing more is written",
       [](H& h) { AddA(h); },
       [](H& h) {
         // A hears Complete with this last run, so Terminate must not report a second end.
         h.Feed("ab", true);
         h.Terminate();
       },
       {"Switch", "Write ab m0 l1"},
       {},
       {},
       {},
       [](H& h) {
         EXPECT_EQ(h.log->entries(), (std::vector<std::string>{"A ProcessData ab", "A EndOfData Complete"}));
       }},
      {"an original-body sink that answers 1 is dropped",
       [](H& h) { AddReplacer(h)->SetResult(uvo::sFalse); },
       [](H& h) {
         // With sFalse, S gets "ab", is dropped with a notice instead of an error, and does not
         // see "cd". The output sink gets no write for the replaced message.
         h.Feed("ab", false);
         h.Feed("cd", true);
       },
       {},
       {"ProcessData() for filter A/100", "OriginalBodySink->ProcessData()"},
       {"OriginalBodySink->ProcessData() cancelled by client"},
       {},
       [](H& h) { EXPECT_EQ(h.log->entries(), (std::vector<std::string>{"A ProcessData ab", "S ProcessData ab"})); }},
      {"an original-body sink cut off by Terminate hears it, once",
       [](H& h) { AddReplacer(h); },
       [](H& h) {
         h.Feed("ab", false);
         h.Feed("cd", false);
         // Once the message is replaced, the end is reported to S and not to A. The second
         // Terminate finds S already told.
         h.Terminate();
         h.Terminate();
       },
       {},
       {"OriginalBodySink->ProcessData()", "OriginalBodySink->ProcessData()", "OriginalBodySink->EndOfData(Terminated)",
        "OriginalBodySink->EndOfData(Terminated) finished"},
       {},
       {},
       [](H& h) {
         EXPECT_EQ(h.log->entries(), (std::vector<std::string>{"A ProcessData ab", "S ProcessData ab", "S ProcessData cd",
                                                               "S EndOfData Terminated"}));
       }},
      {"an original-body sink that got the whole body hears Complete, and not Terminated after it",
       [](H& h) { AddReplacer(h)->SetEndResult(0x80000040); },
       [](H& h) {
         h.Feed("ab", false);
         // S hears Complete with this run. Its failing answer is traced as an error and does not
         // leave the call as an exception.
         h.Feed("cd", true);
         h.Terminate();
       },
       {},
       {"OriginalBodySink->EndOfData(Complete)"},
       {},
       {"OriginalBodySink->EndOfData(Complete) failed"},
       [](H& h) {
         EXPECT_EQ(h.log->entries(), (std::vector<std::string>{"A ProcessData ab", "S ProcessData ab", "S ProcessData cd",
                                                               "S EndOfData Complete"}));
       }},
      {"an original-body sink that fails is dropped",
       [](H& h) { AddReplacer(h)->SetResult(0x80000040); },
       [](H& h) {
         // The failing answer to this run drops S, this time with an error trace, so S hears
         // neither "cd" nor the Terminate.
         h.Feed("ab", false);
         h.Feed("cd", false);
         h.Terminate();
       },
       {},
       {},
       {},
       {"OriginalBodySink->ProcessData() failed"},
       [](H& h) { EXPECT_EQ(h.log->entries(), (std::vector<std::string>{"A ProcessData ab", "S ProcessData ab"})); }},
      {"a deferred replacement goes out whole with the next Resume",
       [](H& h) { AddA(h); },
       [](H& h) {
         h.Feed("ab", false);
         // The two sides take different message types, so the branch is chosen at compile time;
         // the other one need not compile for F.
         if constexpr (std::is_same_v<F, pl::IRequestFilterSession>) {
           auto header = message_util::RequestHeaderObject("POST /r HTTP/1.1\r\nHost: h\r\n\r\n");
           // The holder of the message is a temporary that ends with this statement, so the
           // session must keep its own reference until the Resume below.
           h.session->SetDeferredReplacement(testhost::make<testhost::FixedRequestMessageImpl>(header.get(), "new").get());
         } else {
           auto header = message_util::ResponseHeaderObject("HTTP/1.1 200 OK\r\n\r\n");
           h.session->SetDeferredReplacement(testhost::make<testhost::FixedResponseMessageImpl>(header.get(), "new").get());
         }
         // The first Resume sends the replacement as one message; the second must not send it
         // again.
         h.Resume();
         h.Resume();
       },
       {"Switch", "Write ab m0 l0",
        std::is_same_v<F, pl::IRequestFilterSession> ? "Message POST /r HTTP/1.1\r\nHost: h\r\n\r\n|new"
                                                     : "Message HTTP/1.1 200 OK\r\n\r\n|new"},
       {"Session resumed with message replacement"},
       {},
       {},
       {}},
  };
}

// Holds no state: it gives the typed suite its type parameter, and the test builds a harness for
// each row instead.
template <class F>
class DataSessionTest : public ::testing::Test {};
using Sides = ::testing::Types<pl::IRequestFilterSession, pl::IResponseFilterSession>;
TYPED_TEST_SUITE(DataSessionTest, Sides);

TYPED_TEST(DataSessionTest, EdgeCases) {
  for (const Row<TypeParam>& row : Rows<TypeParam>()) {
    SCOPED_TRACE(row.name);
    // The row's handlers keep a reference to this harness, so it must outlive the steps and
    // checks. setup comes before Start, because filters and flags have to be in place when the
    // session begins.
    Harness<TypeParam> h;
    row.setup(h);
    h.Start();
    row.steps(h);
    EXPECT_EQ(h.SinkCalls(), row.sink);
    EXPECT_TRUE(InOrder(h.Traces(uvo::kTraceInfo), row.info)) << testing::PrintToString(h.Traces(uvo::kTraceInfo));
    EXPECT_EQ(h.Traces(uvo::kTraceNotice), row.notice);
    EXPECT_EQ(h.Traces(uvo::kTraceError), row.errors);
    // Some rows leave check empty, and calling an empty std::function throws.
    if (row.check) row.check(h);
  }
}

// A commit that cannot keep the run fails the call: out of memory, at its line.
TEST(DataSessionFailures, CommitThatCannotAllocate) {
  ResponseHarness h;
  h.Start();
  h.owner.SetHeld(true);  // nothing is written, so the run must be kept
  static const std::uint8_t byte = 0;
  // A run larger than any allocation; only its length is looked at before the commit fails.
  const auto* huge_end = reinterpret_cast<const std::uint8_t*>(reinterpret_cast<std::uintptr_t>(&byte) + (std::uintptr_t{1} << 50));
  // The session is called directly, so the test takes the connection's mutex itself. Being
  // declared after h, the lock is released before the harness is destroyed.
  HostLock lock(h.connection->GetMutex());
  try {
    h.session->ProcessData(&byte, huge_end, false);
    ADD_FAILURE() << "no exception";
  } catch (const traffic_processing::Exception& e) {
    // The commiter's destructor traces the failure, as checked below, and lets no exception out.
    // The session then throws its own, with its own file name, so the caller still learns that the
    // run was not kept.
    EXPECT_EQ(e.result(), uvo::eOutOfMemory);
    EXPECT_EQ(e.line(), 76);
    EXPECT_STREQ(e.file(), "component/traffic_processing/protocollers/http/pipeline/source/common/detail/data_session_impl");
  }
  const auto errors = h.Traces(uvo::kTraceError);
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.front().find("~ScopedCommiter"), std::string::npos);
}

// The sink's failures pass out of the call unchanged.
TEST(DataSessionFailures, SinkExceptionsPassOut) {
  ResponseHarness h;
  h.Start();
  // The exception must arrive with the same type and code; one of another type would not be caught
  // below and would fail the test.
  h.sink.ThrowOn(testhost::SinkOp::WriteData, 0x80000046);
  try {
    h.Feed("ab", false);
    ADD_FAILURE() << "no exception";
  } catch (const uvo::ResultCodeException& e) {
    EXPECT_EQ(e.result(), 0x80000046u);
  }
}

// Two awaits keep the session suspended, so even the empty last run causes no write. CancelAwaits
// must reach both controllers, not just the first.
TEST(DataSessionAwaits, CancelAwaitsShutsDownEveryController) {
  ResponseHarness h;
  h.Start();
  auto first = testhost::make<testhost::AsyncResponseSessionControllerImpl>();
  auto second = testhost::make<testhost::AsyncResponseSessionControllerImpl>();
  HostLock lock(h.connection->GetMutex());
  h.session->AddAwait(1, first.get());
  h.session->AddAwait(2, second.get());
  EXPECT_TRUE(h.session->IsAwaiting());
  EXPECT_TRUE(h.session->IsSuspended());
  h.session->ProcessData(nullptr, nullptr, true);
  EXPECT_TRUE(h.sink.calls().empty());  // awaited: nothing goes out
  h.session->CancelAwaits();
  EXPECT_FALSE(h.session->IsAwaiting());
  EXPECT_TRUE(first->shut_down());
  EXPECT_TRUE(second->shut_down());
  // Their later operations answer eInvalidState.
  EXPECT_EQ(static_cast<pl::IAsyncResponseSessionController*>(first.get())->Resume(), uvo::eInvalidState);
}

// When a controller's shutdown fails, CancelAwaits throws that controller's code and keeps it
// listed, so that a later attempt can still reach it.
TEST(DataSessionAwaits, AFailingShutdownThrowsAndTheControllerStaysListed) {
  ResponseHarness h;
  h.Start();
  auto failing = testhost::make<testhost::AsyncResponseSessionControllerImpl>();
  failing->SetShutdownResult(0x80000040);
  {
    HostLock lock(h.connection->GetMutex());
    h.session->AddAwait(1, failing.get());
    try {
      h.session->CancelAwaits();
      ADD_FAILURE() << "no exception";
    } catch (const uvo::CheckResultFailedException& e) {
      EXPECT_EQ(e.result(), 0x80000040u);
      EXPECT_EQ(e.line(), 692);
    }
    EXPECT_TRUE(h.session->IsAwaiting());
    // Lets the next shutdown succeed, which is the one made by the session's destructor. The scope
    // closes here so that the mutex is released before the session is destroyed.
    failing->SetShutdownResult(uvo::sOk);
  }
  // The destructor shuts down what is still listed.
  h.session.reset();
  // The test's own reference keeps the controller alive after the session is gone.
  EXPECT_TRUE(failing->shut_down());
}

TEST(DataSessionAwaits, NothingToCancelWhenNeitherAwaitingNorHeld) {
  ResponseHarness h;
  h.Start();
  HostLock lock(h.connection->GetMutex());
  // With nothing listed, the call must return without throwing.
  h.session->CancelAwaits();
  EXPECT_FALSE(h.session->IsAwaiting());
}

TEST(DataSessionClock, StartTimeIsReadOnceAtConstruction) {
  ResponseHarness h;
  // Start builds the session, so the count is noted before it. One read there and none during Feed
  // show that the start time is not asked for again.
  const int before = h.clock->reads();
  h.Start();
  EXPECT_EQ(h.clock->reads(), before + 1);
  h.Feed("ab", true);
  EXPECT_EQ(h.clock->reads(), before + 1);
}

}  // namespace
