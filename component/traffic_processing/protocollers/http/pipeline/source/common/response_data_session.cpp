/*
 * Sets up one HTTP response for filtering and keeps the session its filters work with.
 * CreateResponseDataSession reads the head, URL and filter list, builds the session with or
 * without a decoder and transformations, then finishes it either as blocked by the authorization
 * check or with its filters created. Both endings settle the shared content coding state, once it
 * is known whether the original decoder stays in use. Filters see the header through views made on
 * first demand, and ResponseHeaderAccess refuses forbidden changes by throwing. The destructor
 * shuts down what was handed out before detaching that access object.
 */
#include "component/traffic_processing/protocollers/http/pipeline/common/response_data_session.h"

#include <optional>
#include <string_view>
#include <utility>

#include "component/traffic_processing/helpers/kept_blocks.h"
#include "component/traffic_processing/helpers/url_tools.h"
#include "component/traffic_processing/product_features/common/analyzer_helpers.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/header_helpers.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/epa_steps.h"
#include "component/traffic_processing/protocollers/http/pipeline/request_url.h"
#include "component/traffic_processing/protocollers/http/pipeline/source/common/detail/message_start.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

namespace hp = http_parser;
using namespace std::string_view_literals;

constexpr const char* kFile = "component/traffic_processing/protocollers/http/pipeline/source/common/response_data_session";
// These numbers travel with kFile in CheckFailedException and tell the failed checks apart, since
// they all throw the same type.
constexpr std::int32_t kLineStatusSent = 31;
constexpr std::int32_t kLineBodyRule = 32;
constexpr std::int32_t kLineFieldSent = 37;
constexpr std::int32_t kLineField = 45;
constexpr std::int32_t kLineMissingService = 150;

constexpr std::string_view kContentType = "Content-Type"sv;
constexpr std::string_view kReferer = "Referer"sv;
constexpr std::string_view kExpect = "Expect"sv;
constexpr std::string_view kContinue = "100-continue"sv;
constexpr std::string_view kMultipartReplace = "multipart/x-mixed-replace"sv;
constexpr std::string_view kBoundary = "boundary="sv;
constexpr std::string_view kFieldPrefix = "X-"sv;
// Tried in this order, after the prefix.
constexpr std::string_view kChangeableFields[] = {
    "Set-Cookie"sv, "Content-Security-Policy"sv, "Content-Security-Policy-Report-Only"sv,
    "Alt-Svc"sv,    "cache-control"sv,           "Access-Control-Allow-Headers"sv};

// The size test comes first, so a text shorter than the prefix is a plain mismatch. Letter case is
// ignored: "x-test" starts with "X-".
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && hp::EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// Decides by name alone whether a filter may change a response field. "x-frame-options" passes on
// the prefix and "CACHE-CONTROL" on the list, while "Content-Type" and an empty name match nothing
// and are refused.
bool MayChange(std::string_view name) noexcept {
  if (StartsWithIgnoreCase(name, kFieldPrefix)) return true;
  for (std::string_view field : kChangeableFields) {
    if (hp::EqualsIgnoreCase(name, field)) return true;
  }
  return false;
}

// A server push stream that replaces itself part by part (RFC 2046 section 5.1 style).
bool IsMultipartReplace(std::string_view content_type) noexcept {
  // The type is matched only as a prefix because parameters follow it in the same field. A value
  // without a "boundary=" parameter does not count as a push stream.
  return StartsWithIgnoreCase(content_type, kMultipartReplace) && hp::ContainsIgnoreCase(content_type, kBoundary);
}

// 400, 401, 403, 404 and every server error mark the connection "ConnectionError".
bool IsErrorStatus(std::uint16_t status) noexcept {
  // There is no upper limit on the last test, so 500 and 599 both count, while 402 and 405 do not.
  return status == 400 || status == 401 || status == 403 || status == 404 || status >= 500;
}

}  // namespace

// ----- header access

ResponseHeaderAccess::ResponseHeaderAccess(IMessageSinkMonitor* sink, std::string_view request_method)
    : sink_(sink), request_method_(request_method) {}

// Returning normally means the change is allowed; a refusal is an exception. The two unnamed texts
// play no part in the decision.
void ResponseHeaderAccess::CheckStatusLineChange(std::string_view, std::uint16_t old_code, std::string_view,
                                                 std::uint16_t new_code) {
  if (sink_.SentOrGone()) throw uvo::CheckFailedException(kFile, kLineStatusSent);
  // The framing goes out as the old code had it: a code with another body rule would make the
  // client read a body that never comes, or the body as the next response.
  const std::string_view method = request_method_.view();
  // The body rules are compared, not the codes. For a GET, 200 to 404 keeps a body on both sides
  // and passes, but 200 to 204 loses it and throws. For a HEAD neither code has a body, so both
  // changes pass.
  if (hp::ResponseHasNoBody(method, old_code) != hp::ResponseHasNoBody(method, new_code)) {
    throw uvo::CheckFailedException(kFile, kLineBodyRule);
  }
}

