// The start of a request without a body: the kind-2 filters judge it on the real sink (stage
// A), the others observe it afterwards on a sink that sends nothing (stage B). What goes to the
// server, whether a session is answered, and what the exchange says.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/message_sessions/fixture.h"

namespace message_sessions_test {
namespace {

constexpr const char* kGet = "GET /page HTTP/1.1\r\nHost: example.com\r\n\r\n";
constexpr const char* kReplacement = "GET /other HTTP/1.1\r\nHost: example.com\r\n\r\n";

// Runs `act` with the filter in its EndOfData: a bodiless request gives its filters no run.
void AtEnd(const std::shared_ptr<RequestFilter>& f, std::function<void(RequestFilter&)> act) {
  RequestFilter* raw = f.get();
  f->filter->OnEndOfData([raw, act](pl::EndOfDataReason) {
    act(*raw);
    return uvo::sOk;
  });
}

struct StageRow {
  const char* name;
  // Sets the filters up (a kind-2 "judge" and a kind-0 "observer" are there already).
  std::function<void(Exchange&, RequestFilter& judge, RequestFilter& observer, RequestFilter& watcher)> setup;
  bool answered;                       // a data session comes back
  std::vector<std::string> sink;       // the real sink's calls after the start
  std::uint32_t state;                 // the exchange's state
  bool observers_ran;                  // stage B ran
  std::int32_t watcher_partial = -1;   // what the kind-1 watcher's Block answered, if it blocked
};

const StageRow kStageRows[] = {
    {"nothing done: flushed once after stage A, stage B writes nothing",
     [](Exchange&, RequestFilter&, RequestFilter&, RequestFilter&) {}, true, {"Switch", "Write  m0 l1", "Flush"}, 0,
     true},
    {"kind-2 Block", [](Exchange&, RequestFilter& judge, RequestFilter&, RequestFilter&) {
       judge.filter->OnEndOfData([&judge](pl::EndOfDataReason) {
         std::int32_t partial = -1;
         judge.Note(judge.controller()->Block(&partial));
         judge.Note(static_cast<uvo::result_t>(partial));
         return uvo::sOk;
       });
     },
     false, {}, 1, false},
    {"kind-2 ResponseWith", [](Exchange&, RequestFilter& judge, RequestFilter&, RequestFilter&) {
       judge.filter->OnEndOfData([&judge](pl::EndOfDataReason) {
         auto answer = testhost::ResponseMessageFromText("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
         judge.Note(judge.controller()->ResponseWith(answer.get()));
         return uvo::sOk;
       });
     },
     false, {}, 0, false},
    {"kind-2 replacement", [](Exchange&, RequestFilter& judge, RequestFilter&, RequestFilter&) {
       judge.filter->OnEndOfData([&judge](pl::EndOfDataReason) {
         auto message = testhost::RequestMessageFromText(kReplacement);
         std::int32_t blocked = -1;
         judge.Note(judge.controller()->ReplaceMessage(message.get(), &blocked, nullptr));
         judge.Note(static_cast<uvo::result_t>(blocked));
         return uvo::sOk;
       });
     },
     false, {std::string("Message ") + kReplacement + "|"}, 0, false},
    {"exclusive hold alone: written at stage A, stage B skipped",
     [](Exchange&, RequestFilter& judge, RequestFilter&, RequestFilter&) {
       judge.on_create = [](RequestFilter& f) {
         f.Note(f.As<pl::IRequestSessionExclusiveController>()->HoldForExlusiveProcessing());
       };
     },
     false, {"Switch", "Write  m0 l1", "Flush"}, 0, false},
    {"kind-1 Block in stage B: partial, blocked, nothing more written",
     [](Exchange&, RequestFilter&, RequestFilter&, RequestFilter& watcher) {
       watcher.filter->OnEndOfData([&watcher](pl::EndOfDataReason) {
         std::int32_t partial = -1;
         watcher.Note(watcher.controller()->Block(&partial));
         watcher.Note(static_cast<uvo::result_t>(partial));
         return uvo::sOk;
       });
     },
     true, {"Switch", "Write  m0 l1", "Flush"}, 1, true, 1},
    {"owner holding stage A: nothing written yet, stage B runs",
     [](Exchange& x, RequestFilter&, RequestFilter&, RequestFilter&) { x.request_owner.SetHeld(true); }, true, {}, 0,
     true},
};

class TwoStageTable : public ::testing::TestWithParam<StageRow> {};

TEST_P(TwoStageTable, WhatGoesOutAndWhatComesBack) {
  const StageRow& row = GetParam();
  Exchange x;
  auto observer = x.AddRequest("observer", 0);
  auto judge = x.AddRequest("judge", 2);
  auto watcher = x.AddRequest("watcher", 1);
  row.setup(x, *judge, *observer, *watcher);
  pl::IDataSession* session = x.StartRequest(kGet, true);
  EXPECT_EQ(session != nullptr, row.answered);
  EXPECT_EQ(Exchange::Calls(x.request_sink), row.sink);
  EXPECT_EQ(x.exchange.state, row.state);
  // The judge is created in stage A only; the observers in stage B only.
  EXPECT_EQ(judge->filter->ends().size(), 1u);
  EXPECT_EQ(observer->filter->ends().size(), row.observers_ran ? 1u : 0u);
  EXPECT_EQ(watcher->filter->ends().size(), row.observers_ran ? 1u : 0u);
  for (uvo::result_t answer : judge->answers) EXPECT_EQ(answer, uvo::sOk);
  if (row.watcher_partial >= 0) {
    EXPECT_EQ(watcher->answers, (std::vector<uvo::result_t>{uvo::sOk, static_cast<uvo::result_t>(row.watcher_partial)}));
    EXPECT_TRUE(x.Traced("Blocked partially by filter watcher/102"));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, TwoStageTable, ::testing::ValuesIn(kStageRows), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(*p) ? *p : '_';
  return name;
});

TEST(TwoStage, AStageBResponseWithIsTakenWhileTheHolderIsArmed) {
  Exchange x;
  auto watcher = x.AddRequest("watcher", 1);
  AtEnd(watcher, [](RequestFilter& f) {
    auto answer = testhost::ResponseMessageFromText("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    f.Note(f.controller()->ResponseWith(answer.get()));
  });
  ASSERT_NE(x.StartRequest(kGet, true), nullptr);
  EXPECT_NE(x.exchange.response_holder.Get(), nullptr);
  EXPECT_EQ(x.exchange.state, 0u);
  EXPECT_TRUE(x.Traced("ResponseWith by filter watcher/100"));
  EXPECT_EQ(Exchange::Calls(x.request_sink), (std::vector<std::string>{"Switch", "Write  m0 l1", "Flush"}));
}

TEST(TwoStage, TheOwnerReleasingStageAFlushesIt) {
  Exchange x;
  x.AddRequest("observer", 0);
  x.request_owner.SetHeld(true);
  pl::IDataSession* session = x.StartRequest(kGet, true);
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(x.request_sink.calls().empty());
  x.request_owner.SetHeld(false);
  {
    HostLock lock(*x.connection);
    session->Resume(true);  // the no-body flag, as the HTTP/1 session's Unhold passes it
  }
  EXPECT_EQ(Exchange::Calls(x.request_sink), (std::vector<std::string>{"Flush"}));
}

// The exclusive hold does not lose the request: a filter that takes it alone and then awaits
// is resumed from another thread under the connection's mutex, and the request goes out once,
// after the resume.
TEST(TwoStage, AnExclusiveHoldThatAwaitsGoesOutOnceWhenResumed) {
  Exchange x;
  auto observer = x.AddRequest("observer", 0);
  auto judge = x.AddRequest("judge", 2, [](RequestFilter& f) {
    f.Note(f.As<pl::IRequestSessionExclusiveController>()->HoldForExlusiveProcessing());
    f.Await();
  });
  pl::IDataSession* session = x.StartRequest(kGet, true);
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(x.request_sink.calls().empty());
  EXPECT_TRUE(session->IsAwaiting());
  EXPECT_EQ(observer->filter->ends().size(), 0u);  // stage B was skipped
  // The processor resumes the data session when the owner is told.
  x.request_owner.OnResume([&] { session->Resume(true); });
  uvo::result_t resumed = uvo::eUnspecified;
  std::thread other([&] { resumed = judge->awaits.at(0)->Resume(); });
  other.join();
  EXPECT_EQ(resumed, uvo::sOk);
  EXPECT_EQ(x.request_owner.resumes(), 1);
  const auto calls = Exchange::Calls(x.request_sink);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Write  m0 l1") + std::count(calls.begin(), calls.end(), "Flush"),
            1);
  EXPECT_EQ(judge->answers, (std::vector<uvo::result_t>{uvo::sOk, uvo::sOk}));
}

// While it waits, stage A is destroyed only when it is blocked.
TEST(TwoStage, ABlockedStageAIsDestroyedAndItsControllersRefuse) {
  Exchange x;
  auto judge = x.AddRequest("judge", 2, [](RequestFilter& f) {
    f.Await();
    std::int32_t partial = -1;
    f.Note(f.controller()->Block(&partial));
  });
  x.request_owner.SetHeld(true);
  EXPECT_EQ(x.StartRequest(kGet, true), nullptr);
  ASSERT_EQ(judge->awaits.size(), 1u);
  EXPECT_EQ(judge->awaits[0]->Resume(), uvo::eInvalidState);
  EXPECT_EQ(x.exchange.state, 1u);
}

// The request start runs once, the session build twice: an unsupported coding is reported per
// stage and the manager's creation is traced per stage.
TEST(TwoStage, TheBuildRunsTwiceTheStartOnce) {
  Exchange x;
  x.settings.accept_encoding_mode = 1;
  x.AddRequest("observer", 0);
  ASSERT_NE(x.StartRequest("GET / HTTP/1.1\r\nHost: a\r\nContent-Encoding: compress\r\nAccept-Encoding: sdch\r\n"
                           "Dictionary-ID: 1\r\n\r\n",
                           true),
            nullptr);
  int coding_reports = 0;
  int other_reports = 0;
  for (const auto& r : x.error_statistics->records()) (r.record.code == 0xA5720002u ? coding_reports : other_reports)++;
  EXPECT_EQ(coding_reports, 2);
  EXPECT_EQ(other_reports, 2);  // Accept-Encoding and the dictionary field, once each
  int manager_traces = 0;
  for (const std::string& t : x.Traces()) manager_traces += t.starts_with("Transformation manager created") ? 1 : 0;
  EXPECT_EQ(manager_traces, 2);
}

// Stage B checks the head as stage A's filters left it: a coding a kind-2 filter adds is
// reported by stage B's build, whether or not anyone observes.
TEST(TwoStage, StageBChecksTheCodingsAKind2FilterAdded) {
  for (bool observer : {false, true}) {
    SCOPED_TRACE(observer ? "with an observer" : "no observer");
    Exchange x;
    const std::shared_ptr<RequestFilter> judge = x.AddRequest("judge", 2);
    if (observer) x.AddRequest("observer", 0);
    pl::ExchangeContext* exchange = &x.exchange;
    AtEnd(judge, [exchange](RequestFilter&) {
      EXPECT_EQ(exchange->request_header_with_access->SetField("Content-Encoding", "compress"), uvo::sOk);
    });
    ASSERT_NE(x.StartRequest(kGet, true), nullptr);
    int coding_reports = 0;
    for (const auto& r : x.error_statistics->records()) coding_reports += r.record.code == 0xA5720002u ? 1 : 0;
    EXPECT_EQ(coding_reports, 1);
  }
}

// Whatever filters take part, each build checks and reports the codings, traces its manager
// and leaves the coding state true to what is undone: the same whether or not a decoder is
// kept (nobody filtering, the bytes go out as they came, with their codings).
TEST(TwoStage, EveryBuildReportsAndTellsTheCodingsWithOrWithoutFilters) {
  constexpr const char* kCoded = "Content-Encoding: x-custom, gzip\r\nContent-Length: 0\r\n\r\n";
  struct Row {
    const char* name;
    bool response;
    bool complete;
    std::vector<std::uint32_t> kinds;  // the filters' kinds
    int builds;                        // reports and manager traces
    bool decoded;
  };
  const Row rows[] = {
      {"bodiless request, no filter", false, true, {}, 2, false},
      {"bodiless request, a kind-2 filter", false, true, {2}, 2, true},
      {"bodiless request, an observer", false, true, {0}, 2, false},
      {"request with a body, no filter", false, false, {}, 1, false},
      {"request with a body, an observer", false, false, {0}, 1, true},
      {"response, no filter", true, false, {}, 1, false},
      {"response, a filter", true, false, {0}, 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Exchange x;
    for (std::uint32_t kind : row.kinds) {
      if (row.response) {
        x.AddResponse("f", kind);
      } else {
        x.AddRequest("f", kind);
      }
    }
    std::shared_ptr<hp::ContentCodingState> state;
    if (row.response) {
      ASSERT_NE(x.StartRequest(kGet, true), nullptr);
      x.error_statistics->Clear();
      x.tracer->Clear();
      ASSERT_NE(x.StartResponse(std::string("HTTP/1.1 200 OK\r\n") + kCoded), nullptr);
      state = x.response_codings;
    } else {
      ASSERT_NE(x.StartRequest(std::string("POST /page HTTP/1.1\r\nHost: example.com\r\n") + kCoded, row.complete),
                nullptr);
      state = x.request_codings;
    }
    int reports = 0;
    for (const auto& r : x.error_statistics->records()) reports += r.record.code == 0xA5720002u ? 1 : 0;
    EXPECT_EQ(reports, row.builds);
    int manager_traces = 0;
    for (const std::string& t : x.Traces()) manager_traces += t.starts_with("Transformation manager created") ? 1 : 0;
    EXPECT_EQ(manager_traces, row.builds);
    std::vector<std::string> kept;
    for (const auto& coding : state->kept) kept.emplace_back(coding.view());
    EXPECT_EQ(kept, std::vector<std::string>{"x-custom"});
    EXPECT_EQ(state->decoded, row.decoded);
  }
}

}  // namespace
}  // namespace message_sessions_test
