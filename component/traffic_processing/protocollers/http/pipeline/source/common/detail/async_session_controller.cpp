/*
 * Carries out a filter's late decision about a message: under the connection's lock, the decision
 * goes to the session, and then the message is resumed for that filter. Block, Detach,
 * ReplaceMessage and, for requests, ResponseWith share ActAndResume for this, while Resume does
 * the second step alone. After Shutdown has raised shut_down_ under the same lock, these calls
 * return eInvalidState and leave the session alone. Exceptions become result codes.
 */
#include "component/traffic_processing/protocollers/http/pipeline/common/async_session_controller.h"

#include <utility>

#include "component/traffic_processing/protocollers/http/pipeline/common/connection_lock.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

constexpr const char* kFile =
    "component/traffic_processing/protocollers/http/pipeline/source/common/detail/async_session_controller";
constexpr std::int32_t kLineLock = 20;

}  // namespace

template <class I, class S, class M>
AsyncSessionControllerBase<I, S, M>::AsyncSessionControllerBase(S& session, uvo::ITracer* tracer,
                                                                traffic_monitor::IConnectionInfoEx& connection,
                                                                const AwaitingFilter& filter) noexcept
    : uvo::TracerProvider(tracer), filter_(filter), connection_(&connection), session_(&session) {}

// Resumes after `act` whether it returned success, returned an error code or threw, so a failed
// decision does not leave the message waiting.
template <class I, class S, class M>
template <class Act>
uvo::result_t AsyncSessionControllerBase<I, S, M>::ActAndResume(const char* name, Act&& act) noexcept {
  try {
    ConnectionLock lock(*connection_, kFile, kLineLock);
    // Tested under the lock, so that Shutdown cannot come between this test and the use of the
    // session.
    if (shut_down_) return uvo::eInvalidState;
    uvo::result_t result;
    try {
      result = act();
    } catch (...) {
      // The decision failed; the message still goes on. Resume may end the message: nothing
      // touches the session after it.
      session_->Resume(filter_);
      // Still inside the handler, so this reports act's exception. If the Resume above throws, the
      // outer handler reports that exception instead, under `name`.
      return uvo::trace_exception_and_get_result(GetTracer(), "ResumeWith");
    }
    session_->Resume(filter_);
    // The caller gets act's result; what Resume returned is dropped.
    return result;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), name);
  }
}

template <class I, class S, class M>
uvo::result_t AsyncSessionControllerBase<I, S, M>::Block(std::int32_t* partial) noexcept {
  // Capturing by reference is fine here because ActAndResume runs the lambda before it returns;
  // the other decisions rely on this too.
  return ActAndResume("Block", [&] { return session_->Block(filter_, partial); });
}

template <class I, class S, class M>
uvo::result_t AsyncSessionControllerBase<I, S, M>::Detach() noexcept {
  return ActAndResume("Detach", [&] { return session_->Detach(filter_); });
}

template <class I, class S, class M>
uvo::result_t AsyncSessionControllerBase<I, S, M>::ReplaceMessage(M* message, std::int32_t* blocked,
                                                                  IHttpFilter* original_body_sink) noexcept {
  return ActAndResume("ReplaceMessage",
                      [&] { return session_->ReplaceMessage(filter_, message, blocked, original_body_sink); });
}

template <class I, class S, class M>
uvo::result_t AsyncSessionControllerBase<I, S, M>::Resume() noexcept {
  try {
    ConnectionLock lock(*connection_, kFile, kLineLock);
    if (shut_down_) return uvo::eInvalidState;
    // With no decision before it, the session's own result for Resume reaches the caller here.
    return session_->Resume(filter_);
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "Resume");
  }
}

template <class I, class S, class M>
uvo::result_t AsyncSessionControllerBase<I, S, M>::Shutdown() noexcept {
  try {
    // Waits for a call in progress on another thread, which may still use the session.
    ConnectionLock lock(*connection_, kFile, kLineLock);
    // session_ keeps its value, so only this flag keeps later calls away from it: a new method
    // must test it under the lock before using the session.
    shut_down_ = 1;
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "Shutdown");
  }
}

uvo::result_t AsyncRequestSessionController::ResponseWith(IResponseMessage* response) noexcept {
  return ActAndResume("ResponseWith", [&] { return session_->ResponseWith(filter_, response); });
}

uvo::ref_ptr<IAsyncRequestSessionController> AsyncRequestSessionController::Create(
    IInternalAsyncRequestSessionController& session, uvo::ITracer* tracer,
    traffic_monitor::IConnectionInfoEx& connection, const AwaitingFilter& filter) {
  using Object = uvo::detail::ObjectImpl<AsyncRequestSessionController>;
  return uvo::ref_ptr<IAsyncRequestSessionController>::adopt(Object::Create(session, tracer, connection, filter));
}

uvo::ref_ptr<IAsyncResponseSessionController> AsyncResponseSessionController::Create(
    IInternalAsyncResponseSessionController& session, uvo::ITracer* tracer,
    traffic_monitor::IConnectionInfoEx& connection, const AwaitingFilter& filter) {
  using Object = uvo::detail::ObjectImpl<AsyncResponseSessionController>;
  return uvo::ref_ptr<IAsyncResponseSessionController>::adopt(Object::Create(session, tracer, connection, filter));
}

// The template's members are defined in this source file, so these instantiations provide the code
// that other translation units link to. A further combination of arguments needs its own line
// here.
template class AsyncSessionControllerBase<IAsyncRequestSessionController, IInternalAsyncRequestSessionController,
                                          IRequestMessage>;
template class AsyncSessionControllerBase<IAsyncResponseSessionController, IInternalAsyncResponseSessionController,
                                          IResponseMessage>;

}  // namespace traffic_processing::protocollers::http::pipeline
