#include "component/traffic_processing/protocollers/http/pipeline/common/request_data_session.h"

#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "component/traffic_processing/helpers/exception.h"
#include "component/traffic_processing/helpers/kept_blocks.h"
#include "component/traffic_processing/helpers/url_tools.h"
#include "component/traffic_processing/product_features/common/analyzer_helpers.h"
#include "component/traffic_processing/protocollers/common/url.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/header_helpers.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/header_converter.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/content_encoding.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/epa_steps.h"
#include "component/traffic_processing/protocollers/http/pipeline/request_url.h"
#include "component/traffic_processing/protocollers/http/pipeline/source/common/detail/message_start.h"
#include "component/traffic_processing/protocollers/http/request_message_wrapper.h"
#include "component/traffic_processing/protocollers/http/response_message_header_wrapper.h"
#include "component/traffic_processing/protocollers/http/response_message_wrapper.h"
#include "component/traffic_processing/traffic_monitor/connection_info_ex.h"
#include "component/traffic_processing/traffic_monitor/connection_info_wrapper.h"
#include "component/traffic_processing/traffic_monitor/trusted_urls/trusted_urls_wrapper.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/util/url/url_components.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

namespace hp = http_parser;
using namespace std::string_view_literals;

constexpr const char* kFile = "component/traffic_processing/protocollers/http/pipeline/source/common/request_data_session";
constexpr std::int32_t kLineSent = 54;
constexpr std::int32_t kLineMethod = 55;
constexpr std::int32_t kLineVersion = 56;
constexpr std::int32_t kLineHost = 60;
constexpr std::int32_t kLinePort = 61;
constexpr std::int32_t kLineFieldSent = 67;
constexpr std::int32_t kLineFraming = 68;
constexpr std::int32_t kLineMissingService = 250;
constexpr std::int32_t kLineDictionaryFields = 305;
constexpr std::int32_t kLineExclusiveSuspended = 603;
constexpr std::int32_t kLineAsyncSuspended = 612;

constexpr std::string_view kReferer = "Referer"sv;
constexpr std::string_view kScheme = ":scheme"sv;
constexpr std::string_view kConnect = "CONNECT"sv;
constexpr std::string_view kHttp2Version = "HTTP/2.0"sv;
constexpr std::string_view kHttp = "http"sv;
constexpr std::string_view kExpect = "Expect"sv;
constexpr std::string_view kContinue = "100-continue"sv;
constexpr std::string_view kContentLength = "Content-Length"sv;
constexpr std::string_view kTransferEncoding = "Transfer-Encoding"sv;
constexpr std::string_view kPrinterCommand = "/canon/ij/command"sv;
constexpr std::string_view kPrinterVersion = "X-CHMP-Version"sv;
constexpr std::string_view kDictionaryFields[] = {"Available-Dictionary"sv, "Dictionary-ID"sv};

// Bit 1 of the trusted-URL service's flags: a trusted request seen off decrypted TLS marks the
// connection "TrustedRequest".
constexpr std::uint32_t kTrustedRequestFlag = 0x2;
constexpr std::uint32_t kDictionaryFieldsErased = 0xA5730000;

// Loopback web servers (a local proxy or development server) are trusted whatever the service
// says.
bool IsLoopbackWebServer(const helpers::IpEndpoint& remote) noexcept {
  if (remote.family == 4) {
    return (remote.v4.address >> 24) == 127 && (remote.v4.port == 80 || remote.v4.port == 8080);
  }
  if (remote.family == 6) {
    return remote.v6.address.high == 0 && remote.v6.address.low == 1 && (remote.v6.port == 80 || remote.v6.port == 8080);
  }
  return false;
}

uvo::network::url_components_t SplitUrl(std::string_view text) {
  uvo::network::url_components_t parts;
  helpers::ParseUrl(text.data(), text.data() + text.size(), parts);
  return parts;
}