// Once the sink reports the head as sent or gone, even a permitted field is refused. A null name
// is treated as an empty one, which MayChange rejects, so it ends in an exception and not in a
// null dereference.
void ResponseHeaderAccess::CheckFieldChange(const char* name) {
  if (sink_.SentOrGone()) throw uvo::CheckFailedException(kFile, kLineFieldSent);
  if (!MayChange(name ? std::string_view(name) : std::string_view())) throw uvo::CheckFailedException(kFile, kLineField);
}

// ----- start

std::unique_ptr<IDataSession> CreateResponseDataSession(uvo::ITracer* tracer, const DataSessionSettings& settings,
                                                        const ResponseDataSessionServices& services,
                                                        ExchangeContext& exchange,
                                                        std::shared_ptr<hp::IResponseHeader> head,
                                                        std::shared_ptr<hp::ContentCodingState> codings) {
  // These four are dereferenced or handed on below without another test, so this check has to stay
  // ahead of them. Others, such as response_filters, may be null and are handled where they are
  // used.
  if (!services.connection || !services.sink || !services.owner || !head) {
    throw uvo::CheckFailedException(kFile, kLineMissingService);
  }
  traffic_monitor::IConnectionInfoEx& connection = *services.connection;
  uvo::trace::write(tracer, uvo::kTraceInfo, "Response start");
  // A static empty string lets url be a reference in both cases, without copying the native URL.
  static const uvo::types::string_t kNoUrl;
  const uvo::types::string_t& url = exchange.request_url ? exchange.request_url->GetNative() : kNoUrl;
  // The request's URL core may know already what the split finds of its authority.
  std::optional<std::string_view> bare;
  // KnownBareHost can answer true and still leave bare unset. The split is then skipped as already
  // done, and GetUrlHost supplies the host instead.
  if (!exchange.request_url || !exchange.request_url->KnownBareHost(bare)) bare = BareAuthorityHost(url.view());
  const std::string_view host = bare ? *bare : helpers::GetUrlHost(url.data(), url.size());
  const hp::IRequestHeader* request = exchange.request_head.get();
  // The session takes the head over and keeps it.
  const hp::IResponseHeader& response = *head;
  // The snapshot is held until the function returns because filters refers into it, right through
  // to CreateResponseFilters. Without a provider or a list, the empty local list stands in.
  const ResponseFilterListPtr snapshot =
      services.response_filters ? services.response_filters->GetResponseFilterList() : ResponseFilterListPtr();
  const ResponseFilterInfoList none;
  const ResponseFilterInfoList& filters = snapshot ? *snapshot : none;
  std::unique_ptr<ResponseDataSession> session;
  if (exchange.exclusive || !PassSelectsAny(filters, kPassAll)) {
    // No filter will take part: the decoder and the manager would be dropped at once. What
    // making them traces, reports and checks still happens.
    detail::SettleUnfilteredCodings(tracer, services.error_statistics, &connection, 1, *head, codings.get());
    detail::CheckRemoteAddress(connection);
    detail::TraceUnfilteredTransformations(tracer, false, *head, services.transformers);
    session = std::make_unique<ResponseDataSession>(tracer, settings, services, exchange, std::move(head), nullptr,
                                                    nullptr, std::move(codings));
  } else {
    // Whatever reads *head must run before the constructor call that moves head into the session.
    std::unique_ptr<hp::IContentDecoder> decoder =
        detail::CreateMessageDecoder(tracer, services.error_statistics, &connection, 1, *head, settings, codings);
    const std::string_view referer = request ? request->GetField(kReferer) : std::string_view();
    const uvo::types::string_t remote = product_features::GetRemoteAddressText(connection);
    std::unique_ptr<ITransformationManager> transformations = detail::CreateMessageTransformations(
        tracer, settings, services.charset_converters, services.statistics_allocator, services.web_statistics,
        {url.view(), referer, remote.view()}, false, *head, services.transformers);
    session = std::make_unique<ResponseDataSession>(tracer, settings, services, exchange, std::move(head),
                                                    std::move(decoder), std::move(transformations), std::move(codings));
  }
  // head has been moved from in both branches, so the status is read through response. That
  // reference stays valid because the session now keeps the object alive.
  if (IsErrorStatus(response.GetStatusCode())) connection.SetReason(traffic_monitor::kReasonConnectionError);
  // Without a request head the authorization check is skipped and the response goes on to its
  // filters.
  if (request && service_filters::ProcessHttpAuthorizationsResponse(tracer, *request, response, &connection,
                                                                    services.auth_failure_counter)) {
    // Blocked: nothing of the response reaches the client, and the processors close.
    service_filters::AddToAutoExcludes(tracer, services.auto_exclusion, &connection, host);
    exchange.state = kExchangeBlocked;
    // This takes the place of CreateResponseFilters: a new session gets one of the two calls,
    // never both. The caller still receives a session, but one without filters.
    session->BlockUnfiltered();
    return session;
  }
  session->CreateResponseFilters(filters);
  return session;
}

