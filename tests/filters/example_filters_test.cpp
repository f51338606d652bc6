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
  EditingSessionImpl(traffic_processing::traffic_monitor::IConnectionInfo* connection, ResponseHarness& harness)
      : ResponseFilterSessionImpl(connection), harness_(harness) {}
  uvo::result_t InjectData(std::uint64_t offset, const std::uint8_t* begin, const std::uint8_t* end) noexcept override {
    ResponseFilterSessionImpl::InjectData(offset, begin, end);
    return Forward([&] { return harness_.session->InjectData(offset, begin, end); });
  }
  uvo::result_t CutData(std::uint64_t offset, std::uint64_t length) noexcept override {
    ResponseFilterSessionImpl::CutData(offset, length);
    return Forward([&] { return harness_.session->CutData(offset, length); });
  }

 private:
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
void AddFactory(pl::RequestFilterInfoList& list, std::string name, std::uint32_t type, std::uint32_t kind,
                pl::IRequestFilterFactory* factory, std::vector<std::uint32_t> ids = {}) {
  AddEntry(list, std::move(name), type, kind, factory, std::move(ids));
}
void AddFactory(pl::ResponseFilterInfoList& list, std::string name, std::uint32_t type, std::uint32_t kind,
                pl::IResponseFilterFactory* factory, std::vector<std::uint32_t> ids = {}) {
  AddEntry(list, std::move(name), type, kind, factory, std::move(ids));
}

TEST(ReplaceFilter, ReplacesTextAlsoWhereItIsSplitOverRuns) {
  struct Case {
    const char* name;
    std::vector<std::string> runs;  // the last one ends the body
    std::string expected;
  };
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
    h.session_overrides[2] = editing.get();
    h.Start();
    for (std::size_t i = 0; i < c.runs.size(); ++i) h.Feed(c.runs[i], i + 1 == c.runs.size());
    EXPECT_EQ(h.sink.written(), c.expected);
    // The body goes out as decoded and edited, never as the original bytes.
    for (const auto& call : h.sink.calls()) {
      EXPECT_NE(call.op, testhost::SinkOp::SwitchToOriginalDataOutput);
      if (call.op == testhost::SinkOp::WriteData) {
        EXPECT_TRUE(call.modified);
      }
    }
  }
}

