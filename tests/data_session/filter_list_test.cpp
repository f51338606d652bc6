// The filter list: which filters each creation pass creates, what decides that a filter stays,
// the verdicts given inside CreateFilter, and the notification callbacks' answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testhost/async_session_controller.h"
#include "tests/data_session/harness.h"

namespace {

using namespace session_test;

// The labels of the entries, in list order; "-" marks an entry without a filter.
template <class F>
std::vector<std::string> Entries(const Harness<F>& h) {
  // Only the session's active list is read; entries parked for an await do not show up here.
  std::vector<std::string> out;
  for (const pl::FilterEntry& entry : h.session->filter_entries()) {
    out.push_back(std::string(entry.name.view()) + (entry.filter ? "" : "-"));
  }
  return out;
}

// The pass number picks entries by kind: one pass takes kind 2, another all the rest, and the full
// pass both. An unknown pass such as 7 creates nothing. The order of the list is kept in every
// case.
TEST(CreationPasses, KindAndPassChooseTheFilters) {
  struct Row {
    std::uint32_t pass;
    std::vector<std::string> created;
  };
  // Kinds: A 0, B 2, C 1, D 2, E 3 (no meaning; no session object).
  const Row rows[] = {
      {pl::kPassKind2, {"B", "D"}},
      {pl::kPassNotKind2, {"A", "C", "E"}},
      {pl::kPassAll, {"A", "B", "C", "D", "E"}},
      {7, {}},
  };
  for (const Row& row : rows) {
    for (bool response : {false, true}) {
      SCOPED_TRACE(testing::Message() << "pass " << row.pass << (response ? " response" : " request"));
      // Generic because the request and response harnesses are different types. Each combination
      // gets a fresh harness, so the factories' call records start empty.
      auto run = [&](auto& h) {
        const std::uint32_t kinds[] = {0, 2, 1, 2, 3};
        const char* names[] = {"A", "B", "C", "D", "E"};
        for (int i = 0; i < 5; ++i) h.Add(names[i], 10 + i, kinds[i], uvo::ref_ptr<pl::IHttpFilter>(h.Filter(names[i]).get()));
        h.Start(row.pass);
        EXPECT_EQ(Entries(h), row.created);
        // The session each factory got: its kind's object; none for kind 3, nor for kind 1 of a response.
        for (int i = 0; i < 5; ++i) {
          const auto sessions = h.factories[i]->sessions();
          const bool asked = std::find(row.created.begin(), row.created.end(), names[i]) != row.created.end();
          ASSERT_EQ(sessions.size(), asked ? 1u : 0u);
          if (!asked) continue;
          // A missing session object does not prevent creation. In the full pass of a response, C
          // (kind 1) and E (kind 3) are both asked with a null session and still end up in the
          // list.
          const bool none = kinds[i] > 2 || (response && kinds[i] == 1);
          EXPECT_EQ(sessions[0], none ? nullptr : h.session->GetFilterSession(kinds[i]));
          if (!none) {
            EXPECT_NE(sessions[0], nullptr);
          }
        }
      };
      if (response) {
        ResponseHarness h;
        run(h);
      } else {
        RequestHarness h;
        run(h);
      }
    }
  }
}

// The written filter, not the result code, decides whether an entry stays; the code only chooses
// the trace. A failure result with a filter written therefore keeps the entry, while success
// without one drops it. After that the transformations must also accept the filter's ids.
TEST(CreationPasses, FactoryResultsAndRegistration) {
  struct Row {
    const char* name;
    uvo::result_t result;
    bool with_filter;
    bool registered;  // the transformations accept the filter's ids
    bool stays;
    std::vector<std::string> info;
    std::vector<std::string> errors;
  };
  const Row rows[] = {
      {"created", uvo::sOk, true, true, true, {"CreateFilter() for filter F/100"}, {}},
      {"skipped without a filter", uvo::sFalse, false, true, false, {"CreateFilter() skipped"}, {}},
      {"skipped, but a filter was written", uvo::sFalse, true, true, true, {"CreateFilter() skipped"}, {}},
      {"failed without a filter", 0x80000040, false, true, false, {}, {"CreateFilter() failed"}},
      {"failed, but a filter was written", 0x80000040, true, true, true, {}, {"CreateFilter() failed"}},
      {"created, success without a filter", uvo::sOk, false, true, false, {}, {}},
      {"the ids are not supported", uvo::sOk, true, false, false,
       {"CreateFilter() skipped. Not supported content type"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResponseHarness h;
    auto filter = h.Filter("F");
    h.Add("F", 1, 0, row.with_filter ? uvo::ref_ptr<pl::IHttpFilter>(filter.get()) : nullptr, row.result, {7, 8});
    const bool registered = row.registered;
    // Also checks that the ids given to the factory's entry arrive unchanged and in order. The
    // answer is captured by value, since the log keeps the function.
    h.transformations_log->register_answer = [registered](const std::vector<std::uint32_t>& ids) {
      EXPECT_EQ(ids, (std::vector<std::uint32_t>{7, 8}));
      return registered;
    };
    h.Start();
    EXPECT_EQ(Entries(h), row.stays ? std::vector<std::string>{"F"} : std::vector<std::string>{});
    // Other info records may come between the expected ones, and an empty expectation passes
    // whatever was traced. The errors in the next check must match exactly.
    EXPECT_TRUE(InOrder(h.Traces(uvo::kTraceInfo), row.info));
    EXPECT_EQ(h.Traces(uvo::kTraceError), row.errors);
    // Only a filter object is offered for registration; a refused one is not unregistered.
    std::vector<testhost::TransformationsOp> ops;
    if (row.with_filter) ops.push_back(testhost::TransformationsOp::Register);
    // Compared before the body is fed, because processing data adds operations to the same log.
    EXPECT_EQ(h.transformations_log->ops(), ops);
    // Without filters the manager is replaced at once.
    EXPECT_EQ(h.transformations_log->destroyed(), row.stays ? 0 : 1);
    h.Feed("x", true);
    // A filter that was refused gets no data, even though the test still holds it.
    EXPECT_EQ(filter->data_calls(), row.stays ? 1 : 0);
  }
}

// The middle of three factories acts on the session while its own CreateFilter call is running.
// That shows what the verdict does to the entry before it (A), to its own (B) and to the one not
// yet asked (C).
TEST(CreationPasses, VerdictsInsideCreateFilter) {
  struct Row {
    const char* name;
    // What the middle factory (B) does with the session during its call.
    std::function<void(RequestHarness&)> during;
    // Whether B hands out a filter besides acting on the session. Going on alone needs one that
    // stays; otherwise the list ends empty.
    bool b_writes_filter;
    std::vector<std::string> entries;
    std::vector<std::string> created;  // the factories that were asked
  };
  const Row rows[] = {
      {"detach keeps an entry that has a callback",
       [](RequestHarness& h) {
         // The callback has to be set before Detach. It is what keeps B's entry in the list
         // without its filter; the next row leaves it out and the entry goes.
         h.session->SetProcessingNotificationsCallback(h.Callback("Bc").get());
         h.session->Detach();
       },
       true, {"A", "B-", "C"}, {"A", "B", "C"}},
      {"detach without a callback removes the entry", [](RequestHarness& h) { h.session->Detach(); }, true, {"A", "C"},
       {"A", "B", "C"}},
      {"stop ends the loop with an empty list", [](RequestHarness& h) { h.session->Stop(); }, true, {}, {"A", "B"}},
      {"going on alone drops those before and creates none after",
       [](RequestHarness& h) { h.session->HoldForExlusiveProcessing(); }, true, {"B"}, {"A", "B"}},
      {"going on alone without staying is a stop",
       [](RequestHarness& h) { h.session->HoldForExlusiveProcessing(); }, false, {}, {"A", "B"}},
      {"a detach after going on alone is a stop",
       [](RequestHarness& h) {
         // Going on alone has already ruled out A and C, so detaching B as well leaves nobody to
         // handle the body.
         h.session->HoldForExlusiveProcessing();
         h.session->Detach();
       },
       true, {}, {"A", "B"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RequestHarness h;
    auto a = h.Filter("A");
    auto b = h.Filter("B");
    auto c = h.Filter("C");
    h.Add("A", 1, 2, uvo::ref_ptr<pl::IHttpFilter>(a.get()), uvo::sOk, {1});
    auto& fb = h.Add("B", 2, 2, row.b_writes_filter ? uvo::ref_ptr<pl::IHttpFilter>(b.get()) : nullptr, uvo::sOk, {2});
    h.Add("C", 3, 2, uvo::ref_ptr<pl::IHttpFilter>(c.get()), uvo::sOk, {3});
    auto during = row.during;
    // The action runs inside Start, so it may use h.session, which is assigned before the creation
    // pass begins. The verdict is captured as a copy.
    fb.SetAction([&h, during](pl::IRequestFilterSession*) { during(h); });
    h.Start();
    EXPECT_EQ(Entries(h), row.entries);
    std::vector<std::string> asked;
    for (int i = 0; i < 3; ++i) {
      if (h.factories[i]->calls()) asked.push_back(std::string(1, static_cast<char>('A' + i)));
    }
    EXPECT_EQ(asked, row.created);
    // Whatever left was unregistered once; what stayed was not.
    int unregistered = 0;
    for (const auto& call : h.transformations_log->calls()) {
      if (call.op == testhost::TransformationsOp::Unregister) ++unregistered;
    }
    int registered = 0;
    for (const auto& call : h.transformations_log->calls()) {
      if (call.op == testhost::TransformationsOp::Register) ++registered;
    }
    int with_filter = 0;
    for (const auto& e : h.session->filter_entries()) with_filter += e.filter ? 1 : 0;
    // The balance holds whether a dropped filter was registered first or not at all. With A, B-
    // and C left, two filters remain, so the difference must be 2.
    EXPECT_EQ(registered - unregistered, with_filter);
    if (row.entries.empty()) {
      EXPECT_EQ(h.transformations_log->destroyed(), 1);
    }
    // The entries that stay get the body; the callback-only one hears of the write.
    h.Feed("x", true);
    for (const auto& [filter, name] : {std::pair{a, "A"}, std::pair{b, "B"}, std::pair{c, "C"}}) {
      // The search is for the plain label, so an entry shown as "B-" does not match "B" and its
      // detached filter is expected to get no data.
      const bool has_filter = std::find(row.entries.begin(), row.entries.end(), name) != row.entries.end();
      EXPECT_EQ(filter->data_calls(), has_filter ? 1 : 0) << name;
    }
    if (row.entries == std::vector<std::string>{"A", "B-", "C"}) {
      // The callback comes after both filters have processed the run, and it is told that this is
      // the last write.
      EXPECT_TRUE(InOrder(h.log->entries(), {"A ProcessData x", "C ProcessData x", "Bc OnDataSending last"}));
    }
  }
}

// An await registered under the entry's own type turns the following Detach into parking: the
// entry leaves the active list with its filter intact and can still be found by type. Without the
// await it would be removed.
TEST(CreationPasses, AnAwaitThenDetachParksTheEntryForItsLabel) {
  ResponseHarness h;
  auto controller = testhost::make<testhost::AsyncResponseSessionControllerImpl>();
  auto& factory = h.Add("W", 42, 2, uvo::ref_ptr<pl::IHttpFilter>(h.Filter("W").get()));
  factory.SetAction([&h, controller](pl::IResponseFilterSession*) {
    h.session->AddAwait(42, controller.get());
    h.session->Detach();
  });
  h.Start();
  EXPECT_TRUE(h.session->filter_entries().empty());
  ASSERT_EQ(h.session->parked_entries().size(), 1u);
  EXPECT_TRUE(h.session->parked_entries()[0].filter);
  const pl::FilterEntry* parked = h.session->EntryOfType(42);
  ASSERT_NE(parked, nullptr);
  EXPECT_EQ(std::string(parked->name.view()), "W");
  // The harness numbers entries from 100, so the first one added has this id.
  EXPECT_EQ(parked->registration_id, 100u);
  EXPECT_EQ(h.session->EntryOfType(7), nullptr);
  EXPECT_TRUE(h.session->IsAwaiting());
}

// Any answer but 0 drops the callback. The entry survives that only if it still has a filter; one
// kept alone by its callback goes with it. A failure differs from 1 just by the error trace.
TEST(Notifications, AnswersOfTheCallbacks) {
  struct Row {
    const char* name;
    uvo::result_t answer;
    bool with_filter;
    // After the first write: whether the callback and the entry are still there.
    bool callback_stays;
    bool entry_stays;
    std::vector<std::string> errors;
  };
  const Row rows[] = {
      {"0 keeps it", uvo::sOk, true, true, true, {}},
      {"1 with its filter: the callback goes, the filter stays", uvo::sFalse, true, false, true, {}},
      {"failure with its filter", 0x80000040, true, false, true, {"OnDataSending() failed"}},
      {"1 without a filter: the entry goes", uvo::sFalse, false, false, false, {}},
      {"failure without a filter", 0x80000040, false, false, false, {"OnDataSending() failed"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResponseHarness h;
    auto filter = h.Filter("A");
    auto callback = h.Callback("Ac");
    callback->SetResult(row.answer);
    auto& factory = h.Add("A", 1, 0, uvo::ref_ptr<pl::IHttpFilter>(filter.get()));
    const bool with_filter = row.with_filter;
    factory.SetAction([&h, callback, with_filter](pl::IResponseFilterSession*) {
      // Set before the Detach below, which would otherwise remove the entry at once and leave no
      // callback to ask.
      h.session->SetProcessingNotificationsCallback(callback.get());
      if (!with_filter) h.session->Detach();
    });
    h.Start();
    // Not the last delivery, so that the second one can show who is still being called.
    h.Feed("ab", false);
    const auto& entries = h.session->filter_entries();
    ASSERT_EQ(entries.size(), row.entry_stays ? 1u : 0u);
    if (row.entry_stays) {
      EXPECT_EQ(static_cast<bool>(entries[0].callback), row.callback_stays);
    }
    EXPECT_EQ(h.Traces(uvo::kTraceError), row.errors);
    if (!row.with_filter && !row.entry_stays) {
      // The label joins the entry's name and its registration id.
      EXPECT_TRUE(InOrder(h.Traces(uvo::kTraceInfo), {"Detach filter A/100"}));
    }
    h.Feed("cd", true);
    // One call for each write, carrying its last flag. A callback dropped after "ab" does not hear
    // of "cd".
    EXPECT_EQ(callback->calls(), row.callback_stays ? (std::vector<bool>{false, true}) : std::vector<bool>{false});
    // Losing the callback does not cost the filter its data: it gets both runs. A filter detached
    // during creation gets none.
    EXPECT_EQ(filter->data_calls(), row.with_filter ? 2 : 0);
    EXPECT_EQ(h.sink.written(), "abcd");
  }
}

// The callback is asked before the sink is written to, so a Stop from inside it keeps even the
// current run "ab" from going out. The session also empties its list, although the entry still had
// a filter.
TEST(Notifications, AStopFromACallbackEndsTheWrite) {
  ResponseHarness h;
  auto callback = h.Callback("Ac");
  callback->OnSending([&h](bool) {
    h.session->Stop();
    return uvo::sFalse;
  });
  auto& factory = h.Add("A", 1, 0, uvo::ref_ptr<pl::IHttpFilter>(h.Filter("A").get()));
  factory.SetAction([&h, callback](pl::IResponseFilterSession*) { h.session->SetProcessingNotificationsCallback(callback.get()); });
  h.Start();
  h.Feed("ab", false);
  EXPECT_TRUE(h.sink.calls().empty());
  EXPECT_TRUE(h.session->filter_entries().empty());
}

}  // namespace