// ----- the session

namespace {
// Enough for a busy connection's burst of streams; about 40 KiB at most per thread.
thread_local helpers::KeptBlocks<sizeof(ResponseDataSession), 64> kept_sessions;
}  // namespace

// The store belongs to the calling thread and so needs no lock. A session deleted on another
// thread gives its block to that thread's store, not to the one it was taken from.
void* ResponseDataSession::operator new(std::size_t size) { return kept_sessions.Take(size); }

void ResponseDataSession::operator delete(void* block, std::size_t size) noexcept { kept_sessions.Give(block, size); }

// services.owner is dereferenced here and head_ is later used untested, so both must be non-null,
// as the factory ensures. The base class is initialised first, which is why made_decoder_ can
// record the address of the decoder it now holds. That address is only compared later, to see
// whether the decoder was replaced.
ResponseDataSession::ResponseDataSession(uvo::ITracer* tracer, const DataSessionSettings& settings,
                                         const ResponseDataSessionServices& services, ExchangeContext& exchange,
                                         std::shared_ptr<hp::IResponseHeader> head,
                                         std::unique_ptr<hp::IContentDecoder> decoder,
                                         std::unique_ptr<ITransformationManager> transformations,
                                         std::shared_ptr<hp::ContentCodingState> codings)
    : DataSession(tracer, MessageDetails{}, settings, {services.connection, services.clock, services.hold_veto, services.sink},
                  exchange, std::move(decoder), std::move(transformations), *services.owner),
      head_(std::move(head)),
      transfer_decoder_(services.transfer_decoder),
      codings_(std::move(codings)),
      made_decoder_(decoder_.get()) {}

// Builds both views over one shared header object. guarded_ doubles as the "already made" mark and
// is assigned last, so if a step throws, the next call builds the views again.
void ResponseDataSession::MakeHeaderViews() {
  if (guarded_) return;
  const uvo::ref_ptr<uvo::ITracer> t(GetTracer());
  const auto header = uvo::ref_ptr<IResponseMessageHeader>::adopt(ResponseMessageHeader::Create(t, head_));
  auto guarded =
      uvo::ref_ptr<IResponseMessageHeader>::adopt(ResponseMessageHeaderWithAccess::CreateReadOnly(t, header.get()));
  // Only the full view receives the access object; the guarded one is created read-only. Without a
  // request head the method is empty, and the body rule is then judged by status code alone.
  access_ = std::make_shared<ResponseHeaderAccess>(
      sink_, exchange_.request_head ? exchange_.request_head->GetMethod() : std::string_view());
  full_ = uvo::ref_ptr<IResponseMessageHeader>::adopt(ResponseMessageHeaderWithAccess::Create(t, header.get(), access_));
  guarded_ = std::move(guarded);
}

// The returned pointer is borrowed: the session keeps the reference, and a caller that wants to
// hold the view longer must add its own.
IResponseMessageHeader* ResponseDataSession::guarded_header() {
  MakeHeaderViews();
  return guarded_.get();
}

IResponseMessageHeader* ResponseDataSession::full_header() {
  MakeHeaderViews();
  return full_.get();
}

// Gives the proxy for kind 0 or 2, made once per kind and then reused. Any other kind gets null,
// as does a call made before CreateResponseFilters has enabled proxies, or on a session left
// unfiltered.
IResponseFilterSession* ResponseDataSession::GetFilterSession(std::uint32_t kind) {
  if (!proxies_enabled_ || (kind != 0 && kind != 2)) return nullptr;
  if (IResponseFilterSession* kept = KeptAccessProxy(kind)) return kept;
  MakeHeaderViews();
  // The proxy receives plain pointers to this session and its views, so it must not use them after
  // the session ends.
  KeepAccessProxy(kind, ResponseSessionAccessProxy::Create(
                            GetTracer(), {connection_.get(), guarded_.get(), full_.get(), this, this}, exchange_, kind));
  return KeptAccessProxy(kind);
}

// Both steps run while the members and the base class still exist. access_ is shared with the full
// view, which may outlive the session, so it is detached explicitly; it is null if no view was
// ever asked for.
ResponseDataSession::~ResponseDataSession() {
  ShutdownHandedOut();
  if (access_) access_->Detach();
}

