#pragma once
// The session objects that filters get: one per data session and filter kind. A proxy checks
// the filter's kind before each verdict (a refusal answers eAccessDenied and calls nothing),
// answers the getters from the exchange and the connection, and forwards everything else to
// the data session, which applies it to the filter whose call is in progress. Meant for the
// connection's data thread, inside filter calls; it takes no lock. The data session clears its
// proxies when it ends: a filter that kept one then gets eInvalidState (and null outputs) from
// every operation, never a dangling session.
#include <cstdint>

#include "component/traffic_processing/protocollers/http/message.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/exchange_context.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/filter_session.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/internal_session_controller.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/session_controller.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline {

// What a request proxy reaches; none of it is referenced.
struct RequestSessionAccessTargets {
  traffic_monitor::IConnectionInfoEx* connection = nullptr;
  IInternalRequestSessionController* controller = nullptr;
  IInternalSessionDataModifier* modifier = nullptr;  // not used on the request side
};

struct ResponseSessionAccessTargets {
  traffic_monitor::IConnectionInfoEx* connection = nullptr;
  IResponseMessageHeader* guarded_response_header = nullptr;  // refuses every change
  IResponseMessageHeader* full_response_header = nullptr;     // changes checked
  IInternalResponseSessionController* controller = nullptr;
  IInternalSessionDataModifier* modifier = nullptr;
};

class RequestSessionAccessProxy
    : public uvo::object::Ifaces<IRequestFilterSession, IRequestSessionController, IRequestSessionExclusiveController,
                                 IRequestSessionControllerPing>,
      public uvo::TracerProvider {
 public:
  using Object = uvo::detail::ObjectImpl<RequestSessionAccessProxy>;

  // A new proxy with one reference, counted among the module's live objects; throws
  // std::bad_alloc. Takes a reference to the tracer.
  static uvo::ref_ptr<Object> Create(uvo::ITracer* tracer, const RequestSessionAccessTargets& targets,
                                     const ExchangeContext& exchange, std::uint32_t kind);
  // The data session ends: the proxy lets go of everything it reached.
  void Clear() noexcept;
  std::uint32_t kind() const noexcept { return kind_; }

  // IRequestFilterSession
  uvo::result_t GetConnectionInfo(traffic_monitor::IConnectionInfo** out) noexcept override;
  uvo::result_t GetController(IRequestSessionController** out) noexcept override;
  // Kind 2: the access-checked view; kinds 0 and 1: the read-only one.
  uvo::result_t GetRequestHeader(IRequestMessageHeader** out) noexcept override;
  uvo::result_t GetUrl(IUrl** out) noexcept override;
  uvo::result_t GetFlags(std::uint32_t* out) noexcept override;
  uvo::result_t PassToLinkedResponseFilter(uvo::IObject* object) noexcept override;
  uvo::result_t Reserved7() noexcept override { return uvo::eNotImplemented; }
  uvo::result_t Reserved8() noexcept override { return uvo::eNotImplemented; }
  // IRequestSessionController
  uvo::result_t Block(std::int32_t* partial) noexcept override;
  uvo::result_t Detach() noexcept override;
  uvo::result_t Hold() noexcept override;
  uvo::result_t ReplaceMessage(IRequestMessage* message, std::int32_t* blocked,
                               IHttpFilter* original_body_sink) noexcept override;
  uvo::result_t ResponseWith(IResponseMessage* response) noexcept override;
  uvo::result_t ForceAwait(IAsyncRequestSessionController** out) noexcept override;
  // IRequestSessionExclusiveController
  uvo::result_t HoldForExlusiveProcessing() noexcept override;
  uvo::result_t ResponseAsync(IAsyncResponseCompletion* completion, IAsyncResponseSender** out) noexcept override;
  // IRequestSessionControllerPing
  uvo::result_t KeepAlive() noexcept override;

 protected:
  RequestSessionAccessProxy(uvo::ITracer* tracer, const RequestSessionAccessTargets& targets,
                            const ExchangeContext& exchange, std::uint32_t kind) noexcept;
  ~RequestSessionAccessProxy() = default;

 private:
  traffic_monitor::IConnectionInfoEx* connection_;
  IInternalRequestSessionController* controller_;  // null once cleared
  const ExchangeContext* exchange_;
  const std::uint32_t kind_;
};

class ResponseSessionAccessProxy
    : public uvo::object::Ifaces<IResponseFilterSession, IResponseSessionController, IResponseSessionDataInjector>,
      public uvo::TracerProvider {
 public:
  using Object = uvo::detail::ObjectImpl<ResponseSessionAccessProxy>;

  static uvo::ref_ptr<Object> Create(uvo::ITracer* tracer, const ResponseSessionAccessTargets& targets,
                                     const ExchangeContext& exchange, std::uint32_t kind);
  void Clear() noexcept;
  std::uint32_t kind() const noexcept { return kind_; }

  // IResponseFilterSession
  uvo::result_t GetConnectionInfo(traffic_monitor::IConnectionInfo** out) noexcept override;
  uvo::result_t GetController(IResponseSessionController** out) noexcept override;
  // Kind 2: the access-checked view; other kinds: the read-only one.
  uvo::result_t GetResponseHeader(IResponseMessageHeader** out) noexcept override;
  // The request's read-only view, for every kind.
  uvo::result_t GetRequestHeader(IRequestMessageHeader** out) noexcept override;
  uvo::result_t GetUrl(IUrl** out) noexcept override;
  uvo::result_t GetFlags(std::uint32_t* out) noexcept override;
  uvo::result_t GetLinkedFilterObject(uvo::IObject** out) noexcept override;
  uvo::result_t SetProcessingNotificationsCallback(IProcessingNotificationsCallback* callback) noexcept override;
  uvo::result_t Reserved9() noexcept override { return uvo::eNotImplemented; }
  // IResponseSessionController
  uvo::result_t Block(std::int32_t* partial) noexcept override;
  uvo::result_t Detach() noexcept override;
  uvo::result_t Hold() noexcept override;
  uvo::result_t ReplaceMessage(IResponseMessage* message, std::int32_t* blocked,
                               IHttpFilter* original_body_sink) noexcept override;
  uvo::result_t ForceAwait(IAsyncResponseSessionController** out) noexcept override;
  // IResponseSessionDataInjector
  uvo::result_t InjectData(std::uint64_t offset, const std::uint8_t* begin, const std::uint8_t* end) noexcept override;
  uvo::result_t CutData(std::uint64_t offset, std::uint64_t length) noexcept override;

 protected:
  ResponseSessionAccessProxy(uvo::ITracer* tracer, const ResponseSessionAccessTargets& targets,
                             const ExchangeContext& exchange, std::uint32_t kind) noexcept;
  ~ResponseSessionAccessProxy() = default;

 private:
  traffic_monitor::IConnectionInfoEx* connection_;
  IResponseMessageHeader* guarded_response_header_;
  IResponseMessageHeader* full_response_header_;
  IInternalResponseSessionController* controller_;  // null once cleared
  IInternalSessionDataModifier* modifier_;
  const ExchangeContext* exchange_;
  const std::uint32_t kind_;
};

}  // namespace traffic_processing::protocollers::http::pipeline
