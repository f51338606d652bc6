// Holds within the limits: time from the start of the message, sizes (the larger of the
// original and the decoded one) from its first byte; a refused hold is traced once and every
// later one is ignored; no hold while the message waits; a clock step never wraps the time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/filter_verdicts/verdicts.h"

namespace {

using namespace verdict_test;

const std::uint8_t kX[] = {'x'};

TEST(Hold, LimitsOfTimeAndSize) {
  struct Row {
    std::int64_t elapsed_ms;
    std::uint64_t original;
    std::uint64_t decoded;  // the filter cuts or injects a byte to get there
    bool held;
  };
  const Row rows[] = {
      {999, 16'777'215, 16'777'215, true},   {1000, 16'777'215, 16'777'215, false},
      {999, 16'777'216, 16'777'215, false},  {999, 16'777'215, 16'777'216, false},
      {1000, 16'777'216, 16'777'216, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.elapsed_ms << " ms, " << row.original << "/" << row.decoded);
    ResponseHarness h;
    auto a = AddFilter(h, "A", 1, 2);
    OnData(*a, [&row, a = a.get()](const std::string&, int call) {
      if (call == 0) {
        if (row.decoded < row.original) a->Note(a->injector()->CutData(0, 1));
        if (row.decoded > row.original) a->Note(a->injector()->InjectData(0, kX, kX + 1));
      }
      a->Note(a->controller()->Hold());
    });
    h.Start();
    h.clock->StepMilliseconds(row.elapsed_ms);
    h.Feed(std::string(row.original, 'a'), false);
    const std::string figures = std::to_string(row.elapsed_ms) + ", OriginalDataSize=" + std::to_string(row.original) +
                                ", DecodedDataSize=" + std::to_string(row.decoded);
    const std::string trace =
        row.held ? "Hold by filter A/100. TimeHeld=" + figures : "Hold() by filter A/100 discarded TimeHeld=" + figures;
    EXPECT_TRUE(InOrder(h.Traces(uvo::kTraceInfo), {trace}));
    EXPECT_EQ(h.sink.calls().empty(), row.held);
    EXPECT_EQ(h.session->hold_discarded(), !row.held);
    // The next step: an accepted hold was for its step only, and the next one counts the sizes
    // from the start again (now past the limit); a refused hold stays refused, silently.
    h.tracer->Clear();
    h.Feed("b", false);
    std::vector<std::string> holds;
    for (const std::string& text : h.Traces(uvo::kTraceInfo)) {
      if (text.rfind("Hold", 0) == 0) holds.push_back(text.substr(0, 30));
    }
    EXPECT_EQ(holds, row.held ? std::vector<std::string>{"Hold() by filter A/100 discard"} : std::vector<std::string>{});
    EXPECT_EQ(h.sink.written().size(), row.decoded + 1);
    for (uvo::result_t answer : a->answers) EXPECT_EQ(answer, uvo::sOk);
  }
}

TEST(Hold, SkippedWhileTheMessageWaits) {
  for (bool owner_holds : {false, true}) {
    SCOPED_TRACE(owner_holds ? "held by its owner" : "awaited");
    RequestHarness h;
    auto a = AddFilter(h, "A", 1, 2, [owner_holds](Handle<pl::IRequestFilterSession>& self) {
      if (!owner_holds) self.Await();
    });
    auto b = AddFilter(h, "B", 2, 1);
    OnData(*b, [b = b.get()](const std::string&, int) { b->Note(b->controller()->Hold()); });
    h.owner.SetHeld(owner_holds);
    h.Start();
    h.Feed("ab", false);
    EXPECT_TRUE(InOrder(h.Traces(uvo::kTraceInfo), {"Session suspended: skip Hold by filter B/101"}));
    EXPECT_FALSE(h.session->held());
    EXPECT_FALSE(h.session->hold_discarded());
    EXPECT_EQ(b->answers, std::vector<uvo::result_t>{uvo::sOk});
  }
}

TEST(Hold, AClockStepNeitherWrapsNorGoesNegative) {
  struct Row {
    const char* name;
    std::int64_t step_ms;
    const char* trace;
  };
  const Row rows[] = {
      {"stepped back: no time has passed", -5000, "Hold by filter A/100. TimeHeld=0, OriginalDataSize=2, DecodedDataSize=2"},
      {"stepped past the u32 range: the largest time", (std::int64_t{1} << 32) + 5,
       "Hold() by filter A/100 discarded TimeHeld=4294967295, OriginalDataSize=2, DecodedDataSize=2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RequestHarness h;
    auto a = AddFilter(h, "A", 1, 1);
    OnData(*a, [a = a.get()](const std::string&, int) { a->controller()->Hold(); });
    h.Start();
    h.clock->StepMilliseconds(row.step_ms);
    h.Feed("ab", false);
    EXPECT_TRUE(InOrder(h.Traces(uvo::kTraceInfo), {row.trace}));
  }
}

TEST(Hold, NeverStopsTheEndOfTheMessage) {
  RequestHarness h;
  auto a = AddFilter(h, "A", 1, 1);
  OnData(*a, [a = a.get()](const std::string&, int) { a->controller()->Hold(); });
  h.Start();
  h.Feed("ab", false);
  EXPECT_TRUE(h.sink.calls().empty());
  h.Feed("cd", true);
  EXPECT_EQ(h.SinkCalls(), (std::vector<std::string>{"Switch", "Write abcd m0 l1"}));
}

}  // namespace
