#pragma once
// Which head changes a kind-2 filter may make: the checks behind the access-checked header
// views of the exchange (requests) and of the response data session. A check refuses by
// throwing uvo::CheckFailedException with its line; the header object then answers the filter
// with a failure and the head stays as it was. Every check first asks the message's sink
// whether bytes of the message went out: from then on nothing is changed. The data session
// that made the checks lets go of the sink when it ends (a filter may keep the header object
// longer than the sink lives); every change is refused from then on.
#include <atomic>
#include <cstdint>
#include <string_view>

#include "component/traffic_processing/protocollers/http/message_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/message_sink.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::protocollers::http::pipeline {

// The sink a message's checks ask, until it is let go.
class WatchedSink {
 public:
  explicit WatchedSink(IMessageSinkMonitor* sink) noexcept : sink_(sink) {}
  // Whether bytes of the message went out, or the sink is no longer reached.
  bool SentOrGone() const {
    IMessageSinkMonitor* sink = sink_.load(std::memory_order_acquire);
    return !sink || sink->IsDataSent();
  }
  void Detach() noexcept { sink_.store(nullptr, std::memory_order_release); }

 private:
  std::atomic<IMessageSinkMonitor*> sink_;
};

// Requests: any field and the path, query and fragment of the target; never the method, the
// version, the host or the port of the target, nor the framing fields Content-Length and
// Transfer-Encoding (with an unchanged body the request goes out with its head as edited and
// its body bytes as received, so other framing would make the server read other message
// boundaries than the module, RFC 9112 section 6).
class RequestHeaderAccess final : public http_parser::IRequestHeaderAccess {
 public:
  explicit RequestHeaderAccess(IMessageSinkMonitor* sink) noexcept : sink_(sink) {}

  void CheckRequestLineChange(std::string_view old_method, std::string_view old_target,
                              std::string_view old_version, std::string_view new_method,
                              std::string_view new_target, std::string_view new_version) override;
  void CheckFieldChange(const char* name) override;

  void Detach() noexcept { sink_.Detach(); }

 private:
  WatchedSink sink_;
};

// Responses: the status line, as long as the new code keeps the body rule of the old one
// (RFC 9110 section 6.4.1: 1xx, 204, 304, 200 to CONNECT and any answer to HEAD have no body),
// and only the fields a page's own scripts and caches read: "X-" fields, Set-Cookie, the
// Content-Security-Policy pair, Access-Control-Allow-Headers, Alt-Svc and cache-control.
class ResponseHeaderAccess final : public http_parser::IResponseHeaderAccess {
 public:
  // `request_method` is the method of the request answered.
  ResponseHeaderAccess(IMessageSinkMonitor* sink, std::string_view request_method);

  void CheckStatusLineChange(std::string_view old_version, std::uint16_t old_code, std::string_view new_version,
                             std::uint16_t new_code) override;
  void CheckFieldChange(const char* name) override;

  void Detach() noexcept { sink_.Detach(); }

 private:
  WatchedSink sink_;
  uvo::types::string_t request_method_;
};

}  // namespace traffic_processing::protocollers::http::pipeline
