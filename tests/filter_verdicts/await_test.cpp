// Awaits: a message waits while any filter awaits and goes on when the last one resumes; each
// controller acts for its own filter only (filters may share a FilterId); a decision that stops
// the message shuts every other controller down; a controller answers eInvalidState once its
// decision was taken.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/filter_verdicts/verdicts.h"

namespace {

using namespace verdict_test;
using ResponseHandle = Handle<pl::IResponseFilterSession>;
using RequestHandle = Handle<pl::IRequestFilterSession>;

void AwaitAtCreation(ResponseHandle& self) { self.Await(); }

TEST(Awaits, TheMessageGoesOnWhenTheLastAwaitEnds) {
  ResponseHarness h;
  auto a = AddFilter(h, "A", 1, 2, AwaitAtCreation);
  auto b = AddFilter(h, "B", 2, 2, AwaitAtCreation);
  h.owner.OnResume([&h] { h.session->Resume(false); });
  h.Start();
  h.Feed("ab", true);
  EXPECT_TRUE(h.sink.calls().empty());
  EXPECT_EQ(a->answers, std::vector<uvo::result_t>{uvo::sOk});
  EXPECT_TRUE(InOrder(h.Traces(uvo::kTraceInfo),
                      {"ForceAwait requested by filter A/100", "ForceAwait requested by filter B/101"}));

  EXPECT_EQ(a->await()->Resume(), uvo::sOk);
  EXPECT_TRUE(h.session->IsAwaiting());
  EXPECT_EQ(h.owner.resumes(), 0);
  EXPECT_TRUE(h.sink.calls().empty());
  EXPECT_EQ(a->await()->Resume(), uvo::eInvalidState);  // its decision was taken

  EXPECT_EQ(b->await()->Resume(), uvo::sOk);
  EXPECT_EQ(h.owner.resumes(), 1);
  EXPECT_EQ(h.SinkCalls(), (std::vector<std::string>{"Switch", "Write ab m0 l1"}));
  EXPECT_TRUE(InOrder(h.Traces(uvo::kTraceInfo), {"Resume(FilterId) for filter A/100",
                                                  "Resume(FilterId) for filter B/101", "Session resumed with send data"}));
}

TEST(Awaits, AnAsynchronousBlockShutsTheOthersDown) {
  ResponseHarness h;
  auto a = AddFilter(h, "A", 1, 2, AwaitAtCreation);
  auto b = AddFilter(h, "B", 2, 2, AwaitAtCreation);
  h.Start();
  h.Feed("ab", false);
  std::int32_t partial = -1;
  EXPECT_EQ(a->await()->Block(&partial), uvo::sOk);
  EXPECT_EQ(partial, 0);
  EXPECT_EQ(h.exchange.state, 1u);
  EXPECT_EQ(h.owner.resumes(), 1);
  EXPECT_EQ(b->await()->Resume(), uvo::eInvalidState);
  EXPECT_EQ(b->await()->Block(&partial), uvo::eInvalidState);
  EXPECT_EQ(a->await()->Resume(), uvo::eInvalidState);
  EXPECT_TRUE(h.session->filter_entries().empty());
  h.Feed("cd", true);
  EXPECT_TRUE(h.sink.calls().empty());
  EXPECT_TRUE(InOrder(h.Traces(uvo::kTraceInfo), {"Blocked fully by filter A/100", "Resume(FilterId) for filter A/100"}));
}

TEST(Awaits, AFailingDecisionStillResumes) {
  {
    SCOPED_TRACE("a refused answer");
    RequestHarness h;
    auto a = AddFilter(h, "A", 1, 2, [](RequestHandle& self) { self.Await(); });
    h.Start();
    auto response = testhost::ResponseMessageFromText("HTTP/1.1 200 OK\r\n\r\n");
    // The test session answers no ResponseWith; the message goes on all the same.
    EXPECT_EQ(a->await()->ResponseWith(response.get()), uvo::eNotImplemented);
    EXPECT_EQ(h.owner.resumes(), 1);
    EXPECT_FALSE(h.session->IsAwaiting());
  }
  {
    SCOPED_TRACE("a failure inside the decision");
    ResponseHarness h;
    auto a = AddFilter(h, "A", 1, 2, AwaitAtCreation);
    h.Start();
    h.sink.ThrowOn(testhost::SinkOp::IsDataSent, 0x80000040);
    EXPECT_EQ(a->await()->Block(nullptr), 0x80000040u);
    EXPECT_EQ(h.owner.resumes(), 1);
    EXPECT_FALSE(h.session->IsAwaiting());
    const std::vector<std::string> errors = h.Traces(uvo::kTraceError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("ResumeWith ", 0), 0u) << errors[0];
  }
}

TEST(Awaits, TwoFiltersOfOneTypeEachActForThemselves) {
  // Both are of type 7; the first to resume must not end the other's await.
  ResponseHarness h;
  auto a = AddFilter(h, "A", 7, 2, AwaitAtCreation);
  auto b = AddFilter(h, "B", 7, 2, AwaitAtCreation);
  h.owner.OnResume([&h] { h.session->Resume(false); });
  h.Start();
  h.Feed("ab", false);
  EXPECT_EQ(b->await()->Resume(), uvo::sOk);
  EXPECT_TRUE(h.session->IsAwaiting());
  EXPECT_EQ(h.owner.resumes(), 0);
  // A's own controller is still live, and A still its own filter: detaching drops A alone.
  EXPECT_EQ(a->await()->Detach(), uvo::sOk);
  EXPECT_EQ(h.owner.resumes(), 1);
  h.Feed("cd", true);
  EXPECT_EQ(a->filter->runs(), std::vector<std::string>{"ab"});
  EXPECT_EQ(b->filter->runs(), (std::vector<std::string>{"ab", "cd"}));
  EXPECT_EQ(h.sink.written(), "abcd");
  EXPECT_TRUE(InOrder(h.Traces(uvo::kTraceInfo),
                      {"Resume(FilterId) for filter B/101", "Resume(FilterId) for filter A/100"}));
}

TEST(Awaits, AnAwaitThenDetachInsideCreateFilterKeepsItsLabel) {
  ResponseHarness h;
  auto w = AddFilter(h, "W", 42, 2, [](ResponseHandle& self) {
    self.Await();
    self.Note(self.controller()->Detach());
  });
  h.Start();
  EXPECT_TRUE(h.session->filter_entries().empty());
  EXPECT_EQ(h.session->parked_entries().size(), 1u);
  h.Feed("ab", true);
  EXPECT_TRUE(h.sink.calls().empty());
  EXPECT_EQ(w->await()->Resume(), uvo::sOk);
  EXPECT_EQ(h.owner.resumes(), 1);
  EXPECT_TRUE(InOrder(h.Traces(uvo::kTraceInfo), {"Resume(FilterId) for filter W/100"}));
}

TEST(Awaits, AControllerAsksForItsOwnFilterOnly) {
  // A's detach through its controller leaves B, of another type, alone; and B's later block
  // still counts.
  RequestHarness h;
  auto a = AddFilter(h, "A", 1, 2, [](RequestHandle& self) { self.Await(); });
  auto b = AddFilter(h, "B", 2, 2, [](RequestHandle& self) { self.Await(); });
  h.Start();
  h.Feed("ab", false);
  EXPECT_EQ(a->await()->Detach(), uvo::sOk);
  ASSERT_EQ(h.session->filter_entries().size(), 1u);
  EXPECT_EQ(std::string(h.session->filter_entries()[0].name.view()), "B");
  std::int32_t partial = -1;
  EXPECT_EQ(b->await()->Block(&partial), uvo::sOk);
  EXPECT_EQ(h.exchange.state, 1u);
  EXPECT_EQ(h.owner.resumes(), 1);
}

}  // namespace
