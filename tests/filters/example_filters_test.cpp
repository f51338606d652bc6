// The proxy's example filters through the data session, with the test host's filter sessions:
// the body edits of replace reach the data session, the verdicts are recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "component/uvo/rtl/error_handling/exception.h"
#include "testhost/filters/add_header_filter.h"
#include "testhost/filters/answer_filter.h"
#include "testhost/filters/block_filter.h"
#include "testhost/filters/delay_filter.h"
#include "testhost/filters/filter_set.h"
#include "testhost/filters/log_filter.h"
#include "testhost/filters/replace_filter.h"
#include "testhost/filters/view_filter.h"
#include "testhost/pipeline_filters.h"
#include "tests/data_session/harness.h"
#include "tests/filter_api/message_util.h"
#include "tests/message_sessions/fixture.h"

namespace {

namespace http = traffic_processing::protocollers::http;
namespace pl = http::pipeline;
namespace filters = testhost::filters;
using session_test::RequestHarness;
using session_test::ResponseHarness;
using testhost::SessionOp;

class TextUrlImpl : public uvo::object::Ifaces<traffic_processing::protocollers::IUrl> {
 public:
  explicit TextUrlImpl(std::string text) : text_(std::move(text)) {}
  uvo::result_t GetNative(uvo::types::basic_string_t<char>* url) noexcept override { return Give(url); }
  uvo::result_t GetTechnical(uvo::types::basic_string_t<char>* url) noexcept override { return Give(url); }
  uvo::result_t GetUserFriendly(uvo::types::basic_string_t<char16_t>*) noexcept override { return uvo::eNotImplemented; }

 private:
  uvo::result_t Give(uvo::types::basic_string_t<char>* url) noexcept {
    *url = uvo::types::basic_string_t<char>(text_.data(), text_.size());
    return uvo::sOk;
  }
  const std::string text_;
};

// A response filter session whose body edits reach the harness's data session, as the module's
// own session objects forward them.
class EditingSessionImpl : public testhost::ResponseFilterSessionImpl {
 public:
  // The harness is kept by reference and its session is looked up at each edit, because the tests
  // build this object before h.Start(); the harness must outlive it.
  EditingSessionImpl(traffic_processing::traffic_monitor::IConnectionInfo* connection, ResponseHarness& harness)
      : ResponseFilterSessionImpl(connection), harness_(harness) {}
  uvo::result_t InjectData(std::uint64_t offset, const std::uint8_t* begin, const std::uint8_t* end) noexcept override {
    // The base class gets the call first and its result is dropped; the filter is answered with
    // what the data session says, so a refused edit reaches it as a refusal.
    ResponseFilterSessionImpl::InjectData(offset, begin, end);
    return Forward([&] { return harness_.session->InjectData(offset, begin, end); });
  }
  uvo::result_t CutData(std::uint64_t offset, std::uint64_t length) noexcept override {
    // Same order as in InjectData: base first with its result unused, then the data session, whose
    // answer counts.
    ResponseFilterSessionImpl::CutData(offset, length);
    return Forward([&] { return harness_.session->CutData(offset, length); });
  }

