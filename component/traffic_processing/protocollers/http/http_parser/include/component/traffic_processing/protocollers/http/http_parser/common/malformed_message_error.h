#pragma once
// The error of a message that peers could read differently from the module: a NUL in a head,
// a head end that depends on how the bytes were split, an invalid or conflicting
// Content-Length, and the framing cases of the body decoders. Such a message is never
// forwarded: the processors end the connection on this error instead of detaching, because
// detaching would hand the peer bytes that the filters never saw.
#include <cstdint>
#include <string_view>

#include "component/traffic_processing/helpers/exception.h"
#include "component/uvo/rtl/result.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::protocollers::http::http_parser {

// Outside the families 0xA5531000 | status and 0xA5532000 | HTTP/2 code, so that no status
// report or HTTP/2 error can be mistaken for it.
inline constexpr uvo::result_t kMalformedMessageResult = 0xA5533001;

class MalformedMessageError : public uvo::ExceptionBase<MalformedMessageError, traffic_processing::Exception> {
 public:
  // `reason` is ASCII; it becomes the message.
  MalformedMessageError(const char* file, std::int32_t line, std::string_view reason)
      : ExceptionBase(file, line, kMalformedMessageResult, Widen(reason)) {}

  MalformedMessageError* clone() const override { return new MalformedMessageError(*this); }

 private:
  static uvo::types::u16string_t Widen(std::string_view text) {
    uvo::types::u16string_t out;
    for (char c : text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return out;
  }
};

}  // namespace traffic_processing::protocollers::http::http_parser
