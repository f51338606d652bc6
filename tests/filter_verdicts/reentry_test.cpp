// Controllers used on the data thread from inside a filter's own call (the connection's mutex
// is recursive, so they get in): their bookkeeping happens at once, but the write waits for the
// running call's write step, so later filters still see and judge the run and the sink gets one
// last write. An owner may end the message inside the Resume a controller causes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/filter_verdicts/verdicts.h"

namespace {

using namespace verdict_test;
using ResponseHandle = Handle<pl::IResponseFilterSession>;

void AwaitAtCreation(ResponseHandle& self) { self.Await(); }

TEST(ReEntry, AFilterResumesItsOwnControllerInsideItsLastCall) {
  for (bool later_blocks : {false, true}) {
    SCOPED_TRACE(later_blocks ? "a later filter blocks" : "nobody blocks");
    ResponseHarness h;
    auto a = AddFilter(h, "A", 1, 2, AwaitAtCreation);
    auto b = AddFilter(h, "B", 2, 2);
    OnData(*a, [a = a.get()](const std::string&, int) { a->Note(a->await()->Resume()); });
    OnData(*b, [b = b.get(), later_blocks](const std::string&, int) {
      if (later_blocks) b->Note(b->controller()->Block(nullptr));
    });
    // As an HTTP/2 owner does: its Resume calls back into the data session at once.
    h.owner.OnResume([&h] { h.session->Resume(false); });
    h.Start();
    h.Feed("ab", true);
    EXPECT_EQ(a->answers, (std::vector<uvo::result_t>{uvo::sOk, uvo::sOk}));
    EXPECT_EQ(h.owner.resumes(), 1);
    EXPECT_EQ(b->filter->runs(), std::vector<std::string>{"ab"});
    if (later_blocks) {
      EXPECT_TRUE(h.sink.calls().empty());
      EXPECT_EQ(h.exchange.state, 1u);
    } else {
      EXPECT_EQ(h.SinkCalls(), (std::vector<std::string>{"Switch", "Write ab m0 l1"}));
    }
  }
}

TEST(ReEntry, AnAsynchronousDetachOfAnotherFilterInsideACall) {
  ResponseHarness h;
  auto a = AddFilter(h, "A", 1, 2);
  auto b = AddFilter(h, "B", 2, 2, AwaitAtCreation);
  auto c = AddFilter(h, "C", 3, 2);
  OnData(*a, [a = a.get(), b = b.get()](const std::string&, int) { a->Note(b->await()->Detach()); });
  h.owner.OnResume([&h] { h.session->Resume(false); });
  h.Start();
  h.Feed("ab", true);
  EXPECT_EQ(a->answers, std::vector<uvo::result_t>{uvo::sOk});
  EXPECT_EQ(b->filter->data_calls(), 0);
  EXPECT_TRUE(b->filter->ends().empty());
  EXPECT_EQ(c->filter->runs(), std::vector<std::string>{"ab"});
  EXPECT_EQ(h.owner.resumes(), 1);
  EXPECT_EQ(h.SinkCalls(), (std::vector<std::string>{"Switch", "Write ab m0 l1"}));
}

TEST(ReEntry, AnAsynchronousBlockInsideACall) {
  ResponseHarness h;
  std::int32_t partial = -1;
  auto a = AddFilter(h, "A", 1, 2, AwaitAtCreation);
  auto c = AddFilter(h, "C", 3, 2);
  OnData(*a, [a = a.get(), &partial](const std::string&, int) { a->Note(a->await()->Block(&partial)); });
  h.owner.OnResume([&h] { h.session->Resume(false); });
  h.Start();
  h.Feed("ab", false);
  h.Feed("cd", true);
  EXPECT_EQ(a->answers, (std::vector<uvo::result_t>{uvo::sOk, uvo::sOk}));
  EXPECT_EQ(partial, 0);
  EXPECT_EQ(a->filter->data_calls(), 1);
  EXPECT_EQ(c->filter->data_calls(), 0);
  EXPECT_TRUE(h.sink.calls().empty());
  EXPECT_EQ(h.exchange.state, 1u);
  EXPECT_EQ(a->await()->Resume(), uvo::eInvalidState);
}

TEST(ReEntry, TheOwnerEndsTheMessageInsideResume) {
  struct Row {
    const char* name;
    std::function<uvo::result_t(pl::IAsyncResponseSessionController&)> decide;
  };
  auto message = testhost::ResponseMessageFromText("HTTP/1.1 403 Forbidden\r\n\r\n");
  const Row rows[] = {
      {"Resume", [](pl::IAsyncResponseSessionController& c) { return c.Resume(); }},
      {"Detach", [](pl::IAsyncResponseSessionController& c) { return c.Detach(); }},
      {"Block", [](pl::IAsyncResponseSessionController& c) { return c.Block(nullptr); }},
      {"ReplaceMessage",
       [&message](pl::IAsyncResponseSessionController& c) { return c.ReplaceMessage(message.get(), nullptr, nullptr); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResponseHarness h;
    auto a = AddFilter(h, "A", 1, 2, AwaitAtCreation);
    h.owner.OnResume([&h] { h.session.reset(); });
    h.Start();
    h.Feed("ab", false);
    EXPECT_EQ(row.decide(*a->await()), uvo::sOk);
    EXPECT_EQ(h.session, nullptr);
    EXPECT_EQ(a->await()->Resume(), uvo::eInvalidState);
  }
}

}  // namespace