// Dictionary compression (RFC 9842) needs a decoder the module does not have: the fields go, so
// that the server answers with a coding the filters can read.
void EraseDictionaryFields(uvo::ITracer* tracer, IErrorStatistics* statistics,
                           traffic_monitor::IConnectionInfoEx& connection, hp::IRequestHeader& request) {
  uvo::types::string_t names;
  for (std::string_view name : kDictionaryFields) {
    if (!request.HasField(name)) continue;
    request.RemoveField(name);
    if (!names.empty()) names += ", "sv;
    names += name;
  }
  if (names.empty()) return;
  uvo::trace::write(tracer, uvo::kTraceWarning, "Erased unsupported fields: ", names);
  ErrorStatisticsRecord record;
  record.direction = 0;
  record.code = kDictionaryFieldsErased;
  record.source_file = kFile;
  record.line = kLineDictionaryFields;
  record.text = names;
  record.referer_or_origin = hp::GetRefererOrOrigin(request);
  SendErrorStatistics(statistics, RemoteNameForReport(&connection), &connection, record);
}

// Trust flags, reasons and the remote name from the request's form and the connection.
void ReadRequestForm(const RequestDataSessionServices& services, ExchangeContext& exchange) {
  traffic_monitor::IConnectionInfoEx& connection = *services.connection;
  const hp::IRequestHeader& request = *exchange.request_head;
  const IInternalUrl& url = *exchange.request_url;
  exchange.flags = services.trusted_urls ? traffic_monitor::trusted_urls::IsUrlTrusted(services.trusted_urls, url) : 0;
  if ((exchange.flags & kTrustedRequestFlag) && !traffic_monitor::ConnectionInfoEx::IsDecryptedTls(connection)) {
    connection.SetReason(traffic_monitor::kReasonTrustedRequest);
  }
  const bool connect = hp::EqualsIgnoreCase(request.GetMethod(), kConnect);
  const std::string_view target = request.GetTarget();
  bool proxy_form = (!IsPathTarget(target) && !SplitUrl(target).scheme.empty()) || connect;
  if (!proxy_form && traffic_monitor::ConnectionInfoWrapper::IsSsl(&connection)) {
    proxy_form = hp::EqualsIgnoreCase(request.GetField(kScheme), kHttp);
  }
  if (proxy_form) connection.SetReason(traffic_monitor::kReasonProxyConnection);
  if ((!proxy_form || connect) && !hp::EqualsIgnoreCase(request.GetVersion(), kHttp2Version)) {
    const std::string_view native = url.GetNative().view();
    uvo::network::url_components_t parts;
    // The URL's core may know already what the split finds of its authority.
    std::optional<std::string_view> bare;
    if (!url.KnownBareHost(bare)) bare = BareAuthorityHost(native);
    if (!bare) parts = SplitUrl(native);
    const std::string_view host = bare ? *bare : parts.host.view();
    if (!host.empty()) connection.SetRemoteName(host, traffic_monitor::kRemoteNameRequestHost);
  }
  const helpers::IpEndpoint remote = traffic_monitor::ConnectionInfoWrapper::GetRemoteAddress(&connection);
  if (!proxy_form && IsLoopbackWebServer(remote)) exchange.flags |= kTrustedUrlFlag;
}

// What making the decoder and the manager traces, reports and checks, for a session whose pass
// asks no factory: both would be dropped as soon as the pass ends. `check_codings` false: the
// head is known to have no coding to check. Answers whether it has one.
bool StartUnfiltered(uvo::ITracer* tracer, const RequestDataSessionServices& services, const hp::IRequestHeader& request,
                     hp::ContentCodingState* codings, bool check_codings = true) {
  const bool coded = check_codings && detail::SettleUnfilteredCodings(tracer, services.error_statistics,
                                                                      services.connection, 0, request, codings);
  detail::CheckRemoteAddress(*services.connection);
  detail::TraceUnfilteredTransformations(tracer, true, request, services.transformers);
  return coded;
}

