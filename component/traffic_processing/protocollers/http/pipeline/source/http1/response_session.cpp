/*
 * Runs the response half of an HTTP/1 exchange, from the parsed head to the end of the body or the
 * moment the connection leaves HTTP/1. The constructor ties the session to its request session and
 * builds the decoder and the sink; the first ProcessData creates the data session through
 * StartDataSession, which is where the two concrete sessions differ here. Received bytes then go
 * through the decoder to the sink and the data session, and afterwards the head is tested for a
 * CONNECT tunnel or a protocol switch. The ExchangeContext belongs to the request side and is
 * shared, so a block recorded there stops this side too.
 */
#include "component/traffic_processing/protocollers/http/pipeline/http1/response_session.h"

#include <string_view>
#include <utility>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/helpers/exception.h"
#include "component/traffic_processing/protocollers/common/url.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/header_helpers.h"
#include "component/traffic_processing/protocollers/http/message_header_wrapper.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/response_data_session.h"
#include "component/traffic_processing/protocollers/http/pipeline/http1/request_session.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/next_proto_http2_context.h"
#include "component/traffic_processing/protocollers/http/response_message_header_wrapper.h"
#include "component/traffic_processing/protocollers/http/web_socket_url.h"
#include "component/traffic_processing/protocollers/web_socket/fields_info.h"
#include "component/traffic_processing/traffic_monitor/connection_controller_wrapper.h"
#include "component/traffic_processing/traffic_monitor/trusted_urls/trusted_urls_wrapper.h"
#include "component/traffic_processing/protocollers/http/pipeline/source/http1/session_step.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/text/utf.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

namespace hp = http_parser;
namespace ws = protocollers::web_socket;
using traffic_monitor::ConnectionControllerWrapper;

constexpr const char kFile[] = "component/traffic_processing/protocollers/http/pipeline/source/http1/response_session";
// Positions reported with exceptions thrown here. They are fixed values, so moving code does not
// change what a report shows, and the three upgrade checks stay distinguishable although they
// share one message text.
constexpr std::int32_t kLineNoUpgradeAsked = 80;
constexpr std::int32_t kLineH2cRefused = 84;
constexpr std::int32_t kLineWebSocketRefused = 92;
constexpr std::int32_t kLineMissing = 110;
constexpr std::int32_t kLineNoFilterUrl = 112;
constexpr std::int32_t kLineNoRequest = 150;
constexpr std::int32_t kLineCommitFailed = 301;

// A failing GetNative call is reported against this file name and kLineGetNative, not against
// kFile.
constexpr const char kUrlWrapperFile[] =
    "component/traffic_processing/protocollers/common/include/component/traffic_processing/protocollers/common/"
    "url_wrapper";
constexpr std::int32_t kLineGetNative = 15;

constexpr std::string_view kConnect = "CONNECT";
constexpr std::uint16_t kSwitchingProtocols = 101;
constexpr const char kUpgrade[] = "Upgrade";
constexpr const char kHttp2Settings[] = "HTTP2-Settings";
constexpr const char kWebSocketProtocol[] = "sec-websocket-protocol";
constexpr const char kWebSocketExtensions[] = "sec-websocket-extensions";

// Being noreturn, it lets CheckSwitch use it as a plain guard: the code after a call may rely on
// the checked condition.
[[noreturn]] void InvalidUpgrade(std::int32_t line) {
  throw traffic_processing::Exception(kFile, line, uvo::eUnexpected,
                                      uvo::text::to_utf16("Invalid protocol upgrade response"));
}

// RFC 9110 section 9.3.6: only a 2xx opens a tunnel, and 200 is what proxies answer.
bool IsConnectAnswered(std::string_view method, std::uint16_t status) noexcept {
  // Both conditions must hold: 200 to CONNECT gives true, 200 to GET and 407 to CONNECT give
  // false. The method is compared without regard to case.
  return status == 200 && hp::EqualsIgnoreCase(method, kConnect);
}

