#pragma once
// The session objects that the message sessions hand to a filter factory's CreateFilter, one
// per message and filter kind. Through them a filter reads the message's header, URL and
// connection and reaches its controllers. Slot order is the host's ABI; every object given
// out carries one reference for the caller.
#include <cstdint>

#include "component/traffic_processing/protocollers/common/url.h"
#include "component/traffic_processing/protocollers/http/message_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/http_filter.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/session_controller.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/uvo/rtl/object.h"

namespace traffic_processing::protocollers::http::pipeline {

// Bit 0 of GetFlags: the request URL is trusted.
constexpr std::uint32_t kTrustedUrlFlag = 0x1;

// The same object answers IRequestSessionController, IRequestSessionExclusiveController and
// IRequestSessionControllerPing.
struct IRequestFilterSession : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x1897598A;
  virtual uvo::result_t GetConnectionInfo(traffic_monitor::IConnectionInfo** out) noexcept = 0;  // 3
  virtual uvo::result_t GetController(IRequestSessionController** out) noexcept = 0;           // 4
  virtual uvo::result_t GetRequestHeader(IRequestMessageHeader** out) noexcept = 0;            // 5
  virtual uvo::result_t GetUrl(IUrl** out) noexcept = 0;                                        // 6
  virtual uvo::result_t GetFlags(std::uint32_t* out) noexcept = 0;                             // 7
  // Hands `object` to the response filter registered together with this one.
  virtual uvo::result_t PassToLinkedResponseFilter(uvo::IObject* object) noexcept = 0;  // 8
  // Reserved: answer eNotImplemented.
  virtual uvo::result_t Reserved7() noexcept = 0;  // 9
  virtual uvo::result_t Reserved8() noexcept = 0;  // 10

 protected:
  ~IRequestFilterSession() = default;
};

// The same object answers IResponseSessionController and IResponseSessionDataInjector.
struct IResponseFilterSession : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x03F1283A;
  virtual uvo::result_t GetConnectionInfo(traffic_monitor::IConnectionInfo** out) noexcept = 0;  // 3
  virtual uvo::result_t GetController(IResponseSessionController** out) noexcept = 0;          // 4
  virtual uvo::result_t GetResponseHeader(IResponseMessageHeader** out) noexcept = 0;          // 5
  virtual uvo::result_t GetRequestHeader(IRequestMessageHeader** out) noexcept = 0;            // 6
  virtual uvo::result_t GetUrl(IUrl** out) noexcept = 0;                                        // 7
  virtual uvo::result_t GetFlags(std::uint32_t* out) noexcept = 0;                             // 8
  // What the linked request filter passed; eNotFound with a null `out` when nothing was.
  virtual uvo::result_t GetLinkedFilterObject(uvo::IObject** out) noexcept = 0;  // 9
  // Installs this filter's callback; null removes it.
  virtual uvo::result_t SetProcessingNotificationsCallback(IProcessingNotificationsCallback* callback) noexcept = 0;  // 10
  // Reserved: answers eNotImplemented.
  virtual uvo::result_t Reserved9() noexcept = 0;  // 11

 protected:
  ~IResponseFilterSession() = default;
};

}  // namespace traffic_processing::protocollers::http::pipeline