TEST(AddHeaderFilter, SetsTheFieldOnRequestsAndOnResponsesOnlyForExtensionFields) {
  for (const char* name : {"X-Added", "Via"}) {
    SCOPED_TRACE(name);
    auto add = testhost::make<filters::AddHeaderFilterImpl>(name, "tp_proxy");
    RequestHarness request;
    auto request_header = message_util::RequestHeaderObject("GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
    request.sessions[2]->SetRequestHeader(request_header.get());
    AddFactory(request.list, "add-header", 0x2001, 2, static_cast<pl::IRequestFilterFactory*>(add.get()));
    request.Start();
    ResponseHarness response;
    auto response_header = message_util::ResponseHeaderObject("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    response.sessions[2]->SetResponseHeader(response_header.get());
    AddFactory(response.list, "add-header", 0x2001, 2, static_cast<pl::IResponseFilterFactory*>(add.get()));
    response.Start();
    uvo::types::string_t value;
    EXPECT_EQ(request_header->GetField(name, value), uvo::sOk);
    EXPECT_EQ(std::string(value.data(), value.size()), "tp_proxy");
    const bool extension = std::string(name).starts_with("X-");
    http::StringList values;
    EXPECT_EQ(response_header->GetFieldValues(name, values), uvo::sOk);
    EXPECT_EQ(values.size(), extension ? 1u : 0u);
    // Nothing is left to see of the bodies.
    EXPECT_TRUE(request.session->filter_entries().empty());
    EXPECT_TRUE(response.session->filter_entries().empty());
  }
}

// The log filter and the filters that decide on requests, with the flow lines they print.
class FlowTest : public ::testing::Test {
 protected:
  std::vector<std::string> lines_;
  std::shared_ptr<filters::FlowBook> book_ =
      std::make_shared<filters::FlowBook>([this](const std::string& line) { lines_.push_back(line); });
  uvo::ref_ptr<testhost::HostObject<filters::LogFilterImpl>> log_ = testhost::make<filters::LogFilterImpl>(book_);

  // A request through the log filter and `then`, by the harness's kind-2 session.
  template <class Factory>
  std::unique_ptr<RequestHarness> Request(const std::string& url, Factory* then = nullptr) {
    auto h = std::make_unique<RequestHarness>();
    h->sessions[2]->SetUrl(testhost::make<TextUrlImpl>(url).get());
    h->sessions[2]->SetRequestHeader(message_util::RequestHeaderObject("GET /x HTTP/1.1\r\nHost: h\r\n\r\n").get());
    AddFactory(h->list, "log", 0x2001, 2, static_cast<pl::IRequestFilterFactory*>(log_.get()));
    if (then) AddFactory(h->list, "then", 0x2002, 2, static_cast<pl::IRequestFilterFactory*>(then));
    h->Start();
    return h;
  }
};

TEST_F(FlowTest, AnExchangeIsOneLineWithTheBodiesFiltersSawAndTheView) {
  auto request = Request<pl::IRequestFilterFactory>("http://h/x");
  request->Feed("hello", true);
  ResponseHarness response;
  {
    // The response halves find the flow as the module hands it over: by the linked object and
    // by the request's URL object.
    uvo::ref_ptr<traffic_processing::protocollers::IUrl> exchange;
    request->sessions[2]->GetUrl(exchange.put());
    auto flow = book_->Find(exchange.get());
    ASSERT_TRUE(flow);
    response.sessions[2]->SetLinkedObject(flow.get());
    response.sessions[0]->SetUrl(exchange.get());
  }
  response.sessions[2]->SetResponseHeader(
      message_util::ResponseHeaderObject("HTTP/1.1 404 Not Found\r\nContent-Length: 11\r\n\r\n").get());
  auto view = testhost::make<filters::ViewFilterImpl>(book_);
  AddFactory(response.list, "log", 0x2001, 2, static_cast<pl::IResponseFilterFactory*>(log_.get()));
  AddFactory(response.list, "view", 0x2003, 0, static_cast<pl::IResponseFilterFactory*>(view.get()), {0});
  response.Start();
  response.Feed("hello", false);
  response.Feed(" world", true);
  EXPECT_TRUE(lines_.empty()) << "printed before the exchange is over";
  request.reset();
  {
    session_test::HostLock lock(response.connection->GetMutex());
    response.session.reset();
  }
  response.sessions[2]->SetLinkedObject(nullptr);
  response.sessions[0]->SetUrl(nullptr);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0],
            "flow GET http://h/x -> 404, request body 5 B, response body 11 B, view of the response 11 B sha256 "
            "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9");
}

TEST_F(FlowTest, BlockAndAnswerDecideAtTheHeadAndTheLogShowsIt) {
  auto block = testhost::make<filters::BlockFilterImpl>("ads", book_);
  auto answer = testhost::make<filters::AnswerFilterImpl>("ads", false, book_, nullptr);
  struct Case {
    const char* name;
    pl::IRequestFilterFactory* filter;
    SessionOp verdict;
    const char* outcome;
  };
  for (const Case& c : {Case{"block", block.get(), SessionOp::Block, "blocked"},
                        Case{"answer", answer.get(), SessionOp::ResponseWith, "answered"}}) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    for (const char* url : {"http://h/ads.js", "http://h/page.html"}) {
      auto h = Request(url, c.filter);
      const auto ops = h->sessions[2]->ops();
      const bool matched = std::string(url).find("ads") != std::string::npos;
      EXPECT_EQ(std::count(ops.begin(), ops.end(), c.verdict), matched ? 1 : 0) << url;
    }
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_EQ(lines_[0], std::string("flow GET http://h/ads.js -> ") + c.outcome);
    EXPECT_EQ(lines_[1], "flow GET http://h/page.html -> no response, request body 0 B");
  }
}