// The two kinds of response head, read alike.
class ParsedResponse {
 public:
  // Keeps only a reference, so the head must outlive the adapter. CheckConnectOrUpgrade builds it
  // as a temporary for the length of one call.
  explicit ParsedResponse(const hp::IResponseHeader& head) noexcept : head_(head) {}
  std::uint16_t Status() const { return head_.GetStatusCode(); }
  uvo::types::string_t First(const char* name) const { return uvo::types::string_t(head_.GetField(name)); }
  ws::Extensions Tokens(const char* name) const {
    ws::Extensions out;
    for (std::string_view token : hp::GetFieldTokens(head_, name)) out.emplace_back(token);
    return out;
  }

 private:
  const hp::IResponseHeader& head_;
};

// Offers the same Status, First and Tokens as ParsedResponse, which is all that CheckSwitch and
// RecordWebSocket ask of their Response parameter. A change to one adapter's interface has to be
// made in the other as well.
class FilterResponse {
 public:
  explicit FilterResponse(IResponseMessageHeader& head) noexcept : head_(head) {}
  std::uint16_t Status() const { return wrapper::GetStatusLine(head_).code; }
  uvo::types::string_t First(const char* name) const { return wrapper::GetField(head_, name); }
  ws::Extensions Tokens(const char* name) const {
    return hp::SplitFieldValueStrings(wrapper::GetFieldValues(head_, name));
  }

 private:
  IResponseMessageHeader& head_;
};

// Borrowed pointers for one check. CheckSwitch rejects a null connection, while trusted_urls and
// web_socket_skip may be null and then their step is left out. Both CheckConnectOrUpgrade
// overloads fill it by position, so the member order must match their braces.
struct UpgradeServices {
  traffic_monitor::IConnectionInfoEx* connection;
  helpers::UrlFormatterService* url_formatter;
  helpers::UrlTechnical2Service* url_technical2;
  traffic_monitor::TrustedUrlsService* trusted_urls;
  IWebSocketSkip* web_socket_skip;
};

// RFC 6455 section 4.2.2: what the upgraded connection carries, for whoever handles it next.
template <class Response>
void RecordWebSocket(uvo::ITracer* tracer, const Response& response, ExchangeContext& exchange,
                     const UpgradeServices& services) {
  // Only a WebSocket upgrade needs the filter URL, so its absence is tested here and not in
  // CheckSwitch, where it would fail other switches too.
  if (!exchange.filter_url) throw uvo::CheckFailedException(kFile, kLineNoFilterUrl);
  IUrl& request_url = *exchange.filter_url;
  std::shared_ptr<InternalUrl> url =
      CreateWebSocketUrl(tracer, request_url, services.url_formatter, services.url_technical2);
  uvo::types::string_t protocol = response.First(kWebSocketProtocol);
  ws::Extensions extensions = response.Tokens(kWebSocketExtensions);
  uvo::types::string_t native;
  uvo::check_result(request_url.GetNative(&native), kUrlWrapperFile, kLineGetNative);
  // The skip decision uses the native form of the request URL, not the WebSocket URL built above.
  // A skipped connection gets no FieldsInfo, yet CheckSwitch still returns true, so it leaves
  // HTTP/1 all the same.
  if (services.web_socket_skip &&
      services.web_socket_skip->IsWebSocketSkipped(services.connection->GetProcess(), native, protocol, extensions)) {
    uvo::trace::write(tracer, uvo::kTraceWarning, "WebSocket connection skipped");
    return;
  }
  // Without the trusted URL service the flags are 0. The lookup has to come before Url::Create,
  // because url is moved from there and could no longer be dereferenced.
  const std::uint32_t flags =
      services.trusted_urls ? traffic_monitor::trusted_urls::IsUrlTrusted(services.trusted_urls, *url) : 0;
  uvo::ref_ptr<IUrl> object(Url::Create(uvo::ref_ptr<uvo::ITracer>(tracer), std::move(url)));
  const uvo::ref_ptr<ws::FieldsInfo> info = ws::FieldsInfo::Create(std::move(object), flags, protocol, extensions);
  ws::StoreFieldsInfo(services.connection, *info);
}

