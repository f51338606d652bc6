#pragma once
// What a received HTTP/2 message's Content-Length announces, held against the DATA that
// follows (RFC 9113 section 8.1.1). The header senders rewrite or drop the field for the body
// the filters deliver, so the next peer would never see a mismatch: the module must.
#include <cstdint>
#include <optional>

#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"

namespace traffic_processing::protocollers::http::pipeline {

class ReceivedLength {
 public:
  // Reads the head's Content-Length. A value that is not digits, or values that differ, are a
  // StreamError PROTOCOL_ERROR at `line` of `file`. Without `counted` (a message that has no
  // content whatever the field says) the DATA is not counted.
  void Read(const http_parser::hpack::IHeader& head, bool counted, std::uint32_t stream_id, const char* file,
            std::int32_t line);
  // Before `size` more payload bytes go on; `end`: the message ends with them. Past the length,
  // or ending short of it, is a StreamError PROTOCOL_ERROR.
  void Add(std::uint64_t size, bool end, std::uint32_t stream_id, const char* file, std::int32_t line);

 private:
  std::optional<std::uint64_t> expected_;
  std::uint64_t received_ = 0;
};

}  // namespace traffic_processing::protocollers::http::pipeline
