#pragma once
// Everything a data session needs from the host, as the test host gives it: a tracer that
// keeps every record, a connection with its mutex (held around every data-session call, as the
// host does), a clock, a recording sink and owner, pass-through transformations, and the
// pipeline's filter list built from scripted factories. The exchange is filled from parsed
// heads with the module's header objects (read-only views, and access-checked ones over a
// recording access object), a URL object and the flags the test sets; the filters get the
// module's access proxies.
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "component/traffic_processing/protocollers/common/url.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/content_decoder/content_decoder.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/header_parser.h"
#include "component/traffic_processing/protocollers/http/message_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/filter_info.h"
#include "testhost/clock.h"
#include "testhost/connection_info.h"
#include "testhost/pass_through_transformations.h"
#include "testhost/recording_message_sink.h"
#include "testhost/recording_owner.h"
#include "testhost/scripted_callback.h"
#include "testhost/scripted_filter.h"
#include "testhost/scripted_filter_factory.h"
#include "testhost/start_stop.h"
#include "testhost/tracer.h"
#include "testhost/url_formatter_service.h"
#include "testhost/url_technical2_service.h"
#include "tests/data_session/test_session.h"

namespace session_test {

namespace hp = http::http_parser;

// The connection's mutex for the scope of one call.
class HostLock {
 public:
  explicit HostLock(pthread_mutex_t* mutex) : mutex_(mutex) { pthread_mutex_lock(mutex_); }
  ~HostLock() { pthread_mutex_unlock(mutex_); }
  HostLock(const HostLock&) = delete;
  HostLock& operator=(const HostLock&) = delete;

 private:
  pthread_mutex_t* mutex_;
};

// The checks behind the access-checked header views: each is recorded, and passes unless the
// test refuses changes.
class RecordingHeaderAccess final : public hp::IRequestHeaderAccess, public hp::IResponseHeaderAccess {
 public:
  void Refuse(bool refuse) { refuse_ = refuse; }
  std::vector<std::string> checks() const {
    std::lock_guard lock(mutex_);
    return checks_;
  }

  void CheckRequestLineChange(std::string_view, std::string_view, std::string_view, std::string_view,
                              std::string_view, std::string_view) override {
    Check("request line");
  }
  void CheckStatusLineChange(std::string_view, std::uint16_t, std::string_view, std::uint16_t) override {
    Check("status line");
  }
  void CheckFieldChange(const char* name) override { Check(std::string("field ") + name); }

 private:
  void Check(std::string what) {
    {
      std::lock_guard lock(mutex_);
      checks_.push_back(std::move(what));
    }
    if (refuse_) throw uvo::CheckFailedException("tests/data_session/harness", 1);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> checks_;
  std::atomic<bool> refuse_{false};
};

template <class F>
class Harness {
 public:
  using Side = SideOf<F>;
  using Session = typename Side::Session;
  using H = typename pl::DataSessionTraits<F>::Header;
  using Sink = testhost::RecordingMessageSink<H>;
  using FactoryImpl = testhost::ScriptedFilterFactoryImpl<typename Side::Factory, F>;
  using Factory = testhost::HostObject<FactoryImpl>;
  using Info = pl::FilterInfo<typename Side::Factory>;
  using List = typename pl::DataSessionTraits<F>::FilterList;

  static constexpr std::uint64_t kStart = 133'000'000'000'000'000ull;

  static constexpr std::string_view kRequestHead = "GET /page?q=1 HTTP/1.1\r\nHost: example.com\r\n\r\n";
  static constexpr std::string_view kResponseHead = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";

  Harness() {
    tracer->SetMaxLevel(uvo::kTraceInfo);
    clock->Set(kStart);
    for (std::uint32_t kind = 0; kind < 3; ++kind) {
      sessions[kind] = testhost::make<typename Side::FilterSessionImpl>(connection.get());
    }
    FillExchange(kRequestHead, "http://example.com/page?q=1");
    SetResponseHead(kResponseHead);
  }

