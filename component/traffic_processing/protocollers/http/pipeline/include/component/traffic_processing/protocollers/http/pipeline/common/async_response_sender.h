#pragma once
// The sender handed to a filter that answers a request later (ResponseAsync). A filter may call
// it from any thread; it delivers the first response it is given to the processor's internal
// sender, under the connection's mutex, and nothing after that or after it was shut down.
#include <cstdint>

#include "component/traffic_processing/protocollers/http/message.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/session_controller.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline {

// The processor's side of an asynchronous response (HTTP/1 and HTTP/2 each have one). Called
// under the connection's mutex.
struct IAsyncResponseSenderInternal : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x3B431A77;
  virtual void Send(IResponseMessage* response) noexcept = 0;  // 3

 protected:
  ~IAsyncResponseSenderInternal() = default;
};

namespace detail {

class AsyncResponseSender : public uvo::object::Ifaces<IAsyncResponseSender, uvo::IShutdown>,
                            public uvo::TracerProvider {
 public:
  // A new armed sender with one reference; throws std::bad_alloc. It takes references to the
  // tracer and the connection, none to `internal`: whoever owns that shuts the sender down
  // before it goes, after which the sender never reaches it.
  static uvo::ref_ptr<IAsyncResponseSender> Create(uvo::ITracer* tracer, traffic_monitor::IConnectionInfoEx& connection,
                                                   IAsyncResponseSenderInternal* internal);

  // Delivers the first response only; answers 0 also when it delivers nothing.
  uvo::result_t Send(IResponseMessage* response) noexcept override;
  uvo::result_t Shutdown() noexcept override;

 protected:
  AsyncResponseSender(uvo::ITracer* tracer, traffic_monitor::IConnectionInfoEx& connection,
                      IAsyncResponseSenderInternal* internal) noexcept;
  ~AsyncResponseSender() = default;

 private:
  std::uint8_t armed_ = 1;  // read and written under the connection's mutex only
  uvo::ref_ptr<traffic_monitor::IConnectionInfoEx> connection_;
  IAsyncResponseSenderInternal* internal_;
};

}  // namespace detail
}  // namespace traffic_processing::protocollers::http::pipeline