// `filtered`: the session's pass asks some factory for a filter. `coded` (may be null) := false
// when the unfiltered start found no coding in the head.
std::unique_ptr<RequestDataSession> BuildSession(uvo::ITracer* tracer, const DataSessionSettings& settings,
                                                 const RequestDataSessionServices& services, ExchangeContext& exchange,
                                                 IRequestMessageSink& sink,
                                                 std::shared_ptr<hp::ContentCodingState> codings, bool filtered,
                                                 bool* coded = nullptr) {
  const hp::IRequestHeader& request = *exchange.request_head;
  if (!filtered) {
    const bool found = StartUnfiltered(tracer, services, request, codings.get());
    if (coded) *coded = found;
    return std::make_unique<RequestDataSession>(tracer, settings, services, exchange, sink, nullptr, nullptr,
                                                std::move(codings));
  }
  std::unique_ptr<hp::IContentDecoder> decoder = detail::CreateMessageDecoder(
      tracer, services.error_statistics, services.connection, 0, request, settings, codings);
  const uvo::types::string_t remote = product_features::GetRemoteAddressText(*services.connection);
  // The native URL names the page in a conversion-failure record, as on the response side.
  std::unique_ptr<ITransformationManager> transformations = detail::CreateMessageTransformations(
      tracer, settings, services.charset_converters, services.statistics_allocator, services.web_statistics,
      {exchange.request_url->GetNative().view(), request.GetField(kReferer), remote.view()}, true, request,
      services.transformers);
  return std::make_unique<RequestDataSession>(tracer, settings, services, exchange, sink, std::move(decoder),
                                              std::move(transformations), std::move(codings));
}

// Lets the head's checks go when the start fails before a session took them over.
class AccessGuard {
 public:
  explicit AccessGuard(std::shared_ptr<RequestHeaderAccess> access) noexcept : access_(std::move(access)) {}
  ~AccessGuard() {
    if (access_) access_->Detach();
  }
  AccessGuard(const AccessGuard&) = delete;
  AccessGuard& operator=(const AccessGuard&) = delete;
  std::shared_ptr<RequestHeaderAccess> release() noexcept { return std::move(access_); }

 private:
  std::shared_ptr<RequestHeaderAccess> access_;
};

// A request without a body: the kind-2 filters judge it on the real sink (stage A), then, once
// it is released, the others observe it on a sink that sends nothing (stage B).
std::unique_ptr<IDataSession> StartComplete(uvo::ITracer* tracer, const DataSessionSettings& settings,
                                            const RequestDataSessionServices& services, ExchangeContext& exchange,
                                            const RequestFilterInfoList& filters, AccessGuard& access,
                                            std::shared_ptr<hp::ContentCodingState> codings) {
  bool coded = true;
  std::unique_ptr<RequestDataSession> a = BuildSession(tracer, settings, services, exchange, *services.sink,
                                                       std::move(codings), PassSelectsAny(filters, kPassKind2), &coded);
  const hp::IRequestHeader* const checked = exchange.request_head.get();
  a->AdoptHeaderAccess(access.release());
  a->CreateRequestFilters(filters, kPassKind2);
  a->ProcessData(nullptr, nullptr, true);
  if (!a->IsAwaitingOrHeld()) {
    if (a->blocked()) return nullptr;
    services.sink->Flush();
  }
  if (a->blocked()) {
    // A filter's later calls through its controllers are refused.
    a->CancelAwaits();
    return nullptr;
  }
  if (exchange.exclusive) {
    // The filter that took the request alone still waits, or its owner holds it: the request
    // goes out when it is let go. Otherwise it went out already.
    if (a->IsAwaitingOrHeld()) return a;
    return nullptr;
  }
  if (!PassSelectsAny(filters, kPassNotKind2)) {
    // Nobody observes: with nothing to create, filter or send, stage B would only trace its start.
    // Where stage A found no coding in this head and no filter could change it, checking again
    // would find none.
    StartUnfiltered(tracer, services, *exchange.request_head, nullptr, coded || exchange.request_head.get() != checked);
    return a;
  }
  NullMessageSink released;
  {
    std::unique_ptr<RequestDataSession> b =
        BuildSession(tracer, settings, services, exchange, released, nullptr, true);
    b->CreateRequestFilters(filters, kPassNotKind2);
    b->ProcessData(nullptr, nullptr, true);
  }
  return a;
}

}  // namespace

// ----- header access

