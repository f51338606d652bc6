#pragma once
// How the access proxies and the asynchronous controllers reach a data session. Plain
// interfaces, not counted; the data session implements them all. Operations may throw (the
// callers turn exceptions into result codes) and answer a result code otherwise.
#include <cstdint>

#include "component/traffic_processing/protocollers/http/message.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/http_filter.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/session_controller.h"
#include "component/uvo/rtl/object.h"

namespace traffic_processing::protocollers::http::pipeline {

// Acts on the current filter: the one whose call is in progress.
template <class M>
class IInternalSessionController {
 public:
  virtual uvo::result_t Hold() = 0;
  virtual uvo::result_t Block(std::int32_t* partial) = 0;
  virtual uvo::result_t ReplaceMessage(M* message, std::int32_t* blocked, IHttpFilter* original_body_sink) = 0;
  virtual uvo::result_t Detach() = 0;
  virtual uvo::result_t SetProcessingNotificationsCallback(IProcessingNotificationsCallback* callback) = 0;
  virtual ~IInternalSessionController() = default;
};

class IInternalRequestSessionController : public IInternalSessionController<IRequestMessage> {
 public:
  virtual uvo::result_t PassToLinkedResponseFilter(uvo::IObject* object) = 0;
  virtual uvo::result_t ResponseWith(IResponseMessage* response) = 0;
  virtual uvo::result_t HoldForExlusiveProcessing() = 0;
  virtual uvo::result_t ResponseAsync(IAsyncResponseCompletion* completion, IAsyncResponseSender** out) = 0;
  virtual uvo::result_t KeepAlive() = 0;
  virtual uvo::result_t ForceAwait(IAsyncRequestSessionController** out) = 0;
};

class IInternalResponseSessionController : public IInternalSessionController<IResponseMessage> {
 public:
  virtual uvo::result_t GetLinkedFilterObject(uvo::IObject** out) = 0;
  virtual uvo::result_t ForceAwait(IAsyncResponseSessionController** out) = 0;
};

// The filter that an asynchronous controller speaks for. Several filters may share a FilterId
// (the registration type), so the controller also names its filter's entry and its own await
// entry: each controller acts for its own filter only.
struct AwaitingFilter {
  FilterId type = 0;
  std::uint64_t entry = 0;  // the serial of the filter's entry in the data session
  std::uint64_t await = 0;  // the serial of the controller's await entry
};

// Acts on the awaiting filter named; called under the connection's mutex, from any thread.
template <class M>
class IInternalAsyncSessionController {
 public:
  virtual uvo::result_t Block(const AwaitingFilter& filter, std::int32_t* partial) = 0;
  virtual uvo::result_t ReplaceMessage(const AwaitingFilter& filter, M* message, std::int32_t* blocked,
                                       IHttpFilter* original_body_sink) = 0;
  virtual uvo::result_t Detach(const AwaitingFilter& filter) = 0;
  // Ends the filter's await; the owner resumes once no await is left. The owner may end the
  // message in its Resume, so nothing may touch the data session after this call.
  virtual uvo::result_t Resume(const AwaitingFilter& filter) = 0;
  virtual ~IInternalAsyncSessionController() = default;
};

class IInternalAsyncRequestSessionController : public IInternalAsyncSessionController<IRequestMessage> {
 public:
  virtual uvo::result_t ResponseWith(const AwaitingFilter& filter, IResponseMessage* response) = 0;
};

class IInternalAsyncResponseSessionController : public IInternalAsyncSessionController<IResponseMessage> {};

// Edits of the body, by the current filter; offsets count from the start of the run it is
// being given.
class IInternalSessionDataModifier {
 public:
  virtual uvo::result_t InjectData(std::uint64_t offset, const std::uint8_t* begin, const std::uint8_t* end) = 0;
  virtual uvo::result_t CutData(std::uint64_t offset, std::uint64_t length) = 0;
  virtual ~IInternalSessionDataModifier() = default;
};

}  // namespace traffic_processing::protocollers::http::pipeline
