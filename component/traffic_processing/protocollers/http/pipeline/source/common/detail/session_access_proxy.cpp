/*
 * Stands between a filter and its request or response session, letting through only what the
 * filter's kind permits and only while the session is alive. Getters answer through the small Out
 * helpers, which query the wanted interface, and operations go through Forward, which checks,
 * calls the session and turns exceptions into result codes. A proxy holds plain pointers to the
 * session's objects and to the exchange, so Clear must run before any of these goes away. A null
 * controller_ marks an ended session, except for the two body edits, which test modifier_.
 */
#include "component/traffic_processing/protocollers/http/pipeline/common/session_access_proxy.h"

#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

// Kinds that may give a verdict: 0 observes, 1 may also stop or hold, 2 may do everything.
constexpr bool MayStop(std::uint32_t kind) noexcept { return kind != 0; }
// Also the gate for ForceAwait and ResponseAsync, so kind 1 can stop or hold a message but neither
// swap it nor take over its answer for later.
constexpr bool MayReplace(std::uint32_t kind) noexcept { return kind == 2; }

// For operations that pass `out` on to the session: clearing it before Forward decides means a
// refused call leaves no stale pointer behind. A null `out` is accepted here and left for the
// session to judge.
template <class I>
void Null(I** out) noexcept {
  if (out) *out = nullptr;
}

// The object's interface I into `out`. A failed query answers its code and a missing object
// eNotFound, both with a null `out`: a getter never reports success without an interface.
template <class I>
uvo::result_t QueryOut(uvo::IObject* object, I** out) noexcept {
  *out = nullptr;
  if (!object) return uvo::eNotFound;
  void* p = nullptr;
  const uvo::result_t result = object->QueryInterface(I::iid, &p);
  if (uvo::failed(result)) return result;
  if (!p) return uvo::eNoInterface;
  *out = static_cast<I*>(p);
  // The reference taken by the query passes to the caller, and the query's own success code is
  // kept.
  return result;
}

// One verdict operation: eInvalidState once the session ended, eAccessDenied for a kind that
// may not use it (nothing is called), else the session's answer; an exception is traced with
// the operation's name and answered as its code.
template <class Call>
uvo::result_t Forward(uvo::ITracer* tracer, const void* target, bool allowed, const char* name, Call&& call) noexcept {
  // Tested before the kind, so an ended session answers alike for all kinds: Block from kind 0
  // gives eAccessDenied while the session lives and eInvalidState after Clear. The callables
  // dereference the target, so this test must also come before call().
  if (!target) return uvo::eInvalidState;
  if (!allowed) return uvo::eAccessDenied;
  try {
    return call();
  } catch (...) {
    // Forward is noexcept, so an exception let past this point would terminate the process.
    return uvo::trace_exception_and_get_result(tracer, name);
  }
}

// The getters both sides share.
uvo::result_t ConnectionOut(const void* target, traffic_monitor::IConnectionInfoEx* connection,
                            traffic_monitor::IConnectionInfo** out) noexcept {
  // `target` is only compared with null, as a sign that the session lives; the object queried is
  // `connection`, and a null one gives eNotFound.
  if (!target) {
    *out = nullptr;
    return uvo::eInvalidState;
  }
  return QueryOut(connection, out);
}

uvo::result_t UrlOut(const void* target, const ExchangeContext* exchange, IUrl** out) noexcept {
  if (!target) {
    *out = nullptr;
    return uvo::eInvalidState;
  }
  // Read from the exchange on each call, so once a replaced request has rebuilt the exchange, the
  // filter gets the new URL.
  return QueryOut(exchange->filter_url.get(), out);
}

uvo::result_t FlagsOut(const void* target, const ExchangeContext* exchange, std::uint32_t* out) noexcept {
  // Zero is also a possible value of a live exchange's flags, so a caller must tell an ended
  // session by the result code.
  if (!target) {
    *out = 0;
    return uvo::eInvalidState;
  }
  *out = exchange->flags;
  return uvo::sOk;
}

// The caller evaluates `header` before `target` is tested here, so one that reads it out of the
// exchange must check for an ended session itself.
template <class I>
uvo::result_t HeaderOut(const void* target, I* header, I** out) noexcept {
  if (!target) {
    *out = nullptr;
    return uvo::eInvalidState;
  }
  return QueryOut(header, out);
}

}  // namespace