void RequestHeaderAccess::CheckRequestLineChange(std::string_view old_method, std::string_view old_target,
                                                 std::string_view old_version, std::string_view new_method,
                                                 std::string_view new_target, std::string_view new_version) {
  if (sink_.SentOrGone()) throw uvo::CheckFailedException(kFile, kLineSent);
  if (old_method != new_method) throw uvo::CheckFailedException(kFile, kLineMethod);
  if (old_version != new_version) throw uvo::CheckFailedException(kFile, kLineVersion);
  const uvo::network::url_components_t before = SplitUrl(old_target);
  const uvo::network::url_components_t after = SplitUrl(new_target);
  if (before.host.view() != after.host.view()) throw uvo::CheckFailedException(kFile, kLineHost);
  if (before.port.view() != after.port.view()) throw uvo::CheckFailedException(kFile, kLinePort);
}

void RequestHeaderAccess::CheckFieldChange(const char* name) {
  if (sink_.SentOrGone()) throw uvo::CheckFailedException(kFile, kLineFieldSent);
  const std::string_view field = name ? std::string_view(name) : std::string_view();
  if (hp::EqualsIgnoreCase(field, kContentLength) || hp::EqualsIgnoreCase(field, kTransferEncoding)) {
    throw uvo::CheckFailedException(kFile, kLineFraming);
  }
}

namespace detail {

struct RequestViews {
  RequestViews(uvo::ITracer* t, std::shared_ptr<hp::IRequestHeader> h, std::shared_ptr<const IInternalUrl> u,
               IMessageSinkMonitor& sink) noexcept
      : tracer(t), head(std::move(h)), url_owner(std::move(u)), url(url_owner.get()), access(&sink) {}
  // Made in one block with the URL core `u`.
  RequestViews(const IInternalUrl& u, uvo::ITracer* t, const std::shared_ptr<hp::IRequestHeader>& h,
               IMessageSinkMonitor& sink) noexcept
      : tracer(t), head(h), url(&u), access(&sink) {}

  uvo::ref_ptr<uvo::ITracer> tracer;
  std::shared_ptr<hp::IRequestHeader> head;
  std::shared_ptr<const IInternalUrl> url_owner;  // empty where the core shares this block
  const IInternalUrl* url;
  // The checks of the access-checked view; the session that took them ends them.
  RequestHeaderAccess access;
  // Under both header views, made with the first of them.
  uvo::ref_ptr<IRequestMessageHeader> header;
};

namespace {

IRequestMessageHeader& ViewedHeader(RequestViews& views) {
  if (!views.header) {
    views.header = uvo::ref_ptr<IRequestMessageHeader>::adopt(RequestMessageHeader::Create(views.tracer, views.head));
  }
  return *views.header;
}

}  // namespace

uvo::ref_ptr<IRequestMessageHeader> MakeGuardedRequestHeader(const std::shared_ptr<RequestViews>& views) {
  return uvo::ref_ptr<IRequestMessageHeader>::adopt(
      RequestMessageHeaderWithAccess::CreateReadOnly(views->tracer, &ViewedHeader(*views)));
}

uvo::ref_ptr<IRequestMessageHeader> MakeRequestHeaderWithAccess(const std::shared_ptr<RequestViews>& views) {
  IRequestMessageHeader& header = ViewedHeader(*views);
  return uvo::ref_ptr<IRequestMessageHeader>::adopt(RequestMessageHeaderWithAccess::Create(
      views->tracer, &header, std::shared_ptr<RequestHeaderAccess>(views, &views->access)));
}

uvo::ref_ptr<IUrl> MakeFilterUrl(const std::shared_ptr<RequestViews>& views) {
  return Url::Create(views->tracer,
                     views->url_owner ? views->url_owner : std::shared_ptr<const IInternalUrl>(views, views->url));
}

}  // namespace detail

namespace {

// Everything made: the exchange changes in one go.
std::shared_ptr<RequestHeaderAccess> PlanExchangeHead(ExchangeContext& exchange,
                                                      std::shared_ptr<hp::IRequestHeader> head,
                                                      std::shared_ptr<const IInternalUrl> url,
                                                      std::shared_ptr<detail::RequestViews> views) noexcept {
  exchange.request_head = std::move(head);
  exchange.guarded_request_header.Plan(views);
  exchange.request_header_with_access.Plan(views);
  exchange.request_url = std::move(url);
  exchange.filter_url.Plan(views);
  RequestHeaderAccess* const access = &views->access;
  return std::shared_ptr<RequestHeaderAccess>(std::move(views), access);
}

}  // namespace

