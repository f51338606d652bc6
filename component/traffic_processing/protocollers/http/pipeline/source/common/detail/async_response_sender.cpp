/*
 * Passes a response on to the internal sender at a later moment, possibly from another thread, and
 * at most once per arming. Send and Shutdown both take the connection's lock, so they exclude each
 * other, and they read or change armed_ and internal_ only while holding it. Both are noexcept: an
 * exception is traced and comes back as a result code.
 */
#include "component/traffic_processing/protocollers/http/pipeline/common/async_response_sender.h"

#include "component/traffic_processing/protocollers/http/pipeline/common/connection_lock.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::pipeline::detail {
namespace {

constexpr const char* kFile =
    "component/traffic_processing/protocollers/http/pipeline/source/common/detail/async_response_sender";
constexpr std::int32_t kLineLock = 13;

}  // namespace

AsyncResponseSender::AsyncResponseSender(uvo::ITracer* tracer, traffic_monitor::IConnectionInfoEx& connection,
                                         IAsyncResponseSenderInternal* internal) noexcept
    : uvo::TracerProvider(tracer), connection_(&connection), internal_(internal) {}

uvo::ref_ptr<IAsyncResponseSender> AsyncResponseSender::Create(uvo::ITracer* tracer,
                                                               traffic_monitor::IConnectionInfoEx& connection,
                                                               IAsyncResponseSenderInternal* internal) {
  using Object = uvo::detail::ObjectImpl<AsyncResponseSender>;
  return uvo::ref_ptr<IAsyncResponseSender>::adopt(Object::Create(tracer, connection, internal));
}

uvo::result_t AsyncResponseSender::Send(IResponseMessage* response) noexcept {
  try {
    ConnectionLock lock(*connection_, kFile, kLineLock);
    if (armed_) {
      // Cleared before the call, so the one chance is spent even when internal_->Send throws.
      armed_ = 0;
      uvo::trace::write(GetTracer(), uvo::kTraceInfo, "AsyncResponseSend");
      if (internal_) internal_->Send(response);
    }
    // Also returned when nothing was sent, because the sender was not armed or was shut down: the
    // caller cannot tell these cases apart.
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "Send");
  }
}

uvo::result_t AsyncResponseSender::Shutdown() noexcept {
  try {
    // Waits for a Send in progress on another thread, which may still reach the internal sender.
    ConnectionLock lock(*connection_, kFile, kLineLock);
    armed_ = 0;
    internal_ = nullptr;
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "Shutdown");
  }
}

}  // namespace traffic_processing::protocollers::http::pipeline::detail