// ----- request

RequestSessionAccessProxy::RequestSessionAccessProxy(uvo::ITracer* tracer, const RequestSessionAccessTargets& targets,
                                                     const ExchangeContext& exchange, std::uint32_t kind) noexcept
    : uvo::TracerProvider(tracer),
      connection_(targets.connection),
      controller_(targets.controller),
      exchange_(&exchange),
      kind_(kind) {}

uvo::ref_ptr<RequestSessionAccessProxy::Object> RequestSessionAccessProxy::Create(
    uvo::ITracer* tracer, const RequestSessionAccessTargets& targets, const ExchangeContext& exchange,
    std::uint32_t kind) {
  // The filter may use its proxy from any thread: the request's views are made here.
  MakeRequestViews(exchange);
  return uvo::ref_ptr<Object>::adopt(Object::Create(tracer, targets, exchange, kind));
}

// A filter may keep its reference to the proxy beyond this point; its later calls find null
// pointers and are refused. kind_ can stay, since Forward looks at the target first.
void RequestSessionAccessProxy::Clear() noexcept {
  connection_ = nullptr;
  controller_ = nullptr;
  exchange_ = nullptr;
}

uvo::result_t RequestSessionAccessProxy::GetConnectionInfo(traffic_monitor::IConnectionInfo** out) noexcept {
  return ConnectionOut(controller_, connection_, out);
}

uvo::result_t RequestSessionAccessProxy::GetController(IRequestSessionController** out) noexcept {
  if (!controller_) {
    *out = nullptr;
    return uvo::eInvalidState;
  }
  // Hands out the proxy itself, not the session's controller, so verdicts given through the result
  // still pass the kind checks in Forward.
  return QueryOut(static_cast<IRequestFilterSession*>(this), out);
}

uvo::result_t RequestSessionAccessProxy::GetRequestHeader(IRequestMessageHeader** out) noexcept {
  // exchange_ is null after Clear, and the argument below would dereference it before HeaderOut
  // could test anything. The template argument is spelled out because a bare nullptr gives no type
  // to deduce.
  if (!controller_) return HeaderOut<IRequestMessageHeader>(nullptr, nullptr, out);
  // Kind 2 gets the view whose changes run through the RequestHeaderAccess checks, the other kinds
  // the read-only one.
  return HeaderOut(controller_,
                   kind_ == 2 ? exchange_->request_header_with_access.get() : exchange_->guarded_request_header.get(), out);
}

uvo::result_t RequestSessionAccessProxy::GetUrl(IUrl** out) noexcept { return UrlOut(controller_, exchange_, out); }

uvo::result_t RequestSessionAccessProxy::GetFlags(std::uint32_t* out) noexcept {
  return FlagsOut(controller_, exchange_, out);
}

uvo::result_t RequestSessionAccessProxy::PassToLinkedResponseFilter(uvo::IObject* object) noexcept {
  // Open to every kind, because the session only stores the object in the exchange for the
  // response side. It is filed under the current filter entry, and without one the answer is
  // eInvalidState.
  return Forward(GetTracer(), controller_, true, "PassToLinkedResponseFilter",
                 [&] { return controller_->PassToLinkedResponseFilter(object); });
}

uvo::result_t RequestSessionAccessProxy::Block(std::int32_t* partial) noexcept {
  // A refused call does not write `partial`, so the caller must look at the result first.
  return Forward(GetTracer(), controller_, MayStop(kind_), "Block", [&] { return controller_->Block(partial); });
}

uvo::result_t RequestSessionAccessProxy::Detach() noexcept {
  return Forward(GetTracer(), controller_, true, "Detach", [&] { return controller_->Detach(); });
}

// Success does not prove that the request is held: the session also answers sOk when it rejects
// the hold, as for a client waiting for 100 Continue or on a veto.
uvo::result_t RequestSessionAccessProxy::Hold() noexcept {
  return Forward(GetTracer(), controller_, MayStop(kind_), "Hold", [&] { return controller_->Hold(); });
}

