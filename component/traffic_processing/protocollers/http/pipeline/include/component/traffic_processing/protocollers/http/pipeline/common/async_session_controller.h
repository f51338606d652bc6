#pragma once
// The controllers handed to awaiting filters (ForceAwait), one per await. A filter may call
// them from any thread: every operation holds the connection's mutex for its whole duration,
// so it is serialised with the connection's traffic, and acts through the data session for
// the controller's own filter. The data session shuts a controller down when it forgets it;
// from then on every operation answers eInvalidState and reaches nothing.
#include <cstdint>

#include "component/traffic_processing/protocollers/http/message.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/internal_session_controller.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/session_controller.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline {

// What the two sides' controllers share: I is the filter-facing interface, S the data
// session's internal one, M the side's message type.
template <class I, class S, class M>
class AsyncSessionControllerBase : public uvo::object::Ifaces<I, uvo::IShutdown>, public uvo::TracerProvider {
 public:
  uvo::result_t Block(std::int32_t* partial) noexcept override;
  uvo::result_t Detach() noexcept override;
  uvo::result_t Resume() noexcept override;
  uvo::result_t ReplaceMessage(M* message, std::int32_t* blocked, IHttpFilter* original_body_sink) noexcept override;
  uvo::result_t Shutdown() noexcept override;

 protected:
  // Takes a reference to the tracer and to the connection; `session` must stay alive until
  // the controller is shut down.
  AsyncSessionControllerBase(S& session, uvo::ITracer* tracer, traffic_monitor::IConnectionInfoEx& connection,
                             const AwaitingFilter& filter) noexcept;
  ~AsyncSessionControllerBase() = default;

  // Under the mutex, unless shut down: act(), then the session's Resume for this filter, so
  // that a failing verdict never leaves the message suspended. `name` is the trace context of
  // a failure outside act().
  template <class Act>
  uvo::result_t ActAndResume(const char* name, Act&& act) noexcept;

  std::uint8_t shut_down_ = 0;  // read and written under the connection's mutex only
  const AwaitingFilter filter_;
  uvo::ref_ptr<traffic_monitor::IConnectionInfoEx> connection_;
  S* session_;
};

class AsyncRequestSessionController
    : public AsyncSessionControllerBase<IAsyncRequestSessionController, IInternalAsyncRequestSessionController,
                                        IRequestMessage> {
 public:
  // A new controller with one reference; throws std::bad_alloc.
  static uvo::ref_ptr<IAsyncRequestSessionController> Create(IInternalAsyncRequestSessionController& session,
                                                              uvo::ITracer* tracer,
                                                              traffic_monitor::IConnectionInfoEx& connection,
                                                              const AwaitingFilter& filter);

  uvo::result_t ResponseWith(IResponseMessage* response) noexcept override;

 protected:
  using AsyncSessionControllerBase::AsyncSessionControllerBase;
  ~AsyncRequestSessionController() = default;
};

class AsyncResponseSessionController
    : public AsyncSessionControllerBase<IAsyncResponseSessionController, IInternalAsyncResponseSessionController,
                                        IResponseMessage> {
 public:
  static uvo::ref_ptr<IAsyncResponseSessionController> Create(IInternalAsyncResponseSessionController& session,
                                                               uvo::ITracer* tracer,
                                                               traffic_monitor::IConnectionInfoEx& connection,
                                                               const AwaitingFilter& filter);

 protected:
  using AsyncSessionControllerBase::AsyncSessionControllerBase;
  ~AsyncResponseSessionController() = default;
};

}  // namespace traffic_processing::protocollers::http::pipeline