TEST(AnswerFilter, TheAnswerIsWellFramedAndTheAsyncOneGoesOutFromTheScheduler) {
  auto answer = filters::AnswerFilterImpl::MakeAnswer("http://h/x");
  http::ByteVector raw;
  ASSERT_EQ(answer->GetRawMessage(&raw), uvo::sOk);
  const std::string text = message_util::Text(raw);
  const std::string body = "Answered by tp_proxy for http://h/x\n";
  EXPECT_EQ(text, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nCache-Control: no-store\r\n\r\n" + body);

  filters::Scheduler scheduler;
  auto async = testhost::make<filters::AnswerFilterImpl>("x", true, nullptr, &scheduler);
  RequestHarness h;
  h.sessions[2]->SetUrl(testhost::make<TextUrlImpl>("http://h/x").get());
  AddFactory(h.list, "answer", 0x2001, 2, async.get());
  h.Start();
  const auto senders = h.sessions[2]->senders();
  ASSERT_EQ(senders.size(), 1u);
  for (int i = 0; i < 200 && senders[0]->sends() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(senders[0]->sends(), 1);
  EXPECT_TRUE(senders[0]->delivered());
}

TEST(DelayFilter, EveryMessageAwaitsAndIsResumedFromTheScheduler) {
  filters::Scheduler scheduler;
  auto delay = testhost::make<filters::DelayFilterImpl>(std::chrono::milliseconds(20), scheduler);
  RequestHarness request;
  AddFactory(request.list, "delay", 0x2001, 2, static_cast<pl::IRequestFilterFactory*>(delay.get()));
  request.Start();
  ResponseHarness response;
  AddFactory(response.list, "delay", 0x2001, 2, static_cast<pl::IResponseFilterFactory*>(delay.get()));
  response.Start();
  const auto resumed = [](const auto& controllers) {
    if (controllers.size() != 1) return false;
    const auto ops = controllers[0]->ops();
    return std::find(ops.begin(), ops.end(), testhost::AsyncOp::Resume) != ops.end();
  };
  for (int i = 0; i < 200 && !(resumed(request.sessions[2]->request_controllers()) &&
                               resumed(response.sessions[2]->response_controllers()));
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(resumed(request.sessions[2]->request_controllers()));
  EXPECT_TRUE(resumed(response.sessions[2]->response_controllers()));
}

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
    for (const char* bad : {"logs", "log=1", "add-header=A", "add-header=A B:1", "add-header=A:1\r\n", "replace=:b",
                            "block=", "answer=,async", "delay=x", "view=", "view=1,", "none"}) {
      EXPECT_FALSE(set.Add(bad, error)) << bad;
    }
    ASSERT_EQ(set.Register(*pipeline, *info), uvo::sOk);
    using Op = testhost::FiltersOp;
    std::vector<Op> ops;
    for (const auto& call : pipeline->calls()) ops.push_back(call.op);
    EXPECT_EQ(ops, (std::vector<Op>{Op::kRegisterLinked, Op::kRegisterLinked, Op::kRegisterRequest,
                                    Op::kRegisterResponse, Op::kRegisterRequest, Op::kRegisterRequest,
                                    Op::kRegisterLinked, Op::kRegisterLinked}));
    std::uint32_t last = 0;
    for (std::uint32_t i = 0; i < 8; ++i) {
      const auto registration = info->GetFilterRegistrationInfo(filters::FilterSet::kFirstType + i, 6);
      EXPECT_GT(registration.order_key, last);
      last = registration.order_key;
    }
    EXPECT_EQ(info->GetFilterRegistrationInfo(filters::FilterSet::kFirstType + 7, 6).name, "view=0,3");
    pipeline->ClearCalls();
  }
  // Gone with the set.
  EXPECT_EQ(pipeline->calls().size(), 8u);
}

}  // namespace
