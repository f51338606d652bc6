#pragma once
// The two HTTP/2 errors (RFC 9113 section 5.4): a connection error ends the connection with
// GOAWAY to both peers, a stream error resets one stream with RST_STREAM. Every HTTP/2 check
// of the module throws one of them, with the error code that goes on the wire.
#include <cstdint>

#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/rtl/result.h"

namespace traffic_processing::protocollers::http::http_parser {

// Error codes of RFC 9113 section 7, plus the module's own proxy timeout.
enum Http2ErrorCode : std::uint32_t {
  kNoError = 0,
  kProtocolError = 1,
  kInternalError = 2,
  kFlowControlError = 3,
  kSettingsTimeout = 4,
  kStreamClosed = 5,
  kFrameSizeError = 6,
  kRefusedStream = 7,
  kCancel = 8,
  kCompressionError = 9,
  kConnectError = 10,
  kEnhanceYourCalm = 11,
  kInadequateSecurity = 12,
  kHttp11Required = 13,
  kProxyTimeout = 70007,
};

// The result code that an HTTP/2 error carries: one family, the low 12 bits of the code.
constexpr uvo::result_t Http2ErrorResult(std::uint32_t code) noexcept { return 0xA5532000u | (code & 0xFFFu); }

}  // namespace traffic_processing::protocollers::http::http_parser

namespace traffic_processing::protocollers::http {

// Message: the code's display text; result: Http2ErrorResult(code).
class ConnectionError : public uvo::ExceptionBase<ConnectionError, uvo::ResultCodeException> {
 public:
  ConnectionError(const char* file, std::int32_t line, std::uint32_t error_code);

  std::uint32_t GetErrorCode() const noexcept { return error_code_; }

 private:
  std::uint32_t error_code_;
};

class StreamError : public uvo::ExceptionBase<StreamError, uvo::ResultCodeException> {
 public:
  StreamError(const char* file, std::int32_t line, std::uint32_t stream_id, std::uint32_t error_code);

  std::uint32_t GetStreamId() const noexcept { return stream_id_; }
  std::uint32_t GetErrorCode() const noexcept { return error_code_; }

 private:
  std::uint32_t stream_id_;
  std::uint32_t error_code_;
};

}  // namespace traffic_processing::protocollers::http