// When the replacement takes effect, the session rebuilds the exchange's head, URL and views, so a
// header fetched earlier still describes the old message and has to be asked for again.
uvo::result_t RequestSessionAccessProxy::ReplaceMessage(IRequestMessage* message, std::int32_t* blocked,
                                                        IHttpFilter* original_body_sink) noexcept {
  return Forward(GetTracer(), controller_, MayReplace(kind_), "ReplaceMessage",
                 [&] { return controller_->ReplaceMessage(message, blocked, original_body_sink); });
}

// The right to stop is enough, as the answer ends the request instead of changing it. If the
// server's response has already started, the session merely blocks the request and still answers
// sOk.
uvo::result_t RequestSessionAccessProxy::ResponseWith(IResponseMessage* response) noexcept {
  return Forward(GetTracer(), controller_, MayStop(kind_), "ResponseWith",
                 [&] { return controller_->ResponseWith(response); });
}

uvo::result_t RequestSessionAccessProxy::ForceAwait(IAsyncRequestSessionController** out) noexcept {
  Null(out);
  return Forward(GetTracer(), controller_, MayReplace(kind_), "ForceAwait", [&] { return controller_->ForceAwait(out); });
}

// The session throws if it is already awaiting or held; the filter sees that as an error code from
// Forward.
uvo::result_t RequestSessionAccessProxy::HoldForExlusiveProcessing() noexcept {
  // Any kind may take the message alone: it only holds, and the hold is bounded.
  return Forward(GetTracer(), controller_, true, "HoldForExlusiveProcessing",
                 [&] { return controller_->HoldForExlusiveProcessing(); });
}

uvo::result_t RequestSessionAccessProxy::ResponseAsync(IAsyncResponseCompletion* completion,
                                                       IAsyncResponseSender** out) noexcept {
  // The session clears `out` as well, but a call refused for its kind never gets that far.
  Null(out);
  return Forward(GetTracer(), controller_, MayReplace(kind_), "ResponseAsync",
                 [&] { return controller_->ResponseAsync(completion, out); });
}

// Answers eNotImplemented where the session has no ping service; a send that throws comes back as
// its code.
uvo::result_t RequestSessionAccessProxy::KeepAlive() noexcept {
  return Forward(GetTracer(), controller_, true, "KeepAlive", [&] { return controller_->KeepAlive(); });
}

// ----- response

ResponseSessionAccessProxy::ResponseSessionAccessProxy(uvo::ITracer* tracer,
                                                       const ResponseSessionAccessTargets& targets,
                                                       const ExchangeContext& exchange, std::uint32_t kind) noexcept
    : uvo::TracerProvider(tracer),
      connection_(targets.connection),
      guarded_response_header_(targets.guarded_response_header),
      full_response_header_(targets.full_response_header),
      controller_(targets.controller),
      modifier_(targets.modifier),
      exchange_(&exchange),
      kind_(kind) {}

uvo::ref_ptr<ResponseSessionAccessProxy::Object> ResponseSessionAccessProxy::Create(
    uvo::ITracer* tracer, const ResponseSessionAccessTargets& targets, const ExchangeContext& exchange,
    std::uint32_t kind) {
  // The filter may use its proxy from any thread: the request's views are made here.
  MakeRequestViews(exchange);
  return uvo::ref_ptr<Object>::adopt(Object::Create(tracer, targets, exchange, kind));
}

// modifier_ must go together with controller_: InjectData and CutData test nothing else and would
// otherwise still reach the ended session.
void ResponseSessionAccessProxy::Clear() noexcept {
  connection_ = nullptr;
  guarded_response_header_ = nullptr;
  full_response_header_ = nullptr;
  controller_ = nullptr;
  modifier_ = nullptr;
  exchange_ = nullptr;
}

uvo::result_t ResponseSessionAccessProxy::GetConnectionInfo(traffic_monitor::IConnectionInfo** out) noexcept {
  return ConnectionOut(controller_, connection_, out);
}

uvo::result_t ResponseSessionAccessProxy::GetController(IResponseSessionController** out) noexcept {
  if (!controller_) {
    *out = nullptr;
    return uvo::eInvalidState;
  }
  // As on the request side, the filter receives this proxy and not the session behind it.
  return QueryOut(static_cast<IResponseFilterSession*>(this), out);
}