// Answers whether the connection stops carrying HTTP/1 after this response. A 200 to CONNECT gives
// true, a 200 to GET gives false, and a 101 gives true or throws when the upgrade does not match
// the request. For h2c and WebSocket it first leaves on the connection what the next protocol
// handler needs.
template <class Response>
bool CheckSwitch(uvo::ITracer* tracer, const Response& response, ExchangeContext& exchange,
                 const UpgradeServices& services) {
  if (!exchange.request_head || !services.connection) throw uvo::CheckFailedException(kFile, kLineMissing);
  const hp::IRequestHeader& request = *exchange.request_head;
  const std::uint16_t status = response.Status();
  // Tested before the 101 rules, since a tunnel needs no Upgrade field in either head.
  if (IsConnectAnswered(request.GetMethod(), status)) {
    uvo::trace::write(tracer, uvo::kTraceInfo, "Proxy connection established. Detach from stream");
    return true;
  }
  if (status != kSwitchingProtocols) return false;
  // RFC 9110 section 7.8: a server switches only to a protocol the client listed.
  if (!request.HasField(kUpgrade)) InvalidUpgrade(kLineNoUpgradeAsked);
  const std::string_view asked = request.GetField(kUpgrade);
  // Both the request and the response must name h2c, in any letter case. A request for websocket
  // is checked the same way below; for other protocols the switch is accepted with nothing stored
  // on the connection.
  if (hp::EqualsIgnoreCase(asked, "h2c")) {
    if (!hp::EqualsIgnoreCase(response.First(kUpgrade).view(), "h2c")) InvalidUpgrade(kLineH2cRefused);
    // The exchange moves into the context: HTTP/2 stream 1 carries on with it (RFC 7540
    // section 3.2).
    const uvo::types::string_t settings(request.GetField(kHttp2Settings));
    // This points into the bytes of settings, which is why that string is a named local that lives
    // until the context has been created.
    const auto* value = reinterpret_cast<const std::uint8_t*>(settings.data());
    const uvo::ref_ptr<NextProtoHttp2Context> context =
        CreateNextProtoHttp2Context(tracer, value, value + settings.size(), exchange);
    services.connection->SetContext(traffic_monitor::kContextHttp2Upgrade,
                                    static_cast<INextProtoHttp2Context*>(context.get()));
  } else if (hp::EqualsIgnoreCase(asked, "websocket")) {
    if (!hp::EqualsIgnoreCase(response.First(kUpgrade).view(), "websocket")) InvalidUpgrade(kLineWebSocketRefused);
    RecordWebSocket(tracer, response, exchange, services);
  }
  uvo::trace::write(tracer, uvo::kTraceInfo, "Connection upgraded. Detach from stream");
  return true;
}

// Checks the pointer here because exchange_ is set in the constructor's initializer list, before
// the constructor body could test anything.
ExchangeContext& ContextOf(const std::shared_ptr<IHttp1RequestSession>& request) {
  if (!request) throw uvo::CheckFailedException(kFile, kLineNoRequest);
  return request->GetContext();
}

}  // namespace

// Overload for a head as parsed from the wire; Http1ResponseSessionBase::ProcessData calls it once
// the head has been sent.
bool CheckConnectOrUpgrade(uvo::ITracer* tracer, const hp::IResponseHeader& response, ExchangeContext& exchange,
                           traffic_monitor::IConnectionInfoEx* connection, helpers::UrlFormatterService* url_formatter,
                           helpers::UrlTechnical2Service* url_technical2,
                           traffic_monitor::TrustedUrlsService* trusted_urls, IWebSocketSkip* web_socket_skip) {
  return CheckSwitch(tracer, ParsedResponse(response), exchange,
                     {connection, url_formatter, url_technical2, trusted_urls, web_socket_skip});
}

// Overload for a head in the form that filters work with. The rules are those of CheckSwitch in
// both cases; only the adapter differs.
bool CheckConnectOrUpgrade(uvo::ITracer* tracer, IResponseMessageHeader& response, ExchangeContext& exchange,
                           traffic_monitor::IConnectionInfoEx* connection, helpers::UrlFormatterService* url_formatter,
                           helpers::UrlTechnical2Service* url_technical2,
                           traffic_monitor::TrustedUrlsService* trusted_urls, IWebSocketSkip* web_socket_skip) {
  return CheckSwitch(tracer, FilterResponse(response), exchange,
                     {connection, url_formatter, url_technical2, trusted_urls, web_socket_skip});
}

