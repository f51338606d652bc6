// The walks over the filter list survive changes of the list made during a call (as verdicts
// that reach the session from inside a filter call do): the call keeps its own reference, and
// the walk keeps its place by entry. Nothing is skipped or called twice; under AddressSanitizer
// no filter or callback is used after it is gone. Only the list holds the filters here.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/data_session/harness.h"

namespace {

using namespace session_test;

enum class Where { ProcessData, EndOfData, OnDataSending };
enum class What { DropAll, EraseNext, EraseSelf };

struct Row {
  const char* name;
  Where where;
  What what;
  std::vector<std::string> log;
};

const Row kRows[] = {
    {"ProcessData drops all", Where::ProcessData, What::DropAll, {"A ProcessData x"}},
    {"ProcessData erases the next entry", Where::ProcessData, What::EraseNext,
     {"A ProcessData x", "A EndOfData Complete", "C ProcessData x", "C EndOfData Complete", "Ac OnDataSending last",
      "Cc OnDataSending last"}},
    {"ProcessData erases its own entry", Where::ProcessData, What::EraseSelf,
     {"A ProcessData x", "B ProcessData x", "B EndOfData Complete", "C ProcessData x", "C EndOfData Complete",
      "Bc OnDataSending last", "Cc OnDataSending last"}},
    {"EndOfData drops all", Where::EndOfData, What::DropAll, {"A ProcessData x", "A EndOfData Complete"}},
    {"EndOfData erases the next entry", Where::EndOfData, What::EraseNext,
     {"A ProcessData x", "A EndOfData Complete", "C ProcessData x", "C EndOfData Complete", "Ac OnDataSending last",
      "Cc OnDataSending last"}},
    {"EndOfData erases its own entry", Where::EndOfData, What::EraseSelf,
     {"A ProcessData x", "A EndOfData Complete", "B ProcessData x", "B EndOfData Complete", "C ProcessData x",
      "C EndOfData Complete", "Bc OnDataSending last", "Cc OnDataSending last"}},
    {"OnDataSending drops all", Where::OnDataSending, What::DropAll,
     {"A ProcessData x", "A EndOfData Complete", "B ProcessData x", "B EndOfData Complete", "C ProcessData x",
      "C EndOfData Complete", "Ac OnDataSending last"}},
    {"OnDataSending erases the next entry", Where::OnDataSending, What::EraseNext,
     {"A ProcessData x", "A EndOfData Complete", "B ProcessData x", "B EndOfData Complete", "C ProcessData x",
      "C EndOfData Complete", "Ac OnDataSending last", "Cc OnDataSending last"}},
    {"OnDataSending erases its own entry", Where::OnDataSending, What::EraseSelf,
     {"A ProcessData x", "A EndOfData Complete", "B ProcessData x", "B EndOfData Complete", "C ProcessData x",
      "C EndOfData Complete", "Ac OnDataSending last", "Bc OnDataSending last", "Cc OnDataSending last"}},
};

TEST(FilterWalk, SurvivesListChangesDuringACall) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    ResponseHarness h;
    auto change = [&h, what = row.what] {
      switch (what) {
        case What::DropAll:
          h.session->DropAll();
          break;
        case What::EraseNext:
          h.session->EraseType(2);
          break;
        case What::EraseSelf:
          h.session->EraseType(1);
          break;
      }
    };
    const char* names[] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i) {
      auto filter = h.Filter(names[i]);
      auto callback = h.Callback(std::string(names[i]) + "c");
      if (i == 0) {
        // The object stays usable after the change, for the rest of its call.
        testhost::ScriptedFilterImpl* self = filter.get();
        if (row.where == Where::ProcessData) {
          filter->OnProcessData([change, self](const std::string&, int) {
            change();
            return self->data_calls() == 1 ? uvo::sOk : 0x80000040;
          });
        } else if (row.where == Where::EndOfData) {
          filter->OnEndOfData([change, self](pl::EndOfDataReason) {
            change();
            return self->ends().size() == 1 ? uvo::sOk : 0x80000040;
          });
        } else {
          testhost::ScriptedCallbackImpl* cb = callback.get();
          callback->OnSending([change, cb](bool) {
            change();
            return cb->calls().size() == 1 ? uvo::sOk : 0x80000040;
          });
        }
      }
      auto& factory = h.Add(names[i], i + 1, 0, uvo::ref_ptr<pl::IHttpFilter>(filter.get()));
      factory.SetAction([&h, callback](pl::IResponseFilterSession*) {
        h.session->SetProcessingNotificationsCallback(callback.get());
      });
    }
    h.Start();
    // From now on only the session's list holds the filters and callbacks.
    for (auto& factory : h.factories) {
      factory->SetFilter(nullptr);
      factory->SetAction(nullptr);
    }
    h.Feed("x", true);
    EXPECT_EQ(h.log->entries(), row.log);
    EXPECT_EQ(h.SinkCalls(), (std::vector<std::string>{"Switch", "Write x m0 l1"}));
    EXPECT_TRUE(h.Traces(uvo::kTraceError).empty());
  }
}

// A filter erased during its call is detached by its own answer as well: nothing is erased twice.
TEST(FilterWalk, ADetachAnswerAfterTheEntryWentIsHarmless) {
  ResponseHarness h;
  auto a = h.Filter("A");
  a->OnProcessData([&h](const std::string&, int) {
    h.session->EraseType(1);
    return uvo::sFalse;
  });
  h.Add("A", 1, 0, uvo::ref_ptr<pl::IHttpFilter>(a.get()));
  h.Add("B", 2, 0, uvo::ref_ptr<pl::IHttpFilter>(h.Filter("B").get()));
  h.Start();
  h.Feed("x", false);
  h.Feed("y", true);
  EXPECT_EQ(h.log->entries(), (std::vector<std::string>{"A ProcessData x", "B ProcessData x", "B ProcessData y",
                                                        "B EndOfData Complete"}));
}

}  // namespace