  // Members 1 to 5 of the exchange from a request head and URL text, as the request start
  // fills them.
  void FillExchange(std::string_view head, std::string_view url) {
    const uvo::ref_ptr<uvo::ITracer> t(tracer.get());
    exchange.request_head = hp::RequestHeader::Create(hp::Http1HeaderParser::CreateForRequest()->Parse(head));
    const auto header = uvo::ref_ptr<http::IRequestMessageHeader>::adopt(http::RequestMessageHeader::Create(t, exchange.request_head));
    exchange.guarded_request_header = uvo::ref_ptr<http::IRequestMessageHeader>::adopt(
        http::RequestMessageHeaderWithAccess::CreateReadOnly(t, header.get()));
    exchange.request_header_with_access = uvo::ref_ptr<http::IRequestMessageHeader>::adopt(
        http::RequestMessageHeaderWithAccess::Create(t, header.get(), request_access));
    exchange.request_url = traffic_processing::protocollers::InternalUrl::Create(
        t, uvo::types::string_t(url), url_formatter.get(), url_technical2.get());
    exchange.filter_url = traffic_processing::protocollers::Url::Create(t, exchange.request_url);
  }
  // The response header's two views, as the response data session keeps them.
  void SetResponseHead(std::string_view head) {
    const uvo::ref_ptr<uvo::ITracer> t(tracer.get());
    const auto header = uvo::ref_ptr<http::IResponseMessageHeader>::adopt(http::ResponseMessageHeader::Create(
        t, hp::ResponseHeader::Create(hp::Http1HeaderParser::CreateForResponse()->Parse(head))));
    response_guarded = uvo::ref_ptr<http::IResponseMessageHeader>::adopt(
        http::ResponseMessageHeaderWithAccess::CreateReadOnly(t, header.get()));
    response_full = uvo::ref_ptr<http::IResponseMessageHeader>::adopt(
        http::ResponseMessageHeaderWithAccess::Create(t, header.get(), response_access));
  }
  ~Harness() {
    if (session) {
      HostLock lock(connection->GetMutex());
      session.reset();
    }
  }

  // The next entry of the pipeline's list: a scripted factory handing out `filter`.
  FactoryImpl& Add(std::string name, std::uint32_t type, std::uint32_t kind, uvo::ref_ptr<pl::IHttpFilter> filter,
                   uvo::result_t result = uvo::sOk, std::vector<std::uint32_t> ids = {}) {
    auto factory = testhost::make<FactoryImpl>(result, std::move(filter));
    Info info;
    info.id = 100 + static_cast<std::uint32_t>(list.size());
    info.type = type;
    info.kind = kind;
    info.order_key = static_cast<std::uint32_t>(list.size());
    for (std::uint32_t id : ids) info.transformation_ids.push_back(id);
    info.name = uvo::types::string_t(name.data(), name.size());
    info.factory = uvo::ref_ptr<typename Side::Factory>(factory.get());
    list.push_back(std::move(info));
    factories.push_back(factory);
    return *factory;
  }
  // A filter named as its factory's entry, logging to the shared log.
  uvo::ref_ptr<testhost::ScriptedFilter> Filter(std::string name) {
    return testhost::make<testhost::ScriptedFilterImpl>(std::move(name), log);
  }
  uvo::ref_ptr<testhost::ScriptedCallback> Callback(std::string name) {
    return testhost::make<testhost::ScriptedCallbackImpl>(std::move(name), log);
  }

  // Makes the session (null decoder and pass-through transformations unless given) and runs
  // the creation pass.
  Session& Start(std::uint32_t pass = pl::kPassAll, std::unique_ptr<hp::IContentDecoder> decoder = nullptr,
                 std::unique_ptr<pl::ITransformationManager> transformations = nullptr) {
    if (!transformations) transformations = testhost::PassThroughTransformations::Create(transformations_log);
    HostLock lock(connection->GetMutex());
    pl::DataSessionServices<H> services{connection.get(), clock.get(), nullptr, &sink};
    session = std::make_unique<Session>(tracer.get(), pl::MessageDetails{}, settings, services, exchange,
                                        decoder ? std::move(decoder) : hp::NullContentDecoder::Create(),
                                        std::move(transformations), owner);
    session->MakeAccessProxies(response_guarded.get(), response_full.get());
    for (std::uint32_t kind = 0; kind < 3; ++kind) {
      if (session_overrides[kind]) session->SetFilterSession(kind, session_overrides[kind]);
    }
    session->CreateFilters(list, pass);
    return *session;
  }