// ----- the sessions

Http1ResponseSessionBase::Http1ResponseSessionBase(uvo::ITracer* tracer, const Http1ResponseSessionServices& services,
                                                   const DataSessionSettings& settings,
                                                   std::shared_ptr<IHttp1RequestSession> request,
                                                   std::shared_ptr<hp::IResponseHeader> head, bool swallow)
    : WeakTracerProvider(tracer),
      request_(std::move(request)),
      services_(services),
      settings_(settings),
      exchange_(ContextOf(request_)),
      request_head_(exchange_.request_head),
      head_(std::move(head)),
      codings_(std::make_shared<hp::ContentCodingState>()),
      swallow_(swallow ? 1 : 0) {
  // By now request_ has been checked by ContextOf, and request_head_ has been taken from the
  // exchange, so a missing request head shows up here. The decoder and the sink below dereference
  // both heads and must stay after this test.
  if (!request_head_ || !head_ || !services_.connection || !services_.controller || !services_.processor) {
    throw uvo::CheckFailedException(kFile, kLineMissing);
  }
  // Needs both heads, because the framing of a response also depends on the request: an answer to
  // HEAD has no body whatever its Content-Length says.
  decoder_ = hp::CreateResponseTransferDecoder(*request_head_, *head_);
  // The assembler gets the same codings_ object that StartDataSession later hands to the data
  // session, so both work on one content coding state.
  sink_.emplace(
      tracer, traffic_monitor::kToClient, services_.controller,
      hp::ResponseAssemblerFactory::Create(tracer, head_, *request_head_, settings_.hold_size_limit, codings_),
      request_head_.get());
}

Http1ResponseSessionBase::~Http1ResponseSessionBase() {
  if (data_session_) {
    // An exception that left a destructor would end the process, so a failing cancel is only
    // traced.
    try {
      data_session_->CancelAwaits();
    } catch (...) {
      uvo::trace_exception_and_get_result(GetTracer(), "~Http1ResponseSession");
    }
  }
}

// A block can be recorded in the shared exchange or in this session's data session; either is
// enough. Before the first ProcessData only the exchange counts.
bool Http1ResponseSessionBase::Blocked() {
  return exchange_.state == kExchangeBlocked || (data_session_ && data_session_->IsBlocked());
}

// Marks the whole range as consumed before closing, so the caller finds no bytes left to parse as
// another message.
void Http1ResponseSessionBase::Close(DataRange& range) {
  range.begin = range.end;
  ConnectionControllerWrapper::Close(services_.controller);
}

// If a filter has blocked the message in the meantime, the sink drops the held original bytes
// before the processor runs again. A data session that does not exist yet is accepted.
void Http1ResponseSessionBase::Resume() {
  detail::DropBlockedOriginal(*sink_, data_session_.get());
  services_.processor->Resume();
}

