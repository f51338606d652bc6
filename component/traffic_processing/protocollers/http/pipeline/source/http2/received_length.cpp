#include "component/traffic_processing/protocollers/http/pipeline/http2/received_length.h"

#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/header_helpers.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/malformed_message_error.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"

namespace traffic_processing::protocollers::http::pipeline {

namespace hp = http_parser;

namespace {
constexpr std::string_view kContentLength = "content-length";
}  // namespace

void ReceivedLength::Read(const hp::hpack::IHeader& head, bool counted, std::uint32_t stream_id, const char* file,
                          std::int32_t line) {
  // The values read where they lie, in field order, as ReadContentLength reads a list of them.
  hp::ContentLengthReader reader;
  try {
    if (const hp::hpack::Header* list = head.AsHeader()) {
      // A decoded list: its fields directly, and none at all when no name is that long.
      if (list->MayHoldName(kContentLength.size())) {
        for (const hp::hpack::IField* field : list->fields()) {
          if (hp::EqualsIgnoreCase(field->name(), kContentLength)) reader.Add(field->value());
        }
      }
    } else {
      const std::size_t count = head.GetFieldCount();
      for (std::size_t i = 0; i < count; ++i) {
        std::string_view name;
        std::string_view value;
        head.GetFieldByIndex(i, name, value);
        if (hp::EqualsIgnoreCase(name, kContentLength)) reader.Add(value);
      }
    }
  } catch (const hp::MalformedMessageError&) {
    throw StreamError(file, line, stream_id, hp::kProtocolError);
  }
  if (!reader.present()) return;
  if (counted) expected_ = reader.length();
}

void ReceivedLength::Add(std::uint64_t size, bool end, std::uint32_t stream_id, const char* file, std::int32_t line) {
  if (!expected_) return;
  // Subtracted from the length first: no sum can wrap.
  if (size > *expected_ - received_ || (end && size != *expected_ - received_)) {
    throw StreamError(file, line, stream_id, hp::kProtocolError);
  }
  received_ += size;
}

}  // namespace traffic_processing::protocollers::http::pipeline
