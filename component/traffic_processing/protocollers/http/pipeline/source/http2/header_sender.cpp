/*
 * Sends a message head or a push promise through the stream's output, first bringing the length
 * and coding fields of a filtered message in line with the body that will follow.
 */
#include "component/traffic_processing/protocollers/http/pipeline/http2/header_sender.h"

#include <string_view>

#include "component/traffic_processing/protocollers/http/http_parser/common/header_helpers.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

namespace hp = http_parser;

constexpr std::string_view kContentLength = "Content-Length";

}  // namespace

bool HeadersSender::Send(bool original_output, bool end_stream, std::optional<std::uint64_t> body_length) {
  if (!original_output) {
    // The body goes as the filters delivered it: its length is known only when it is whole.
    if (hp::HasContentLength(*header_)) {
      if (body_length) {
        hp::SetFieldNumber(*header_, kContentLength, *body_length);
      } else {
        // With the length unknown the field has to go: a stale value would disagree with the DATA
        // frames.
        header_->RemoveField(kContentLength);
      }
    }
    hp::RewriteContentEncoding(*header_, codings_.get());
  }
  return output_.SendHeaders(header_, end_stream);
}

// The arguments are ignored: a promise has no body, so no length or end of stream applies.
bool PushPromiseSender::Send(bool, bool, std::optional<std::uint64_t>) {
  output_.SendPushPromise(associated_stream_id_, header_);
  return true;
}

}  // namespace traffic_processing::protocollers::http::pipeline
