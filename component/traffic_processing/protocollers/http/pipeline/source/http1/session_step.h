#pragma once
// The body step that the HTTP/1 request and response sessions share: the transfer decoder takes
// what belongs to the message from the front of the range, the sink is handed the raw bytes it
// consumed and the data session the decoded piece.
#include <cstdint>
#include <string_view>

#include "component/traffic_processing/helpers/exception.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/transfer_decoder.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_accumulator.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_session_interface.h"
#include "component/traffic_processing/protocollers/http/pipeline/http1/message_sink.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline::detail {

// Once a filter blocked, replaced or answered the message nothing received goes out any more:
// the sink frees what it holds and keeps no more of it.
template <class H>
void DropBlockedOriginal(Http1MessageSink<H>& sink, IDataSession* data_session) noexcept {
  if (data_session && !sink.IsOriginalDiscarded() && data_session->IsBlocked()) sink.DiscardOriginal();
}

// Advances `range` past what the decoder consumed and answers whether the body is complete. A
// commit that fails (the raw bytes still pending could not be kept) throws 0x80000041 at
// (file, line).
template <class H>
bool DecodeStep(uvo::ITracer* tracer, http_parser::ITransferDecoder& decoder, Http1MessageSink<H>& sink,
                IDataSession& data_session, DataRange& range, const char* file, std::int32_t line) {
  DropBlockedOriginal(sink, &data_session);
  const std::uint8_t* raw = range.begin;
  std::string_view input(reinterpret_cast<const char*>(range.begin), static_cast<std::size_t>(range.end - range.begin));
  std::string_view decoded;
  const std::size_t size = input.size();
  const bool complete = decoder.Decode(input, decoded);
  range.begin += size - input.size();
  // The trailer section goes with the last piece of a re-framed chunked body.
  if (complete) sink.SetTrailers(decoder.TakeRest());
  bool failed = false;
  {
    ScopedCommiter commit(tracer, sink, &failed);
    sink.AddOriginal(raw, range.begin);
    const auto* piece = reinterpret_cast<const std::uint8_t*>(decoded.data());
    data_session.ProcessData(piece, piece + decoded.size(), complete);
    DropBlockedOriginal(sink, &data_session);
  }
  if (failed) throw traffic_processing::Exception(file, line, uvo::eOutOfMemory);
  return complete;
}

}  // namespace traffic_processing::protocollers::http::pipeline::detail