  // One delivery, in a heap block of exactly its size that is gone after the call.
  void Feed(std::string_view bytes, bool last) {
    std::unique_ptr<std::uint8_t[]> block(bytes.empty() ? nullptr : new std::uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), block.get());
    HostLock lock(connection->GetMutex());
    session->ProcessData(block.get(), block.get() + bytes.size(), last);
  }
  void Resume(bool flush_only = false) {
    HostLock lock(connection->GetMutex());
    session->Resume(flush_only);
  }
  void Terminate() {
    HostLock lock(connection->GetMutex());
    session->Terminate();
  }

  // The sink's calls, one text each: "Switch", "Write <data> m<modified> l<last>", "Message
  // <head>|<body>", "Flush".
  std::vector<std::string> SinkCalls() const {
    std::vector<std::string> out;
    for (const auto& call : sink.calls()) {
      switch (call.op) {
        case testhost::SinkOp::SwitchToOriginalDataOutput:
          out.push_back("Switch");
          break;
        case testhost::SinkOp::WriteData:
          out.push_back("Write " + call.data + " m" + (call.modified ? "1" : "0") + " l" + (call.last ? "1" : "0"));
          break;
        case testhost::SinkOp::WriteMessage:
          out.push_back("Message " + call.head + "|" + call.data);
          break;
        default:
          out.push_back(testhost::SinkOpName(call.op));
          break;
      }
    }
    return out;
  }
  std::vector<std::string> Traces(std::uint32_t level) const { return tracer->texts(level); }
  // For a filter's action: notes the text of a failure it saw.
  template <class Edit>
  void NoteFailure(Edit&& edit) {
    try {
      edit();
      notes.push_back("ok");
    } catch (const uvo::Exception& e) {
      std::string text;
      for (char16_t c : std::u16string_view(e.message().data(), e.message().size())) text.push_back(static_cast<char>(c));
      notes.push_back(text);
    }
  }

  uvo::ref_ptr<testhost::Tracer> tracer = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<testhost::ConnectionInfo> connection = testhost::make<testhost::ConnectionInfoImpl>();
  uvo::ref_ptr<testhost::Clock> clock = testhost::make<testhost::ClockImpl>();
  Sink sink;
  testhost::RecordingOwner owner;
  pl::ExchangeContext exchange;
  uvo::ref_ptr<testhost::UrlFormatterService> url_formatter = testhost::make<testhost::UrlFormatterServiceImpl>();
  uvo::ref_ptr<testhost::UrlTechnical2Service> url_technical2 = testhost::make<testhost::UrlTechnical2ServiceImpl>();
  std::shared_ptr<RecordingHeaderAccess> request_access = std::make_shared<RecordingHeaderAccess>();
  std::shared_ptr<RecordingHeaderAccess> response_access = std::make_shared<RecordingHeaderAccess>();
  uvo::ref_ptr<http::IResponseMessageHeader> response_guarded;
  uvo::ref_ptr<http::IResponseMessageHeader> response_full;
  pl::DataSessionSettings settings{1000, 16'777'216, 129, 1, {}, false};
  std::shared_ptr<testhost::TransformationsLog> transformations_log = std::make_shared<testhost::TransformationsLog>();
  std::shared_ptr<testhost::CallLog> log = std::make_shared<testhost::CallLog>();
  // Recording session objects a test may hand to the filters instead (SetFilterSession).
  uvo::ref_ptr<typename Side::FilterSession> sessions[3];
  // Set before Start: the filter session of that kind instead (the test keeps it alive).
  F* session_overrides[3] = {nullptr, nullptr, nullptr};
  List list;
  std::vector<uvo::ref_ptr<Factory>> factories;
  std::unique_ptr<Session> session;
  std::vector<std::string> notes;
};

using ResponseHarness = Harness<pl::IResponseFilterSession>;
using RequestHarness = Harness<pl::IRequestFilterSession>;

// Whether `expected` occurs in `texts` in this order (other texts may come between).
inline bool InOrder(const std::vector<std::string>& texts, const std::vector<std::string>& expected) {
  std::size_t i = 0;
  for (const std::string& text : texts) {
    if (i < expected.size() && text == expected[i]) ++i;
  }
  return i == expected.size();
}

}  // namespace session_test
