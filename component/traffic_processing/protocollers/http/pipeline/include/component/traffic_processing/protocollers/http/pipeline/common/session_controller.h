#pragma once
// The controllers through which a filter gives its verdicts: the synchronous ones, called from
// inside the filter's own calls, and the asynchronous ones, which any thread may call later.
// One module object per message and filter kind implements each side's synchronous set.
// Slot order is the host's ABI; kinds that may not use an operation get eAccessDenied.
#include <cstdint>

#include "component/traffic_processing/protocollers/http/message.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/http_filter.h"
#include "component/uvo/rtl/object.h"

namespace traffic_processing::protocollers::http::pipeline {

struct IAsyncRequestSessionController;
struct IAsyncResponseSessionController;
struct IAsyncResponseSender;

// No interface id of its own.
struct IBasicSessionController : uvo::IObject {
  // Stops the message. `partial` := 1 when some of it had already gone to the peer, else 0.
  virtual uvo::result_t Block(std::int32_t* partial) noexcept = 0;  // 3
  // This filter takes no further part in the message.
  virtual uvo::result_t Detach() noexcept = 0;  // 4

 protected:
  ~IBasicSessionController() = default;
};

// No interface id of its own.
struct ISessionController : IBasicSessionController {
  // Keeps what arrived so far from going out in this step, within the hold limits.
  virtual uvo::result_t Hold() noexcept = 0;  // 5

 protected:
  ~ISessionController() = default;
};

struct IRequestSessionController : ISessionController {
  static constexpr uvo::iid_t iid = 0xCA3CCDD0;
  // Sends `message` instead of the original. `blocked` := 1 when bytes had already been sent,
  // so that the message was blocked instead, else 0. `original_body_sink` (may be null) then
  // gets the rest of the original body.
  virtual uvo::result_t ReplaceMessage(IRequestMessage* message, std::int32_t* blocked,
                                       IHttpFilter* original_body_sink) noexcept = 0;  // 6
  // Answers the request with the filter's own response instead of sending it on.
  virtual uvo::result_t ResponseWith(IResponseMessage* response) noexcept = 0;  // 7
  // Suspends the message until this filter decides through the controller handed out.
  virtual uvo::result_t ForceAwait(IAsyncRequestSessionController** out) noexcept = 0;  // 8

 protected:
  ~IRequestSessionController() = default;
};

// The filter's object that hears when a request ends before its asynchronous response went out.
struct IAsyncResponseCompletion : uvo::IObject {
  virtual uvo::result_t OnRequestEnded(IAsyncResponseSender* sender) noexcept = 0;  // 3

 protected:
  ~IAsyncResponseCompletion() = default;
};

struct IRequestSessionExclusiveController : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x2719E665;
  // This filter alone goes on with the message, which is held to its end.
  virtual uvo::result_t HoldForExlusiveProcessing() noexcept = 0;  // 3
  // The filter answers later through the sender handed out; the request is held until then.
  virtual uvo::result_t ResponseAsync(IAsyncResponseCompletion* completion, IAsyncResponseSender** out) noexcept = 0;  // 4

 protected:
  ~IRequestSessionExclusiveController() = default;
};

struct IRequestSessionControllerPing : uvo::IObject {
  static constexpr uvo::iid_t iid = 0xF6E4E19F;
  // Keeps the waiting client from giving up.
  virtual uvo::result_t KeepAlive() noexcept = 0;  // 3

 protected:
  ~IRequestSessionControllerPing() = default;
};

struct IResponseSessionController : ISessionController {
  static constexpr uvo::iid_t iid = 0x3BBF84E0;
  virtual uvo::result_t ReplaceMessage(IResponseMessage* message, std::int32_t* blocked,
                                       IHttpFilter* original_body_sink) noexcept = 0;  // 6
  virtual uvo::result_t ForceAwait(IAsyncResponseSessionController** out) noexcept = 0;  // 7

 protected:
  ~IResponseSessionController() = default;
};

struct IResponseSessionDataInjector : uvo::IObject {
  static constexpr uvo::iid_t iid = 0xDD56C8E6;
  // Offsets count from the start of the run the filter is being given in this call.
  virtual uvo::result_t InjectData(std::uint64_t offset, const std::uint8_t* begin, const std::uint8_t* end) noexcept = 0;  // 3
  virtual uvo::result_t CutData(std::uint64_t offset, std::uint64_t length) noexcept = 0;  // 4

 protected:
  ~IResponseSessionDataInjector() = default;
};

// Handed out by ForceAwait; may be called from any thread. Block, Detach, ReplaceMessage and
// ResponseWith act and then resume the message. Every object also answers uvo::IShutdown;
// once the module has shut it down, every operation answers eInvalidState.
struct IAsyncSessionController : IBasicSessionController {
  // The filter lets the message go on.
  virtual uvo::result_t Resume() noexcept = 0;  // 5

 protected:
  ~IAsyncSessionController() = default;
};

struct IAsyncRequestSessionController : IAsyncSessionController {
  static constexpr uvo::iid_t iid = 0x4F8C3971;
  virtual uvo::result_t ReplaceMessage(IRequestMessage* message, std::int32_t* blocked,
                                       IHttpFilter* original_body_sink) noexcept = 0;  // 6
  virtual uvo::result_t ResponseWith(IResponseMessage* response) noexcept = 0;  // 7

 protected:
  ~IAsyncRequestSessionController() = default;
};

struct IAsyncResponseSessionController : IAsyncSessionController {
  static constexpr uvo::iid_t iid = 0x9AEBA76A;
  virtual uvo::result_t ReplaceMessage(IResponseMessage* message, std::int32_t* blocked,
                                       IHttpFilter* original_body_sink) noexcept = 0;  // 6

 protected:
  ~IAsyncResponseSessionController() = default;
};

// Handed out by ResponseAsync; also answers uvo::IShutdown.
struct IAsyncResponseSender : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x19BFF327;
  // Only the first call has an effect; every call answers 0.
  virtual uvo::result_t Send(IResponseMessage* response) noexcept = 0;  // 3

 protected:
  ~IAsyncResponseSender() = default;
};

}  // namespace traffic_processing::protocollers::http::pipeline
