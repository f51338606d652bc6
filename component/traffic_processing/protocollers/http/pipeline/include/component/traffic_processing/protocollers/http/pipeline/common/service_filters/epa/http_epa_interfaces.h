#pragma once
// Extended Protection for Authentication: the host's authentication-failure counter and the
// per-connection handlers that its factory creates. Every operation reports failure by throwing
// a framework exception (host and module share one C++ runtime); none answers a result code.
#include <cstdint>

#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/response_header.h"
#include "component/traffic_processing/wrappers/app_ctrl/process.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::traffic_monitor {
struct IConnectionInfoEx;
}

namespace traffic_processing::protocollers::http::pipeline {

struct IHttpAuthFailureCounter;

using wrappers::ProcessImagePath;

// What a connection keeps under context key 3 while an NTLM or Negotiate handshake runs.
struct IHttpEpaHandler : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x6161B344;
  // May rewrite "Authorization" with a token bound to the real server's channel.
  virtual void ProcessRequest(http_parser::IRequestHeader& request) = 0;  // 3
  // 1 when the handler's work for the connection is finished, 0 while the handshake goes on.
  virtual std::uint32_t ProcessResponse(const http_parser::IResponseHeader& response,
                                        IHttpAuthFailureCounter* counter) = 0;  // 4

 protected:
  ~IHttpEpaHandler() = default;
};

struct IHttpEpaHandlerFactory : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x3F59D94F;
  // A new handler (one reference for the caller), or null when the request needs none.
  virtual IHttpEpaHandler* CreateHandler(uvo::ITracer* tracer, const http_parser::IRequestHeader& request,
                                         traffic_monitor::IConnectionInfoEx* connection) = 0;  // 3

 protected:
  ~IHttpEpaHandlerFactory() = default;
};

// Failed channel-binding authorizations per client process, host and port. The host's counter
// answers IHttpEpaHandlerFactory through QueryInterface.
struct IHttpAuthFailureCounter : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x680F79B3;
  // The new count; `threshold_reached` is set when the count reached the host's threshold.
  virtual std::uint32_t RegisterFailure(std::uint64_t process_id, const ProcessImagePath& image_path,
                                        const char* host, std::uint64_t host_length, std::uint16_t port,
                                        bool* threshold_reached) = 0;  // 3
  virtual void ResetFailures(std::uint64_t process_id, const ProcessImagePath& image_path, const char* host,
                             std::uint64_t host_length, std::uint16_t port) = 0;  // 4
  virtual bool IsThresholdReached(std::uint64_t process_id, const ProcessImagePath& image_path, const char* host,
                                  std::uint64_t host_length, std::uint16_t port) = 0;  // 5
  virtual bool IsEpaEnabled() = 0;  // 6
  // The same as the factory's.
  virtual IHttpEpaHandler* CreateHandler(uvo::ITracer* tracer, const http_parser::IRequestHeader& request,
                                         traffic_monitor::IConnectionInfoEx* connection) = 0;  // 7

 protected:
  ~IHttpAuthFailureCounter() = default;
};

}  // namespace traffic_processing::protocollers::http::pipeline