std::shared_ptr<RequestHeaderAccess> FillExchangeHead(uvo::ITracer* tracer, ExchangeContext& exchange,
                                                      std::shared_ptr<hp::IRequestHeader> head,
                                                      std::shared_ptr<const IInternalUrl> url,
                                                      IMessageSinkMonitor& sink) {
  // One block for what the views are made of; they are made when something asks for them.
  auto views = std::make_shared<detail::RequestViews>(tracer, head, url, sink);
  return PlanExchangeHead(exchange, std::move(head), std::move(url), std::move(views));
}

// ----- start

namespace {

// The start, once the exchange holds the head and its URL; `checks` are the access checks of
// its view.
std::unique_ptr<IDataSession> StartRequest(uvo::ITracer* tracer, const DataSessionSettings& settings,
                                           const RequestDataSessionServices& services, ExchangeContext& exchange,
                                           std::shared_ptr<RequestHeaderAccess> checks, bool complete,
                                           std::shared_ptr<hp::ContentCodingState> codings) {
  traffic_monitor::IConnectionInfoEx& connection = *services.connection;
  AccessGuard access(std::move(checks));
  hp::IRequestHeader& request = *exchange.request_head;
  uvo::trace::write(tracer, uvo::kTraceInfo, "Request start for ", exchange.request_url->GetNative());
  ReadRequestForm(services, exchange);
  // A printer protocol that breaks when anything between its peers waits or changes a byte.
  if (request.GetTarget().starts_with(kPrinterCommand) && request.HasField(kPrinterVersion)) exchange.pass_through = 1;
  if (settings.accept_encoding_mode != service_filters::kAcceptEncodingUnchanged) {
    service_filters::NarrowAcceptEncoding(tracer, services.error_statistics, &connection, request,
                                          settings.accept_encoding_mode, settings.codings);
  }
  EraseDictionaryFields(tracer, services.error_statistics, connection, request);
  service_filters::ProcessHttpAuthorizations(tracer, request, &connection, services.auth_failure_counter);

  const RequestFilterListPtr snapshot = services.request_filters ? services.request_filters->GetRequestFilterList()
                                                                 : RequestFilterListPtr();
  const RequestFilterInfoList none;
  const RequestFilterInfoList& filters = snapshot ? *snapshot : none;
  if (complete) return StartComplete(tracer, settings, services, exchange, filters, access, std::move(codings));
  std::unique_ptr<RequestDataSession> session = BuildSession(tracer, settings, services, exchange, *services.sink,
                                                             std::move(codings), PassSelectsAny(filters, kPassAll));
  session->AdoptHeaderAccess(access.release());
  session->CreateRequestFilters(filters, kPassAll);
  return session;
}

}  // namespace

std::unique_ptr<IDataSession> CreateRequestDataSession(uvo::ITracer* tracer, const DataSessionSettings& settings,
                                                       const RequestDataSessionServices& services,
                                                       ExchangeContext& exchange,
                                                       std::shared_ptr<hp::IRequestHeader> head,
                                                       std::shared_ptr<const IInternalUrl> url, bool complete,
                                                       std::shared_ptr<hp::ContentCodingState> codings) {
  if (!services.connection || !services.sink || !services.owner || !head || !url) {
    throw uvo::CheckFailedException(kFile, kLineMissingService);
  }
  std::shared_ptr<RequestHeaderAccess> checks =
      FillExchangeHead(tracer, exchange, std::move(head), std::move(url), *services.sink);
  return StartRequest(tracer, settings, services, exchange, std::move(checks), complete, std::move(codings));
}

