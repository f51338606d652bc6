#pragma once
// Whole messages that a filter builds and hands to the module: a replacement request, or a
// replacement or own response. The module only calls them. Slot order is the host's ABI.
#include <cstdint>

#include "component/traffic_processing/protocollers/http/message_header.h"
#include "component/uvo/rtl/object.h"

namespace traffic_processing::protocollers::http {

// No interface id: reached only through the operations that take them.
struct IRequestMessage : uvo::IObject {
  // The message's header, with one reference for the caller.
  virtual uvo::result_t GetHeader(IRequestMessageHeader** out) noexcept = 0;  // 3
  // Never called by the module.
  virtual uvo::result_t GetBodySize(std::uint64_t* out) noexcept = 0;  // 4
  // The whole body, copied into `out`.
  virtual uvo::result_t GetBody(ByteVector* out) noexcept = 0;  // 5

 protected:
  ~IRequestMessage() = default;
};

struct IResponseMessage : uvo::IObject {
  virtual uvo::result_t GetHeader(IResponseMessageHeader** out) noexcept = 0;  // 3
  // Never called by the module.
  virtual uvo::result_t GetBodySize(std::uint64_t* out) noexcept = 0;  // 4
  virtual uvo::result_t GetBody(ByteVector* out) noexcept = 0;  // 5
  // Head and body as raw HTTP/1 bytes, which an HTTP/1 client gets unchanged.
  virtual uvo::result_t GetRawMessage(ByteVector* out) noexcept = 0;  // 6

 protected:
  ~IResponseMessage() = default;
};

}  // namespace traffic_processing::protocollers::http
