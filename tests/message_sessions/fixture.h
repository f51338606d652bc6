/*
 * Plays the host side of one HTTP exchange. A test adds scripted filters to the lists, starts the
 * request and then the response, feeds bytes, and afterwards reads the sinks, the tracer and the
 * filters' recorded answers. Both starts are given the same exchange context, so what the request
 * start leaves there is what the response start works with. The start, feed and end calls take the
 * connection's mutex themselves, so a test takes it by hand only around direct calls. The services
 * records carry borrowed pointers into the fixture, which therefore has to outlive the sessions it
 * starts.
 */
#pragma once
// The host around one exchange, as a processor gives it to the request and response data
// sessions: every service of the two services records from the test host (the connection with
// its mutex held around each call, as the host does; the clock, the hold veto, the URL and
// trusted-URL services, error statistics, the EPA counter and the auto exclusion, the charset
// converters and the module's transformers creator), recording sinks and owners, the
// processor's internal sender and ping, and the pipeline's filter lists built from scripted
// factories whose filters act through the session objects they are given.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/common/response_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/header_parser.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/request_data_session.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/response_data_session.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/transformers_creator.h"
#include "component/traffic_processing/protocollers/http/pipeline/request_url.h"
#include "testhost/async_response_sender_internal.h"
#include "testhost/auth_failure_counter.h"
#include "testhost/auto_exclusion.h"
#include "testhost/charset_converter_factory.h"
#include "testhost/client_process.h"
#include "testhost/clock.h"
#include "testhost/connection_info.h"
#include "testhost/error_statistics.h"
#include "testhost/hold_veto.h"
#include "testhost/message.h"
#include "testhost/recording_message_sink.h"
#include "testhost/recording_owner.h"
#include "testhost/scripted_filter.h"
#include "testhost/scripted_filter_factory.h"
#include "testhost/statistics_record_allocator.h"
#include "testhost/tracer.h"
#include "testhost/trusted_urls_service.h"
#include "testhost/url_formatter_service.h"
#include "testhost/url_technical2_service.h"
#include "testhost/web_statistics_sink.h"

namespace message_sessions_test {

namespace http = traffic_processing::protocollers::http;
namespace pl = http::pipeline;
namespace hp = http::http_parser;
namespace tm = traffic_processing::traffic_monitor;

// The processor's keep-alive, counting pings; a ping can be told to throw as a failed send.
class RecordingPingImpl : public uvo::object::Ifaces<pl::IPing> {
 public:
  // The code stays in force until it is replaced, so each later Ping throws too; setting sOk turns
  // the failure off again.
  void Fail(uvo::result_t code) noexcept { fail_ = code; }
  int pings() const noexcept { return pings_; }
  void Ping() override {
    ++pings_;
    // The count went up first, so a ping that throws is still counted in pings().
    if (uvo::failed(fail_)) throw uvo::ResultCodeException("tests/message_sessions/fixture", 1, fail_);
  }

 private:
  std::atomic<uvo::result_t> fail_{uvo::sOk};
  std::atomic<int> pings_{0};
};
using RecordingPing = testhost::HostObject<RecordingPingImpl>;

// The filter completion of ResponseAsync: records each call and runs a hook inside it.
class RecordingCompletionImpl : public uvo::object::Ifaces<pl::IAsyncResponseCompletion> {
 public:
  void OnEnded(std::function<void(pl::IAsyncResponseSender*)> hook) { hook_ = std::move(hook); }
  int calls() const noexcept { return calls_; }
  // The call is counted before the hook runs, so a hook that reads calls() finds itself included.
  // The method is noexcept: a hook that throws ends the process.
  uvo::result_t OnRequestEnded(pl::IAsyncResponseSender* sender) noexcept override {
    ++calls_;
    if (hook_) hook_(sender);
    return uvo::sOk;
  }