void ResponseDataSession::CreateResponseFilters(const ResponseFilterInfoList& list) {
  if (exchange_.exclusive) {
    // A request filter took the exchange alone: its response is not filtered either.
    LeaveUnfiltered();
    return;
  }
  // Each kind's proxy, and the header views, are made when a factory first asks for them.
  ClearAccessProxies();
  // Must be set before CreateFilters, or a factory asking for its proxy during that call would get
  // null.
  proxies_enabled_ = 1;
  CreateFilters(list, kPassAll);
  // Has to follow CreateFilters, which may swap the decoder. If decoder_ still has the address
  // recorded at construction the flag is false; after a swap it is true.
  detail::SettleCodingState(codings_.get(), decoder_.get() != made_decoder_);
}

// Passes true outright instead of comparing addresses, since the decoder has just been replaced on
// purpose.
void ResponseDataSession::LeaveUnfiltered() {
  // A corrupt body of a message nobody filters must not end the exchange.
  decoder_ = SharedNullDecoder();
  UseNullTransformations();
  detail::SettleCodingState(codings_.get(), true);
}

void ResponseDataSession::BlockUnfiltered() {
  LeaveUnfiltered();
  blocked_ = 1;
}

// Tries the refusal rules in order and stops at the first that applies, so the veto service is
// asked only when the cheaper tests have passed. Only when none refuses does the base class do the
// holding.
uvo::result_t ResponseDataSession::Hold() {
  const FilterEntry* entry = CurrentEntry();
  const hp::IRequestHeader* request = exchange_.request_head.get();
  // The status steers two rules below. With a body of unknown length, a 200 to a browser may still
  // be held, but a 200 to another client or a 404 to a browser is refused. Without a transfer
  // decoder that rule is skipped.
  const std::uint16_t status = head_->GetStatusCode();
  bool refuse = false;
  if (exchange_.request_incomplete_at_response) {
    // The request is still going out: holding its answer could stall both.
    refuse = true;
  } else if (transfer_decoder_ && !(status < 300 && connection_->IsBrowser()) && !transfer_decoder_->IsLengthKnown()) {
    // A body read until the connection closes can be held only where the client may wait.
    refuse = true;
  } else if (status >= 300 && request && hp::ContainsIgnoreCase(request->GetField(kExpect), kContinue)) {
    // A client that sent this expectation may be keeping its body back until it gets an answer,
    // and a status of 300 or more is that answer.
    refuse = true;
  } else if (request && IsMultipartReplace(request->GetField(kContentType)) &&
             IsMultipartReplace(head_->GetField(kContentType))) {
    // Both sides must be push streams; a multipart response to an ordinary request goes on to the
    // veto check.
    refuse = true;
  } else {
    // The veto is asked at most once per session, and later calls reuse the answer whichever
    // filter makes them. With no veto service or no request head the answer is no.
    if (!hold_veto_known_) {
      hold_veto_known_ = 1;
      hold_veto_answer_ =
          hold_veto_ && request && hold_veto_->IsResponseHoldVetoed(connection_->GetProcess(), *request, *head_);
    }
    refuse = hold_veto_answer_ != 0;
  }
  // A refusal also returns sOk, so the filter cannot tell from the result that nothing was held;
  // only the trace shows it.
  if (refuse) {
    TraceWithLabel(uvo::kTraceInfo, entry, "Reject Hold() by filter ");
    return uvo::sOk;
  }
  return DataSession::Hold();
}

// Acts for the filter being run at the moment, while the overload below names a filter that was
// waiting. Both return sOk whenever the base call returns, so the result says nothing about
// blocking.
uvo::result_t ResponseDataSession::ReplaceMessage(IResponseMessage* message, std::int32_t* blocked,
                                                  IHttpFilter* original_body_sink) {
  ReplaceByCurrentFilter(message, blocked, original_body_sink);
  return uvo::sOk;
}

uvo::result_t ResponseDataSession::ReplaceMessage(const AwaitingFilter& filter, IResponseMessage* message,
                                                  std::int32_t* blocked, IHttpFilter* original_body_sink) {
  ReplaceByAwaitingFilter(filter, message, blocked, original_body_sink);
  return uvo::sOk;
}

// Finds the object linked to the current filter's registration. sOk with a null *out means there
// is none, including when no filter is current, so callers must test the pointer and not the
// result.
uvo::result_t ResponseDataSession::GetLinkedFilterObject(uvo::IObject** out) {
  *out = nullptr;
  const FilterEntry* entry = CurrentEntry();
  if (!entry) return uvo::sOk;
  for (const LinkedFilterObject& linked : exchange_.linked_objects) {
    // The first entry with a matching id decides: the search ends there even if its object is
    // null.
    if (linked.registration_id != entry->registration_id) continue;
    // The caller receives its own reference and has to release it.
    if (linked.object) *out = uvo::add_ref(linked.object.get());
    break;
  }
  return uvo::sOk;
}

}  // namespace traffic_processing::protocollers::http::pipeline