uvo::result_t ResponseSessionAccessProxy::GetResponseHeader(IResponseMessageHeader** out) noexcept {
  // Needs no early return, unlike the request header: both pointers are members that are simply
  // null after Clear, and HeaderOut makes the check.
  return HeaderOut(controller_, kind_ == 2 ? full_response_header_ : guarded_response_header_, out);
}

// Gives the guarded view to kind 2 as well, so from the response side no filter gets the request
// header with access.
uvo::result_t ResponseSessionAccessProxy::GetRequestHeader(IRequestMessageHeader** out) noexcept {
  if (!controller_) return HeaderOut<IRequestMessageHeader>(nullptr, nullptr, out);
  return HeaderOut(controller_, exchange_->guarded_request_header.get(), out);
}

uvo::result_t ResponseSessionAccessProxy::GetUrl(IUrl** out) noexcept { return UrlOut(controller_, exchange_, out); }

uvo::result_t ResponseSessionAccessProxy::GetFlags(std::uint32_t* out) noexcept {
  return FlagsOut(controller_, exchange_, out);
}

uvo::result_t ResponseSessionAccessProxy::GetLinkedFilterObject(uvo::IObject** out) noexcept {
  *out = nullptr;
  const uvo::result_t result = Forward(GetTracer(), controller_, true, "GetLinkedFilterObject",
                                       [&] { return controller_->GetLinkedFilterObject(out); });
  // The controller may have filled `out` before it failed. The reference is released here, so a
  // failed call never leaves the caller an object to release.
  if (uvo::failed(result)) {
    if (*out) {
      (*out)->Release();
      *out = nullptr;
    }
    return result;
  }
  // A success without an object becomes eNotFound, so sOk guarantees a non-null result; other
  // success codes are folded into sOk.
  return *out ? uvo::sOk : uvo::eNotFound;
}

uvo::result_t ResponseSessionAccessProxy::SetProcessingNotificationsCallback(
    IProcessingNotificationsCallback* callback) noexcept {
  return Forward(GetTracer(), controller_, true, "SetProcessingNotificationsCallback",
                 [&] { return controller_->SetProcessingNotificationsCallback(callback); });
}

uvo::result_t ResponseSessionAccessProxy::Block(std::int32_t* partial) noexcept {
  return Forward(GetTracer(), controller_, MayStop(kind_), "Block", [&] { return controller_->Block(partial); });
}

uvo::result_t ResponseSessionAccessProxy::Detach() noexcept {
  return Forward(GetTracer(), controller_, true, "Detach", [&] { return controller_->Detach(); });
}

uvo::result_t ResponseSessionAccessProxy::Hold() noexcept {
  return Forward(GetTracer(), controller_, MayStop(kind_), "Hold", [&] { return controller_->Hold(); });
}

uvo::result_t ResponseSessionAccessProxy::ReplaceMessage(IResponseMessage* message, std::int32_t* blocked,
                                                         IHttpFilter* original_body_sink) noexcept {
  return Forward(GetTracer(), controller_, MayReplace(kind_), "ReplaceMessage",
                 [&] { return controller_->ReplaceMessage(message, blocked, original_body_sink); });
}

uvo::result_t ResponseSessionAccessProxy::ForceAwait(IAsyncResponseSessionController** out) noexcept {
  Null(out);
  return Forward(GetTracer(), controller_, MayReplace(kind_), "ForceAwait", [&] { return controller_->ForceAwait(out); });
}

// The kind is not consulted here or in CutData: what decides is whether the proxy was given a
// modifier. With a null one both answer eInvalidState, even while the controller is still set.
uvo::result_t ResponseSessionAccessProxy::InjectData(std::uint64_t offset, const std::uint8_t* begin,
                                                     const std::uint8_t* end) noexcept {
  return Forward(GetTracer(), modifier_, true, "InjectData", [&] { return modifier_->InjectData(offset, begin, end); });
}

uvo::result_t ResponseSessionAccessProxy::CutData(std::uint64_t offset, std::uint64_t length) noexcept {
  return Forward(GetTracer(), modifier_, true, "CutData", [&] { return modifier_->CutData(offset, length); });
}

}  // namespace traffic_processing::protocollers::http::pipeline
