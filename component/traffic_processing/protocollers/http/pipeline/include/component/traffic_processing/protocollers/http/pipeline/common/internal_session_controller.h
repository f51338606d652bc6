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

// Acts on the filter named by its FilterId; called under the connection's mutex.
template <class M>
class IInternalAsyncSessionController {
 public:
  virtual uvo::result_t Block(FilterId filter, std::int32_t* partial) = 0;
  virtual uvo::result_t ReplaceMessage(FilterId filter, M* message, std::int32_t* blocked,
                                       IHttpFilter* original_body_sink) = 0;
  virtual uvo::result_t Detach(FilterId filter) = 0;
  virtual uvo::result_t Resume(FilterId filter) = 0;
  virtual ~IInternalAsyncSessionController() = default;
};

class IInternalAsyncRequestSessionController : public IInternalAsyncSessionController<IRequestMessage> {
 public:
  virtual uvo::result_t ResponseWith(FilterId filter, IResponseMessage* response) = 0;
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