std::unique_ptr<IDataSession> CreateHttp2RequestDataSession(uvo::ITracer* tracer, const DataSessionSettings& settings,
                                                            const RequestDataSessionServices& services,
                                                            ExchangeContext& exchange,
                                                            std::shared_ptr<hp::IRequestHeader> head, bool complete,
                                                            std::shared_ptr<hp::ContentCodingState> codings) {
  if (!head || !services.connection) throw uvo::CheckFailedException(kFile, kLineMissingService);
  if (!services.sink || !services.owner) {
    // The start refuses, once the URL was made.
    std::shared_ptr<const IInternalUrl> url =
        CreateRequestUrl(tracer, services.url_formatter, services.url_technical2, services.connection, *head);
    return CreateRequestDataSession(tracer, settings, services, exchange, std::move(head), std::move(url), complete,
                                    std::move(codings));
  }
  // The URL core and what the views are made of in one block.
  BareHostHint hint;
  uvo::types::string_t text = BuildRequestUrl(services.connection, *head, hint);
  auto [url, views] = InternalUrl::CreateWith<detail::RequestViews>(
      uvo::ref_ptr<uvo::ITracer>(tracer), std::move(text), services.url_formatter, services.url_technical2, hint, tracer,
      head, *services.sink);
  std::shared_ptr<RequestHeaderAccess> checks =
      PlanExchangeHead(exchange, std::move(head), std::move(url), std::move(views));
  return StartRequest(tracer, settings, services, exchange, std::move(checks), complete, std::move(codings));
}

// ----- the session

namespace {
// Enough for a busy connection's burst of streams; about 40 KiB at most per thread.
thread_local helpers::KeptBlocks<sizeof(RequestDataSession), 64> kept_sessions;
}  // namespace

void* RequestDataSession::operator new(std::size_t size) { return kept_sessions.Take(size); }

void RequestDataSession::operator delete(void* block, std::size_t size) noexcept { kept_sessions.Give(block, size); }

RequestDataSession::RequestDataSession(uvo::ITracer* tracer, const DataSessionSettings& settings,
                                       const RequestDataSessionServices& services, ExchangeContext& exchange,
                                       IRequestMessageSink& sink, std::unique_ptr<hp::IContentDecoder> decoder,
                                       std::unique_ptr<ITransformationManager> transformations,
                                       std::shared_ptr<hp::ContentCodingState> codings)
    : DataSession(tracer, MessageDetails{}, settings, {services.connection, services.clock, services.hold_veto, &sink},
                  exchange, std::move(decoder), std::move(transformations), *services.owner),
      async_sender_(services.async_sender),
      ping_(services.ping),
      url_formatter_(services.url_formatter),
      url_technical2_(services.url_technical2),
      codings_(std::move(codings)),
      made_decoder_(decoder_.get()) {}

RequestDataSession::~RequestDataSession() {
  ShutdownHandedOut();
  if (first_access_) first_access_->Detach();
  for (const std::shared_ptr<RequestHeaderAccess>& access : more_accesses_) access->Detach();
}

void RequestDataSession::AdoptHeaderAccess(std::shared_ptr<RequestHeaderAccess> access) {
  if (!access) return;
  if (!first_access_) {
    first_access_ = std::move(access);
    return;
  }
  try {
    more_accesses_.push_back(access);
  } catch (...) {
    access->Detach();
    throw;
  }
}

void RequestDataSession::CreateRequestFilters(const RequestFilterInfoList& list, std::uint32_t pass) {
  // Each kind's proxy is made when a factory first asks for it; those of an earlier pass end.
  ClearAccessProxies();
  proxies_enabled_ = 1;
  CreateFilters(list, pass);
  SettleCodings();
}

IRequestFilterSession* RequestDataSession::GetFilterSession(std::uint32_t kind) {
  if (!proxies_enabled_ || kind >= 3) return nullptr;
  if (IRequestFilterSession* kept = KeptAccessProxy(kind)) return kept;
  KeepAccessProxy(kind, RequestSessionAccessProxy::Create(GetTracer(), {connection_.get(), this, this}, exchange_, kind));
  return KeptAccessProxy(kind);
}

void RequestDataSession::SettleCodings() noexcept {
  detail::SettleCodingState(codings_.get(), decoder_.get() != made_decoder_);
}

uvo::result_t RequestDataSession::Hold() {
  const FilterEntry* entry = CurrentEntry();
  const hp::IRequestHeader* request = exchange_.request_head.get();
  // The client waits for 100 Continue before it sends the body: holding the head would stall it.
  bool refuse = request && hp::ContainsIgnoreCase(request->GetField(kExpect), kContinue);
  if (!refuse) {
    if (!hold_veto_known_) {
      hold_veto_known_ = 1;
      hold_veto_answer_ = hold_veto_ && request && hold_veto_->IsRequestHoldVetoed(connection_->GetProcess(), *request);
    }
    refuse = hold_veto_answer_ != 0;
  }
  if (refuse) {
    TraceWithLabel(uvo::kTraceInfo, entry, "Reject Hold() by filter ");
    return uvo::sOk;
  }
  return DataSession::Hold();
}