 private:
  std::function<void(pl::IAsyncResponseSender*)> hook_;
  std::atomic<int> calls_{0};
};
using RecordingCompletion = testhost::HostObject<RecordingCompletionImpl>;

// The pipeline's filter lists: what the test added, one snapshot per question.
class FilterLists final : public pl::IFilterInfoList {
 public:
  // The vector is copied into a new shared list, so a filter added later shows up only in the next
  // snapshot and does not disturb a walk over one already handed out.
  pl::RequestFilterListPtr GetRequestFilterList() const override {
    return std::make_shared<pl::RequestFilterInfoList>(requests);
  }
  pl::ResponseFilterListPtr GetResponseFilterList() const override {
    return std::make_shared<pl::ResponseFilterInfoList>(responses);
  }
  pl::RequestFilterInfoList requests;
  pl::ResponseFilterInfoList responses;
};

// Maps a filter session interface to the factory, controller and await interfaces of the same
// direction. The primary template has no body, so using Filter with another session type fails to
// compile.
template <class F>
struct SideOf;
template <>
struct SideOf<pl::IRequestFilterSession> {
  using Factory = pl::IRequestFilterFactory;
  using Controller = pl::IRequestSessionController;
  using Async = pl::IAsyncRequestSessionController;
};
template <>
struct SideOf<pl::IResponseFilterSession> {
  using Factory = pl::IResponseFilterFactory;
  using Controller = pl::IResponseSessionController;
  using Async = pl::IAsyncResponseSessionController;
};

// One filter of a list: its scripted filter object, the session object its factory got and
// what its verdicts answered.
template <class F>
struct Filter {
  using Side = SideOf<F>;
  // Null until the factory's action stores the session object here, and not counted by this
  // pointer. The helpers below go through it without a check, so they belong in on_create or
  // later.
  F* session = nullptr;
  uvo::ref_ptr<testhost::ScriptedFilter> filter;
  // Owns the references that Await got. An entry is null when ForceAwait handed nothing out.
  // Indexes need not match those of answers, since Note adds to answers alone.
  std::vector<uvo::ref_ptr<typename Side::Async>> awaits;
  std::vector<uvo::result_t> answers;
  std::function<void(Filter&)> on_create;

  // Returns a borrowed pointer: the reference that GetController added is given back before
  // returning. It is usable only while the session object lives, and the caller must not release
  // it.
  typename Side::Controller* controller() const {
    typename Side::Controller* c = nullptr;
    EXPECT_EQ(session->GetController(&c), uvo::sOk);
    if (c) c->Release();  // the session object keeps itself alive
    return c;
  }
  // Asks the session object for another of its interfaces and, like controller(), returns it
  // borrowed. The failed expectation marks the test but does not stop it, so the result can be
  // null.
  template <class I>
  I* As() const {
    void* p = nullptr;
    EXPECT_EQ(session->QueryInterface(I::iid, &p), uvo::sOk);
    auto* i = static_cast<I*>(p);
    if (i) i->Release();
    return i;
  }
  // Asks the controller to wait, and records the answer whether it succeeded or not. The reference
  // is adopted, not counted again, so the returned pointer stays good for as long as awaits keeps
  // its entry.
  typename Side::Async* Await() {
    typename Side::Async* out = nullptr;
    answers.push_back(controller()->ForceAwait(&out));
    awaits.push_back(uvo::ref_ptr<typename Side::Async>::adopt(out));
    return out;
  }
  void Note(uvo::result_t answer) { answers.push_back(answer); }
  // Runs in every ProcessData call; the filter answers 0.
  void OnData(std::function<void(Filter&)> action) {
    // The callback holds this object's address, so the Filter must not move or die while its
    // scripted filter can still be called; Add creates it on the heap for that reason. The fixed
    // sOk means that a verdict has to come from the action, through the controller.
    filter->OnProcessData([this, action](const std::string&, int) {
      action(*this);
      return uvo::sOk;
    });
  }
};

using RequestFilter = Filter<pl::IRequestFilterSession>;
using ResponseFilter = Filter<pl::IResponseFilterSession>;

// The connection's mutex for one call, as the host holds it.
class HostLock {
 public:
  // The mutex pointer is fetched once and used again for the unlock, so the connection has to
  // outlive the lock object. Copying is deleted because a second copy would unlock the same mutex
  // twice.
  explicit HostLock(tm::IConnectionInfoEx& connection) : mutex_(connection.GetMutex()) { pthread_mutex_lock(mutex_); }
  ~HostLock() { pthread_mutex_unlock(mutex_); }
  HostLock(const HostLock&) = delete;
  HostLock& operator=(const HostLock&) = delete;