 private:
  // Runs one edit of the data session on behalf of a noexcept override. An exception leaving such
  // an override would end the process, so it is turned into a result code here and the filter sees
  // an ordinary failure.
  template <class F>
  static uvo::result_t Forward(F&& f) noexcept {
    try {
      return f();
    } catch (...) {
      return uvo::trace_exception_and_get_result(nullptr, "edit");
    }
  }
  ResponseHarness& harness_;
};

// Fills one entry from its position in the list: the size before the push gives both the id and
// the order key, so the first entry gets id 200 and key 0, the second 201 and 1. F is deduced from
// the factory pointer and must be the interface the list is made for, not the filter's own class.
template <class F, class List>
void AddEntry(List& list, std::string name, std::uint32_t type, std::uint32_t kind, F* factory,
              std::vector<std::uint32_t> ids) {
  pl::FilterInfo<F> info;
  info.id = 200 + static_cast<std::uint32_t>(list.size());
  info.type = type;
  info.kind = kind;
  info.order_key = static_cast<std::uint32_t>(list.size());
  for (std::uint32_t id : ids) info.transformation_ids.push_back(id);
  info.name = uvo::types::string_t(name.data(), name.size());
  info.factory = uvo::ref_ptr<F>(factory);
  list.push_back(std::move(info));
}

// The next entry of the pipeline's list.
void AddFactory(pl::ResponseFilterInfoList& list, std::string name, std::uint32_t type, std::uint32_t kind,
                pl::IResponseFilterFactory* factory, std::vector<std::uint32_t> ids = {}) {
  // Taking the factory as an interface pointer lets callers pass a filter object directly: it
  // converts here, and AddEntry then deduces the interface as F instead of the object's class.
  AddEntry(list, std::move(name), type, kind, factory, std::move(ids));
}

// Each row feeds its runs through one replace filter that turns "needle" into "pin", and compares
// all that was written. The hard rows are those where a run ends inside a possible match: those
// bytes can be neither replaced nor given up until more arrives or the body ends.
TEST(ReplaceFilter, ReplacesTextAlsoWhereItIsSplitOverRuns) {
  struct Case {
    const char* name;
    std::vector<std::string> runs;  // the last one ends the body
    std::string expected;
  };
  // In "neene" + "edle" the first "nee" fails at the second 'n', yet that 'n' starts the real
  // match, so the text is "nee" + "needle" and gives "neepin". The two rows ending in "nee" need
  // the unfinished start back at the end, even when the last run brings no bytes of its own.
  const Case cases[] = {
      {"within runs", {"a needle, ", "two needle needle"}, "a pin, two pin pin"},
      {"split over two runs", {"hay nee", "dle hay"}, "hay pin hay"},
      {"split over three runs", {"ne", "ed", "le!"}, "pin!"},
      {"a false start comes back", {"nee", "dy needle"}, "needy pin"},
      {"a restart inside a false start", {"neene", "edle"}, "neepin"},
      {"a start at the body's end comes back", {"hay", " nee"}, "hay nee"},
      {"a start before an empty last run comes back", {"hay nee", ""}, "hay nee"},
      {"nothing to replace", {"hay", "stack"}, "haystack"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseHarness h;
    auto editing = testhost::make<EditingSessionImpl>(h.connection.get(), h);
    auto replace = testhost::make<filters::ReplaceFilterImpl>("needle", "pin");
    AddFactory(h.list, "replace", 0x2001, 2, replace.get());
    // The filter's edits reach h.session only through this object, so the override is in place
    // before Start.
    h.session_overrides[2] = editing.get();
    h.Start();
    for (std::size_t i = 0; i < c.runs.size(); ++i) h.Feed(c.runs[i], i + 1 == c.runs.size());
    EXPECT_EQ(h.sink.written(), c.expected);
    // The body goes out as decoded and edited, never as the original bytes.
    for (const auto& call : h.sink.calls()) {
      // This holds for the "haystack" row too: with nothing replaced the bytes equal the input,
      // but they are still expected to be written as modified data.
      EXPECT_NE(call.op, testhost::SinkOp::SwitchToOriginalDataOutput);
      if (call.op == testhost::SinkOp::WriteData) {
        EXPECT_TRUE(call.modified);
      }
    }
  }
}

// The request and response data sessions of one exchange, as the processor starts them, with
// example filters in the pipeline's lists.
class ExampleExchange : public message_sessions_test::Exchange {
 public:
  // The next entry of a list; a linked pair gives both halves one registration id.
  template <class List, class F>
  void Add(List& list, std::string name, std::uint32_t kind, F* factory, std::uint32_t id,
           std::vector<std::uint32_t> ids = {}) {
    // The type comes from the list's size before the entry is added: 0x2001 for the first, 0x2002
    // for the second.
    AddEntry(list, std::move(name), 0x2001 + static_cast<std::uint32_t>(list.size()), kind, factory, std::move(ids));
    // Overwrites the id AddEntry derived from the position. Two halves of a pair sit in different
    // lists, possibly at different positions, so a derived id could not be relied on to match; the
    // caller gives the same id to both.
    list.back().id = id;
  }
  // What a request head looks like to filters now.
  std::string RequestField(const char* name) {
    uvo::types::string_t value;
    if (uvo::failed(exchange.guarded_request_header->GetField(name, value))) return "<none>";
    return std::string(value.data(), value.size());
  }
  // Whether the sink was given anything to send.
  template <class Sink>
  static bool Wrote(const Sink& sink) {
    // Only body data and whole messages count. A sink that was merely switched between output
    // modes has sent nothing and gives false.
    for (testhost::SinkOp op : sink.ops()) {
      if (op == testhost::SinkOp::WriteData || op == testhost::SinkOp::WriteMessage) return true;
    }
    return false;
  }
  // The exchange is over: the processor lets its record go.
  void End() {
    // The response ends before the request, and the record is replaced last, which drops what it
    // still refers to. Checks on exchange.state or the response holder must come before this call,
    // since afterwards they would read a fresh record.
    EndResponse();
    EndRequest();
    exchange = pl::ExchangeContext{};
  }
};

// One filter object serves as factory for both directions. "X-Added" is expected on the request
// and the response; "Via" is expected on the request only.
TEST(AddHeaderFilter, SetsTheFieldOnRequestsAndOnResponsesOnlyForExtensionFields) {
  for (const char* name : {"X-Added", "Via"}) {
    SCOPED_TRACE(name);
    auto add = testhost::make<filters::AddHeaderFilterImpl>(name, "tp_proxy");
    ExampleExchange x;
    // The cast picks one of the two factory interfaces the object implements, and so also fixes
    // the type Add deduces for the entry.
    x.Add(x.lists.requests, "add-header", 2, static_cast<pl::IRequestFilterFactory*>(add.get()), 300);
    x.Add(x.lists.responses, "add-header", 2, static_cast<pl::IResponseFilterFactory*>(add.get()), 300);
    x.StartRequest("GET /a HTTP/1.1\r\nHost: h\r\n\r\n", true);
    EXPECT_EQ(x.RequestField(name), "tp_proxy");
    x.StartResponse("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    http::StringList values;
    // A field that is absent is no failure here: for "Via" the call still answers sOk and leaves
    // the list empty.
    EXPECT_EQ(x.response_session()->full_header()->GetFieldValues(name, values), uvo::sOk);
    const bool extension = std::string(name).starts_with("X-");
    // An assertion rather than an expectation, because values[0] is read next.
    ASSERT_EQ(values.size(), extension ? 1u : 0u);
    if (extension) {
      EXPECT_EQ(std::string(values[0].data(), values[0].size()), "tp_proxy");
    }
    // Nothing is left to see of the bodies.
    EXPECT_TRUE(x.request_session()->filter_entries().empty());
    EXPECT_TRUE(x.response_session()->filter_entries().empty());
  }
}

// The log filter and the filters that decide on requests, with the flow lines they print.
class FlowTest : public ::testing::Test {
 protected:
  // Declaration order matters. The book's callback writes into lines_ and the log filter is built
  // from the book, so each must exist before the next; destruction runs the other way, and a line
  // printed late still finds the vector.
  std::vector<std::string> lines_;
  std::shared_ptr<filters::FlowBook> book_ =
      std::make_shared<filters::FlowBook>([this](const std::string& line) { lines_.push_back(line); });
  uvo::ref_ptr<testhost::HostObject<filters::LogFilterImpl>> log_ = testhost::make<filters::LogFilterImpl>(book_);
  static constexpr std::uint32_t kLogId = 300;

  // The log filter's request half in `x`, then `then`.
  void Request(ExampleExchange& x, pl::IRequestFilterFactory* then = nullptr) {
    // The log filter is added first and so has order key 0; a deciding filter follows with key 1
    // and its own id, 301.
    x.Add(x.lists.requests, "log", 2, static_cast<pl::IRequestFilterFactory*>(log_.get()), kLogId);
    if (then) x.Add(x.lists.requests, "then", 2, then, kLogId + 1);
  }
};

TEST_F(FlowTest, AnExchangeIsOneLineWithTheBodiesFiltersSawAndTheView) {
  ExampleExchange x;
  Request(x);
  auto view = testhost::make<filters::ViewFilterImpl>(book_);
  // The same object and the same id as in the request half, which makes the two entries a pair.
  x.Add(x.lists.responses, "log", 2, static_cast<pl::IResponseFilterFactory*>(log_.get()), kLogId);
  x.Add(x.lists.responses, "view", 0, static_cast<pl::IResponseFilterFactory*>(view.get()), kLogId + 2, {0});
  x.StartRequest("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n", false);
  x.FeedRequest("hello", true);
  // The response half finds the flow through the linked object the request half passed on.
  x.StartResponse("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 11\r\n\r\n");
  // Two runs of 5 and 6 bytes: the line checked below must count 11 and carry one digest over
  // "hello world" as a whole, not one for each run.
  x.FeedResponse("hello", false);
  x.FeedResponse(" world", true);
  EXPECT_EQ(x.response_sink.written(), "hello world");
  // The flow line is due only when the exchange is let go, so a line here would mean it was
  // printed before the totals were final.
  EXPECT_TRUE(lines_.empty()) << "printed before the exchange is over";
  x.End();
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0],
            "flow POST http://h/x -> 404, request body 5 B, response body 11 B, view of the response 11 B sha256 "
            "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9");
}

// Runs each deciding filter over one path containing "ads" and one without. Blocking must show in
// the exchange's state and answering in its response holder, and each check also proves that the
// other filter leaves that mark alone.
TEST_F(FlowTest, BlockAndAnswerDecideAtTheHeadAndTheLogShowsIt) {
  auto block = testhost::make<filters::BlockFilterImpl>("ads", book_);
  auto answer = testhost::make<filters::AnswerFilterImpl>("ads", false, book_, nullptr);
  struct Case {
    const char* name;
    pl::IRequestFilterFactory* filter;
    const char* outcome;
  };
  for (const Case& c : {Case{"block", block.get(), "blocked"}, Case{"answer", answer.get(), "answered"}}) {
    SCOPED_TRACE(c.name);
    // The fixture's lines are shared by both cases; without this the second case would count four.
    lines_.clear();
    for (const char* path : {"/ads.js", "/page.html"}) {
      SCOPED_TRACE(path);
      ExampleExchange x;
      Request(x, c.filter);
      x.StartRequest(std::string("GET ") + path + " HTTP/1.1\r\nHost: h\r\n\r\n", true);
      const bool matched = std::string(path).find("ads") != std::string::npos;
      const bool answered = x.exchange.response_holder.Get() != nullptr;
      EXPECT_EQ(x.exchange.state == pl::kExchangeBlocked, matched && c.filter == block.get());
      EXPECT_EQ(answered, matched && c.filter == answer.get());
      // Nothing of a blocked or answered request reaches the server.
      EXPECT_EQ(ExampleExchange::Wrote(x.request_sink), !matched);
      // Comes after the checks, since it resets the record they read, and makes this path's line
      // appear before the next path starts.
      x.End();
    }
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_EQ(lines_[0], std::string("flow GET http://h/ads.js -> ") + c.outcome);
    // No response is ever started for the path let through, hence "no response"; the request ended
    // with its head, hence 0 bytes.
    EXPECT_EQ(lines_[1], "flow GET http://h/page.html -> no response, request body 0 B");
  }
}

TEST(AnswerFilter, TheAnswerIsWellFramedAndTheAsyncOneGoesOutFromTheScheduler) {
  auto answer = filters::AnswerFilterImpl::MakeAnswer("http://h/x");
  http::ByteVector raw;
  ASSERT_EQ(answer->GetRawMessage(&raw), uvo::sOk);
  const std::string text = message_util::Text(raw);
  const std::string body = "Answered by tp_proxy for http://h/x\n";
  // The length is taken from the body, final newline included: 36 bytes for this URL.
  EXPECT_EQ(text, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nCache-Control: no-store\r\n\r\n" + body);
  http::ByteVector closing;
  // With the second argument true the only difference is a "Connection: close" field after
  // Cache-Control; the length stays the same.
  ASSERT_EQ(filters::AnswerFilterImpl::MakeAnswer("http://h/x", true)->GetRawMessage(&closing), uvo::sOk);
  EXPECT_EQ(message_util::Text(closing), "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                             std::to_string(body.size()) +
                                             "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body);

  // Declared before the filter that holds a pointer to it, so it is destroyed after the filter and
  // the exchange.
  filters::Scheduler scheduler;
  auto async = testhost::make<filters::AnswerFilterImpl>("x", true, nullptr, &scheduler);
  ExampleExchange x;
  x.Add(x.lists.requests, "answer", 2, static_cast<pl::IRequestFilterFactory*>(async.get()), 300);
  x.StartRequest("GET /x HTTP/1.1\r\nHost: h\r\n\r\n", true);
  // Polls for at most 1000 times 5 ms, about five seconds, and stops at the first send. A timeout
  // is not reported here but by the size assertion that follows.
  for (int i = 0; i < 1000 && x.async_sender->sends() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The processor's sender got the answer from the scheduler's thread.
  const auto sent = x.async_sender->sent();
  ASSERT_EQ(sent.size(), 1u);
  http::ByteVector sent_raw;
  ASSERT_EQ(sent[0]->GetRawMessage(&sent_raw), uvo::sOk);
  EXPECT_EQ(message_util::Text(sent_raw), text);
  EXPECT_FALSE(ExampleExchange::Wrote(x.request_sink));
}

TEST(DelayFilter, EveryMessageAwaitsAndIsResumedFromTheScheduler) {
  filters::Scheduler scheduler;
  auto delay = testhost::make<filters::DelayFilterImpl>(std::chrono::milliseconds(200), scheduler);
  ExampleExchange x;
  x.Add(x.lists.requests, "delay", 2, static_cast<pl::IRequestFilterFactory*>(delay.get()), 300);
  x.Add(x.lists.responses, "delay", 2, static_cast<pl::IResponseFilterFactory*>(delay.get()), 300);
  // Waits up to about five seconds, well over the 200 ms delay, and then asks once more, so the
  // result is the condition's state at the end and not whether the loop ran out.
  const auto wait_for = [&](auto&& done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  // The owner's Resume is the processor's: it resumes the data session from there.
  x.request_owner.OnResume([&] { x.request->Resume(false); });
  x.response_owner.OnResume([&] { x.response->Resume(false); });
  x.StartRequest("GET /a HTTP/1.1\r\nHost: h\r\n\r\n", true);
  {
    // The resume comes from the scheduler's thread, so the sink is looked at under the
    // connection's lock. The check counts on being reached before the 200 ms are over.
    message_sessions_test::HostLock lock(*x.connection);
    EXPECT_FALSE(ExampleExchange::Wrote(x.request_sink)) << "the request went out before its filter resumed";
  }
  EXPECT_TRUE(wait_for([&] { return ExampleExchange::Wrote(x.request_sink); }));
  EXPECT_EQ(x.request_owner.resumes(), 1);
  x.StartResponse("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");
  // The whole body arrives while the response still waits, so the later resume has to bring out
  // what was kept back: exactly "ok".
  x.FeedResponse("ok", true);
  {
    message_sessions_test::HostLock lock(*x.connection);
    EXPECT_FALSE(ExampleExchange::Wrote(x.response_sink)) << "the response went out before its filter resumed";
  }
  EXPECT_TRUE(wait_for([&] { return x.response_sink.written() == "ok"; }));
  EXPECT_EQ(x.response_owner.resumes(), 1);
}

// Eight valid specs go into one set, refused ones must leave nothing behind in it, and
// registration must follow the order of adding. The set lives in an inner scope so that its
// destruction can be observed on the pipeline.
TEST(FilterSet, SpecsRegisterInTheOrderGivenWithAscendingOrderKeys) {
  auto pipeline = testhost::PipelineFilters::Create();
  auto info = testhost::make<testhost::FilterInfoProviderImpl>();
  {
    filters::FilterSet set(nullptr);
    std::string error;
    for (const char* spec : {"log", "add-header=X-A:1", "add-header=Via:1", "replace=a:b", "block=ads",
                             "answer=x,async", "delay=5", "view=0,3"}) {
      EXPECT_TRUE(set.Add(spec, error)) << spec << ": " << error;
    }
    // Covers unknown names, a value where none is taken, missing or empty parts, a header name
    // with a space, a header value with a line break, a delay that is no number and a list ending
    // in a comma.
    for (const char* bad : {"logs", "log=1", "add-header=A", "add-header=A B:1", "add-header=A:1\r\n", "replace=:b",
                            "block=", "answer=,async", "answer=,close", "delay=x", "view=", "view=1,", "none"}) {
      EXPECT_FALSE(set.Add(bad, error)) << bad;
    }
    for (const char* closing : {"answer=y,close", "answer=y,async,close"}) {
      // A separate set, so that these specs do not add to the eight registrations counted below.
      filters::FilterSet other(nullptr);
      EXPECT_TRUE(other.Add(closing, error)) << closing << ": " << error;
    }
    ASSERT_EQ(set.Register(*pipeline, *info), uvo::sOk);
    using Op = testhost::FiltersOp;
    std::vector<Op> ops;
    for (const auto& call : pipeline->calls()) ops.push_back(call.op);
    // One call for each spec, in order: log and the X-A header as linked pairs, the Via header for
    // requests only, replace for responses, block and answer for requests, delay and view as
    // linked pairs.
    EXPECT_EQ(ops, (std::vector<Op>{Op::kRegisterLinked, Op::kRegisterLinked, Op::kRegisterRequest,
                                    Op::kRegisterResponse, Op::kRegisterRequest, Op::kRegisterRequest,
                                    Op::kRegisterLinked, Op::kRegisterLinked}));
    std::uint32_t last = 0;
    for (std::uint32_t i = 0; i < 8; ++i) {
      const auto registration = info->GetFilterRegistrationInfo(filters::FilterSet::kFirstType + i, 6);
      // Strictly greater, starting from 0: the first key must be at least 1 and no two may be
      // equal.
      EXPECT_GT(registration.order_key, last);
      last = registration.order_key;
    }
    // The eighth filter is registered under the text of its spec, which also shows that types
    // follow the order of adding.
    EXPECT_EQ(info->GetFilterRegistrationInfo(filters::FilterSet::kFirstType + 7, 6).name, "view=0,3");
    // Drops the eight registration calls, so that the count after the scope covers only what the
    // set's destructor does: again eight, a linked pair counting as one.
    pipeline->ClearCalls();
  }
  // Gone with the set.
  EXPECT_EQ(pipeline->calls().size(), 8u);
}

}  // namespace