uvo::result_t RequestDataSession::ReplaceMessage(IRequestMessage* message, std::int32_t* blocked,
                                                 IHttpFilter* original_body_sink) {
  if (ReplaceByCurrentFilter(message, blocked, original_body_sink) && message) RebuildExchange(*message);
  return uvo::sOk;
}

uvo::result_t RequestDataSession::ReplaceMessage(const AwaitingFilter& filter, IRequestMessage* message,
                                                 std::int32_t* blocked, IHttpFilter* original_body_sink) {
  // A null message only clears a replacement kept before: there is nothing to describe.
  if (ReplaceByAwaitingFilter(filter, message, blocked, original_body_sink) && message) RebuildExchange(*message);
  return uvo::sOk;
}

void RequestDataSession::RebuildExchange(IRequestMessage& message) {
  const uvo::ref_ptr<IRequestMessageHeader> header = wrapper::GetHeader(message);
  if (!header) throw uvo::CheckResultFailedException(wrapper::kRequestMessageFile, 15, uvo::eNotFound);
  std::shared_ptr<hp::IRequestHeader> head = hp::ConvertToRequestHeader(*header);
  std::shared_ptr<const IInternalUrl> url =
      CreateRequestUrl(GetTracer(), url_formatter_.get(), url_technical2_.get(), connection_.get(), *head);
  // Room first: once the exchange changed, keeping its checks cannot fail.
  if (first_access_) more_accesses_.reserve(more_accesses_.size() + 1);
  std::shared_ptr<RequestHeaderAccess> access =
      FillExchangeHead(GetTracer(), exchange_, std::move(head), std::move(url), *sink_);
  if (first_access_) {
    more_accesses_.push_back(std::move(access));
  } else {
    first_access_ = std::move(access);
  }
  // Filters may hold proxies that read the members from other threads.
  MakeRequestViews(exchange_);
}

uvo::result_t RequestDataSession::PassToLinkedResponseFilter(uvo::IObject* object) {
  const FilterEntry* entry = CurrentEntry();
  if (!entry) return uvo::eInvalidState;
  // No check for an earlier entry of the same filter: the response side takes the first.
  exchange_.linked_objects.push_back({entry->registration_id, uvo::ref_ptr<uvo::IObject>(object)});
  return uvo::sOk;
}

uvo::result_t RequestDataSession::ResponseWith(IResponseMessage* response) {
  CancelAwaits();
  return Answer(CurrentEntry(), response);
}

uvo::result_t RequestDataSession::ResponseWith(const AwaitingFilter& filter, IResponseMessage* response) {
  return Answer(EntryOf(filter), response);
}

uvo::result_t RequestDataSession::Answer(const FilterEntry* entry, IResponseMessage* response) {
  if (!response) return uvo::eInvalidArgument;
  // Read first, so that an answer that cannot say its status changes nothing.
  bool tunnel = false;
  if (exchange_.request_head && hp::EqualsIgnoreCase(exchange_.request_head->GetMethod(), kConnect)) {
    const uvo::ref_ptr<IResponseMessageHeader> header = wrapper::GetHeader(*response);
    if (!header) throw uvo::CheckResultFailedException(wrapper::kResponseMessageFile, 15, uvo::eNotFound);
    tunnel = wrapper::GetStatusLine(*header).code == 200;
  }
  uvo::ref_ptr<IResponseMessage> answer(response);
  if (!exchange_.response_holder.Set(answer)) {
    // The server's response has started: the request can only be stopped.
    TraceWithLabel(uvo::kTraceInfo, entry, "Unable ResponseWith by filter ");
    BlockRoutine(entry, nullptr);
    return uvo::sOk;
  }
  TraceWithLabel(uvo::kTraceInfo, entry, "ResponseWith by filter ");
  verdict_ = kVerdictStop;
  if (tunnel && exchange_.state == kExchangeNormal) exchange_.state = kExchangeTunnel;
  if (!sink_->IsDataSent()) blocked_ = 1;
  // The connection's EPA handler belongs to the request the server no longer answers.
  connection_->SetContext(traffic_monitor::kContextEpaHandler, nullptr);
  return uvo::sOk;
}