 private:
  pthread_mutex_t* mutex_;
};

class Exchange {
 public:
  // Info-level traces have to be let through, because Traces, Traced and Count look at that level
  // by default. The endpoint and the process are set before a start call can read them from the
  // connection.
  Exchange() {
    tracer->SetMaxLevel(uvo::kTraceInfo);
    connection->SetRemoteEndpoint(*testhost::EndpointFromText("93.184.216.34:80"));
    connection->SetProcess(process.get());
  }
  // Ends the sessions here, response first, because during member destruction nobody would hold
  // the mutex. The lock is released at the end of this body, while the connection still exists. A
  // session that has already ended is just an empty pointer.
  ~Exchange() {
    HostLock lock(*connection);
    response.reset();
    request.reset();
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // The record is filled by position, so the order here has to follow its field order; two swapped
  // null pointers would still compile. It comes back by value, so a test can replace one entry,
  // such as the sink, without touching the fixture.
  pl::RequestDataSessionServices RequestServices() {
    return {statistics_allocator.get(), connection.get(), clock.get(), hold_veto.get(), url_formatter.get(),
            url_technical2.get(), trusted_urls.get(), nullptr, web_statistics.get(), &request_sink,
            async_sender.get(), &request_owner, &lists, ping.get(), transformers.get(), converters.get(),
            counter.get(), error_statistics.get()};
  }
  // Also filled by position, with a different order from the request's record. transfer_decoder is
  // copied at this moment, so a test sets it before StartResponse.
  pl::ResponseDataSessionServices ResponseServices() {
    return {statistics_allocator.get(), connection.get(), clock.get(), hold_veto.get(), auto_exclusion.get(),
            nullptr, nullptr, web_statistics.get(), transfer_decoder, &response_sink, &lists, transformers.get(),
            &response_owner, converters.get(), counter.get(), error_statistics.get()};
  }

  // A request filter of the list, made inside CreateFilter by `on_create` (after the factory
  // got its session object).
  std::shared_ptr<RequestFilter> AddRequest(std::string name, std::uint32_t kind,
                                            std::function<void(RequestFilter&)> on_create = {},
                                            std::uint32_t id = 0) {
    return Add<pl::IRequestFilterSession>(lists.requests, std::move(name), kind, std::move(on_create), id);
  }
  std::shared_ptr<ResponseFilter> AddResponse(std::string name, std::uint32_t kind,
                                              std::function<void(ResponseFilter&)> on_create = {},
                                              std::uint32_t id = 0) {
    return Add<pl::IResponseFilterSession>(lists.responses, std::move(name), kind, std::move(on_create), id);
  }

  std::shared_ptr<hp::IRequestHeader> RequestHead(std::string_view text) {
    return hp::RequestHeader::Create(hp::Http1HeaderParser::CreateForRequest()->Parse(text));
  }
  std::shared_ptr<hp::IResponseHeader> ResponseHead(std::string_view text) {
    return hp::ResponseHeader::Create(hp::Http1HeaderParser::CreateForResponse()->Parse(text));
  }

  // An HTTP/2 request head over these fields.
  static std::shared_ptr<hp::IRequestHeader> Http2RequestHead(
      const std::vector<std::pair<std::string, std::string>>& fields) {
    // Two lists describe the same fields in the same order: codings takes over the field objects
    // and list refers to them. The pointer has to be taken before the move, which leaves the local
    // one empty.
    hp::hpack::Codings codings;
    hp::hpack::Fields list;
    for (const auto& [name, value] : fields) {
      auto field = hp::hpack::LiteralField::Create(name, value, hp::hpack::FieldKind::kWithoutIndexing);
      list.push_back(field.get());
      codings.push_back(std::move(field));
    }
    return hp::CreateHttp2RequestHeader(hp::hpack::Header::Create(std::move(codings), std::move(list)));
  }
  // No URL is passed, unlike in StartRequest: the HTTP/2 start makes it from the head's
  // pseudo-fields and leaves it in the exchange.
  pl::IDataSession* StartHttp2Request(std::shared_ptr<hp::IRequestHeader> head, bool complete) {
    HostLock lock(*connection);
    request = pl::CreateHttp2RequestDataSession(tracer.get(), settings, RequestServices(), exchange, std::move(head),
                                                complete, request_codings);
    return request.get();
  }

  // The request start as the HTTP/1 processor calls it; the session (possibly none) is kept.
  pl::IDataSession* StartRequest(std::string_view head, bool complete) {
    HostLock lock(*connection);
    auto parsed = RequestHead(head);
    // The URL is built from the parsed head and the connection, so this has to come before the
    // head is moved into the session below.
    std::shared_ptr<const traffic_processing::protocollers::IInternalUrl> url =
        pl::CreateRequestUrl(tracer.get(), url_formatter.get(), url_technical2.get(), connection.get(), *parsed);
    // The result may be null when no session is wanted, and tests check for that before feeding.
    // If a request session already exists, the assignment destroys it only after the new one has
    // been created, still under the lock.
    request = pl::CreateRequestDataSession(tracer.get(), settings, RequestServices(), exchange, std::move(parsed),
                                           std::move(url), complete, request_codings);
    return request.get();
  }
  // Needs a started request: the response session takes the request's method from the exchange,
  // and that method decides which status changes are allowed.
  pl::IDataSession* StartResponse(std::string_view head) {
    HostLock lock(*connection);
    response = pl::CreateResponseDataSession(tracer.get(), settings, ResponseServices(), exchange,
                                             ResponseHead(head), response_codings);
    return response.get();
  }
  // Dereferences the session without a check, so the matching start must have returned one and the
  // matching end must not have run yet.
  void FeedRequest(std::string_view bytes, bool last) { Feed(*request, bytes, last); }
  void FeedResponse(std::string_view bytes, bool last) { Feed(*response, bytes, last); }
  // Destroys only the session. The exchange keeps its head, URL and views, so a test can look at
  // them after the end.
  void EndRequest() {
    HostLock lock(*connection);
    request.reset();
  }
  void EndResponse() {
    HostLock lock(*connection);
    response.reset();
  }

  // Gives the concrete class for members that the interface lacks. It is null both when no session
  // exists and when the session is of another class.
  pl::RequestDataSession* request_session() const { return dynamic_cast<pl::RequestDataSession*>(request.get()); }
  pl::ResponseDataSession* response_session() const {
    return dynamic_cast<pl::ResponseDataSession*>(response.get());
  }
  std::vector<std::string> Traces(std::uint32_t level = uvo::kTraceInfo) const { return tracer->texts(level); }
  bool Traced(std::string_view text, std::uint32_t level = uvo::kTraceInfo) const {
    for (const std::string& t : Traces(level)) {
      if (t == text) return true;
    }
    return false;
  }
  // Counts whole-text matches, not substrings, so the expected text has to be complete. Traced
  // compares in the same way but stops at the first match.
  int Count(std::string_view text, std::uint32_t level = uvo::kTraceInfo) const {
    int n = 0;
    for (const std::string& t : Traces(level)) n += t == text ? 1 : 0;
    return n;
  }
  // The request sink's calls: "Switch", "Write <data> m<0|1> l<0|1>", "Message <head>|<body>", "Flush".
  template <class Sink>
  static std::vector<std::string> Calls(const Sink& sink) {
    std::vector<std::string> out;
    for (const auto& call : sink.calls()) {
      // A write of "abc" that was modified and is not the last one becomes "Write abc m1 l0".
      // Operations without a case of their own appear under their plain SinkOpName.
      switch (call.op) {
        case testhost::SinkOp::WriteData:
          out.push_back("Write " + call.data + " m" + (call.modified ? "1" : "0") + " l" + (call.last ? "1" : "0"));
          break;
        case testhost::SinkOp::WriteMessage:
          out.push_back("Message " + call.head + "|" + call.data);
          break;
        case testhost::SinkOp::SwitchToOriginalDataOutput:
          out.push_back("Switch");
          break;
        default:
          out.push_back(testhost::SinkOpName(call.op));
          break;
      }
    }
    return out;
  }

  // Members are destroyed in reverse order, so the sessions and the exchange, declared further
  // down, go before the services whose pointers they were given. Keep new services above them.
  uvo::ref_ptr<testhost::Tracer> tracer = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<testhost::ConnectionInfo> connection = testhost::make<testhost::ConnectionInfoImpl>();
  uvo::ref_ptr<testhost::ClientProcess> process = testhost::make<testhost::ClientProcessImpl>(4242, "/usr/bin/client");
  uvo::ref_ptr<testhost::Clock> clock = testhost::make<testhost::ClockImpl>();
  uvo::ref_ptr<testhost::HoldVeto> hold_veto = testhost::make<testhost::HoldVetoImpl>();
  uvo::ref_ptr<testhost::UrlFormatterService> url_formatter = testhost::make<testhost::UrlFormatterServiceImpl>();
  uvo::ref_ptr<testhost::UrlTechnical2Service> url_technical2 = testhost::make<testhost::UrlTechnical2ServiceImpl>();
  uvo::ref_ptr<testhost::TrustedUrlsService> trusted_urls = testhost::make<testhost::TrustedUrlsServiceImpl>();
  uvo::ref_ptr<testhost::StatisticsRecordAllocator> statistics_allocator =
      testhost::make<testhost::StatisticsRecordAllocatorImpl>();
  uvo::ref_ptr<testhost::WebStatisticsSink> web_statistics = testhost::make<testhost::WebStatisticsSinkImpl>();
  uvo::ref_ptr<testhost::CharsetConverterFactory> converters = testhost::make<testhost::CharsetConverterFactoryImpl>();
  uvo::ref_ptr<testhost::AuthFailureCounter> counter = testhost::make<testhost::AuthFailureCounterImpl>();
  uvo::ref_ptr<testhost::AutoExclusion> auto_exclusion = testhost::make<testhost::AutoExclusionImpl>();
  uvo::ref_ptr<testhost::ErrorStatistics> error_statistics = testhost::make<testhost::ErrorStatisticsImpl>();
  uvo::ref_ptr<testhost::AsyncResponseSenderInternal> async_sender =
      testhost::make<testhost::AsyncResponseSenderInternalImpl>();
  uvo::ref_ptr<RecordingPing> ping = testhost::make<RecordingPingImpl>();
  // Its initializer already uses the tracer, so it has to stay declared below it.
  std::unique_ptr<pl::TransformersCreator> transformers = pl::TransformersCreator::Create(tracer.get());
  FilterLists lists;
  testhost::RecordingRequestSink request_sink;
  testhost::RecordingResponseSink response_sink;
  testhost::RecordingOwner request_owner;
  testhost::RecordingOwner response_owner;
  hp::ITransferDecoder* transfer_decoder = nullptr;
  pl::DataSessionSettings settings{1000, 16'777'216, 129, 0, {}, false};
  // The same object goes to each request start of this fixture, so whatever one session stores in
  // it is there for the next, as on a connection that is kept open. Responses have their own.
  std::shared_ptr<hp::ContentCodingState> request_codings = std::make_shared<hp::ContentCodingState>();
  std::shared_ptr<hp::ContentCodingState> response_codings = std::make_shared<hp::ContentCodingState>();
  // Passed by reference to the starts, which work on this very object. Tests may move it away to
  // imitate a handover; the sessions keep running meanwhile.
  pl::ExchangeContext exchange;
  std::unique_ptr<pl::IDataSession> request;
  std::unique_ptr<pl::IDataSession> response;
  // Keeps the handles alive even when a test ignores what AddRequest returned, because the
  // factories' actions hold plain pointers to them.
  std::vector<std::shared_ptr<RequestFilter>> request_filters;
  std::vector<std::shared_ptr<ResponseFilter>> response_filters;

 private:
  // Builds one list entry: a scripted filter, a factory that hands it out, and a handle that ties
  // both to the test. The session type F picks the factory interface and, at the end, the vector
  // that keeps the handle.
  template <class F, class List>
  std::shared_ptr<Filter<F>> Add(List& list, std::string name, std::uint32_t kind,
                                 std::function<void(Filter<F>&)> on_create, std::uint32_t id) {
    using FactoryImpl = testhost::ScriptedFilterFactoryImpl<typename SideOf<F>::Factory, F>;
    auto handle = std::make_shared<Filter<F>>();
    handle->filter = testhost::make<testhost::ScriptedFilterImpl>(name);
    handle->on_create = std::move(on_create);
    auto factory = testhost::make<FactoryImpl>(uvo::sOk, uvo::ref_ptr<pl::IHttpFilter>(handle->filter.get()));
    Filter<F>* raw = handle.get();
    // The session is stored before the hook runs, so on_create can already use controller(), As()
    // and Await() from inside the factory call.
    factory->SetAction([raw](F* session) {
      raw->session = session;
      if (raw->on_create) raw->on_create(*raw);
    });
    typename List::value_type info;
    // Numbers come from the list's size before the entry is added: the first filter gets id 100,
    // type 10 and order key 0, the second 101, 11 and 1. An explicit id replaces only the id.
    // Choose it outside the derived range, since 101 on the first filter would equal the second
    // one's default.
    info.id = id ? id : 100 + static_cast<std::uint32_t>(list.size());
    info.type = 10 + static_cast<std::uint32_t>(list.size());
    info.kind = kind;
    info.order_key = static_cast<std::uint32_t>(list.size());
    info.name = uvo::types::string_t(name.data(), name.size());
    info.factory = uvo::ref_ptr<typename SideOf<F>::Factory>(factory.get());
    list.push_back(std::move(info));
    // The branch has to be chosen at compile time: the handle's type fits only one of the two
    // vectors, so the other push_back would not compile.
    if constexpr (std::is_same_v<F, pl::IRequestFilterSession>) {
      request_filters.push_back(handle);
    } else {
      response_filters.push_back(handle);
    }
    return handle;
  }
  void Feed(pl::IDataSession& session, std::string_view bytes, bool last) {
    // The bytes go into a heap block of exactly their size, freed on return, so AddressSanitizer
    // can catch a session that reads past the end or keeps a pointer into its input. Empty input
    // gives a null begin and end, which lets a test send just the last flag.
    std::unique_ptr<std::uint8_t[]> block(bytes.empty() ? nullptr : new std::uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), block.get());
    HostLock lock(*connection);
    session.ProcessData(block.get(), block.get() + bytes.size(), last);
  }
};

// The text of a refusal's exception as the header object traced it: "<file> line <n>" is not
// shown to filters, so tests read the line from the trace of the failed change.
inline std::string Last(const std::vector<std::string>& texts) { return texts.empty() ? std::string() : texts.back(); }

}  // namespace message_sessions_test