// Returns true when this response is finished, either because its body is complete or because the
// exchange is blocked. False means that more data is needed, or that the connection was closed or
// handed to detection, in which case the range has been emptied.
bool Http1ResponseSessionBase::ProcessData(DataRange& range) {
  // Created on the first call and not in the constructor: EndOfData takes a null data session as
  // the sign that nothing was processed.
  if (!data_session_) StartDataSession();
  // Must run before the switching test, since this step gives the sink its chance to send the head
  // that IsDataSent asks about. Afterwards range.begin stands behind the bytes of this message.
  complete_ = detail::DecodeStep(GetTracer(), *decoder_, *sink_, *data_session_, range, kFile, kLineCommitFailed);

  // Detection must never run ahead of the head that tells the client of the switch: a head
  // that a filter holds, awaits, blocked or replaced, or that this session swallows, leaves
  // the two peers speaking different protocols, so the connection ends instead.
  const bool switching =
      IsConnectAnswered(request_head_->GetMethod(), head_->GetStatusCode()) || head_->GetStatusCode() == kSwitchingProtocols;
  if (switching) {
    if (swallow_ || !sink_->IsDataSent() || Blocked()) {
      uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Switching response not forwarded. Close connection");
      Close(range);
      return false;
    }
    // For h2c the exchange has been moved into the HTTP/2 context when this returns true, so
    // exchange_ must not be read on that path; the return below keeps to that.
    if (CheckConnectOrUpgrade(GetTracer(), *head_, exchange_, services_.connection, services_.url_formatter,
                              services_.url_technical2, services_.trusted_urls, services_.web_socket_skip)) {
      // Bytes behind the response already belong to the new protocol. If the decoder leaves 30
      // bytes in the range, those 30 go to detection, and the range is then emptied so that they
      // are not parsed as HTTP/1 too.
      ConnectionControllerWrapper::SwitchToDetect(services_.controller, nullptr, nullptr, range.begin, range.end);
      range.begin = range.end;
      return false;
    }
  }
  if (complete_) return true;
  return exchange_.state == kExchangeBlocked;
}

// Called when no more bytes will come. What happens depends on whether a data session exists and
// on whether the decoder knows where the body ends.
void Http1ResponseSessionBase::EndOfData() {
  if (!data_session_) {
    if (swallow_) return;
    // Nothing of the response was processed: its head goes on as it came.
    helpers::Buffer bytes;
    head_->Serialize(bytes);
    ConnectionControllerWrapper::SendData(services_.controller, traffic_monitor::kToClient, bytes.begin(),
                                          bytes.end());
    return;
  }
  // With Content-Length 100 and only 60 bytes received, the end is known and was not reached, so
  // the data session is terminated instead of being told that the body is complete.
  if (decoder_->IsLengthKnown()) {
    // RFC 9112 section 8: a framed body that ends early is incomplete.
    data_session_->Terminate();
    return;
  }
  // RFC 9112 section 6.3: the end of the connection ends a body without framing.
  complete_ = 1;
  // An empty last piece: no bytes are added, but the true flag tells the data session that the
  // body ends here.
  data_session_->ProcessData(nullptr, nullptr, true);
}

void Http1ResponseSessionBase::Detach() { sink_->Detach(); }

void Http1ResponseSessionBase::CancelAwaits() {
  if (data_session_) data_session_->CancelAwaits();
}

// Counterpart of OnQueued. The flag is cleared first, so whatever Resume triggers already sees the
// session as not held.
void Http1ResponseSessionBase::Unhold() {
  held_ = 0;
  if (data_session_) data_session_->Resume(false);
}

void Http1ResponseSessionBase::OnQueued() {
  uvo::trace::write(GetTracer(), uvo::kTraceInfo, "HTTP1 response queued");
  held_ = 1;
}

bool Http1ResponseSessionBase::IsAwaiting() { return data_session_ && data_session_->IsAwaiting(); }

// The data session gets plain pointers to decoder_ and sink_, which this object owns, and to the
// session itself. None of them may be replaced or destroyed while the data session can still use
// them.
void Http1ResponseSession::StartDataSession() {
  const ResponseDataSessionServices services{services_.statistics_allocator,
                                             services_.connection,
                                             services_.clock,
                                             services_.hold_veto,
                                             services_.auto_exclusion,
                                             services_.configuration,
                                             services_.filter_info_provider,
                                             services_.web_statistics,
                                             decoder_.get(),
                                             &*sink_,
                                             services_.response_filters,
                                             services_.transformers,
                                             this,
                                             services_.charset_converters,
                                             services_.auth_failure_counter,
                                             services_.error_statistics};
  data_session_ = CreateResponseDataSession(GetTracer(), settings_, services, exchange_, head_, codings_);
}

// With a NullDataSession the rest of ProcessData stays the same, including decoding, the sink and
// the switching test.
void Http1ResponseSessionDummy::StartDataSession() { data_session_ = std::make_unique<NullDataSession>(); }

}  // namespace traffic_processing::protocollers::http::pipeline