uvo::result_t RequestDataSession::HoldForExlusiveProcessing() {
  if (IsAwaitingOrHeld()) {
    throw Exception(kFile, kLineExclusiveSuspended, uvo::eUnspecified,
                    AsciiMessage("Session suspended: HoldForExlusiveProcessing can not be used"));
  }
  exchange_.exclusive = 1;
  if (verdict_ != kVerdictStop) verdict_ = kVerdictExclusive;
  // The one hold of the message.
  held_ = 1;
  TraceWithLabel(uvo::kTraceInfo, CurrentEntry(), "HoldForExlusiveProcessing by filter ");
  return uvo::sOk;
}

uvo::result_t RequestDataSession::ResponseAsync(IAsyncResponseCompletion* completion, IAsyncResponseSender** out) {
  if (out) *out = nullptr;
  if (IsAwaitingOrHeld()) {
    throw Exception(kFile, kLineAsyncSuspended, uvo::eUnspecified,
                    AsciiMessage("Session suspended: ResponseAsync can not be used"));
  }
  if (!out) return uvo::eInvalidArgument;
  if (!async_sender_) return uvo::eNotImplemented;
  TraceWithLabel(uvo::kTraceInfo, CurrentEntry(), "Set ResponseAsync by filter ");
  uvo::ref_ptr<IAsyncResponseSender> sender = detail::AsyncResponseSender::Create(GetTracer(), *connection_, async_sender_);
  uvo::ref_ptr<uvo::IShutdown> manager = AsyncResponseSenderManager::Create(GetTracer(), completion, sender.get());
  const uvo::ref_ptr<uvo::IShutdown> previous = std::move(exchange_.async_responder);
  exchange_.async_responder = std::move(manager);
  // A sender replaced must not reach the processor's sender after the exchange is over.
  if (previous) previous->Shutdown();
  blocked_ = 1;
  verdict_ = kVerdictStop;
  *out = sender.detach();
  return uvo::sOk;
}

uvo::result_t RequestDataSession::KeepAlive() {
  TraceWithLabel(uvo::kTraceInfo, CurrentEntry(), "KeepAlive requested by filter ");
  if (!ping_) return uvo::eNotImplemented;
  // A failing send throws; the filter gets its code.
  ping_->Ping();
  return uvo::sOk;
}

// ----- asynchronous responder

AsyncResponseSenderManager::AsyncResponseSenderManager(uvo::ITracer* tracer, IAsyncResponseCompletion* completion,
                                                       IAsyncResponseSender* sender) noexcept
    : uvo::TracerProvider(tracer), completion_(completion), sender_(sender) {}

uvo::ref_ptr<uvo::IShutdown> AsyncResponseSenderManager::Create(uvo::ITracer* tracer,
                                                                IAsyncResponseCompletion* completion,
                                                                IAsyncResponseSender* sender) {
  using Object = uvo::detail::ObjectImpl<AsyncResponseSenderManager>;
  return uvo::ref_ptr<uvo::IShutdown>::adopt(Object::Create(tracer, completion, sender));
}

uvo::result_t AsyncResponseSenderManager::Shutdown() noexcept {
  if (done_.exchange(true)) return uvo::sOk;
  try {
    const uvo::ref_ptr<IAsyncResponseCompletion> completion = std::move(completion_);
    const uvo::ref_ptr<IAsyncResponseSender> sender = std::move(sender_);
    // The sender first: a completion that sends now, while the processor ends the request,
    // reaches nothing.
    if (sender) {
      void* p = nullptr;
      if (uvo::succeeded(sender->QueryInterface(uvo::IShutdown::iid, &p)) && p) {
        uvo::ref_ptr<uvo::IShutdown>::adopt(static_cast<uvo::IShutdown*>(p))->Shutdown();
      }
    }
    if (completion) completion->OnRequestEnded(sender.get());
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "Shutdown");
  }
}

}  // namespace traffic_processing::protocollers::http::pipeline
