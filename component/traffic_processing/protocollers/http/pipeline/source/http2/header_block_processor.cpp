/*
 * Gathers the fragments of one header block, decodes it when END_HEADERS arrives and hands the
 * fields to the stream manager. AddFragment is called once per frame of the block; the subclass's
 * OnHeaderBlock then decides whether the fields open or continue a stream or announce a pushed
 * one. The decoder is shared with the other blocks of the same direction, so a block that cannot
 * be decoded ends the connection.
 */
#include "component/traffic_processing/protocollers/http/pipeline/http2/header_block_processor.h"

#include <utility>

#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/stream_manager.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

namespace hp = http_parser;

constexpr const char* kFile =
    "component/traffic_processing/protocollers/http/pipeline/source/http2/header_block_processor";
constexpr std::int32_t kLineBlockTooLarge = 27;
constexpr std::int32_t kLineDecodeFailed = 49;

}  // namespace

void HeadersCarrierProcessor::AddFragment(const std::uint8_t* begin, const std::uint8_t* end, bool end_headers) {
  const std::size_t size = static_cast<std::size_t>(end - begin);
  // Checked before the fragment is kept.
  if (size > kMaxHeaderBlockSize - collected_.size()) {
    throw ConnectionError(kFile, kLineBlockTooLarge, hp::kEnhanceYourCalm);
  }
  if (collected_.empty() && end_headers) {
    // The whole block in one frame: decoded where it lies.
    Decode(begin, end);
    return;
  }
  // Each append has passed the check above, so collected_ stays within kMaxHeaderBlockSize and the
  // subtraction in that check cannot wrap.
  collected_.Append(begin, end);
  if (!end_headers) return;
  // The bytes move to a local first, so collected_ is already empty while Decode runs and if it
  // throws.
  helpers::Buffer block;
  block.swap(collected_);
  Decode(block.begin(), block.end());
}

// Turns a decoding failure of any kind into COMPRESSION_ERROR. A ConnectionError that already has
// this code is passed on unchanged and keeps its own file and position.
void HeadersCarrierProcessor::Decode(const std::uint8_t* begin, const std::uint8_t* end) {
  std::shared_ptr<hp::hpack::IHeader> fields;
  try {
    fields = decoder_.Decode(hp::hpack::Bytes(begin, static_cast<std::size_t>(end - begin)));
  } catch (const ConnectionError& e) {
    if (e.GetErrorCode() != hp::kCompressionError) throw ConnectionError(kFile, kLineDecodeFailed, hp::kCompressionError);
    throw;
  } catch (...) {
    throw ConnectionError(kFile, kLineDecodeFailed, hp::kCompressionError);
  }
  // Called outside the try block: an error of the stream manager keeps its type, so a StreamError
  // can still reset one stream instead of ending the connection.
  OnHeaderBlock(std::move(fields));
}

std::unique_ptr<IHeadersCarrierProcessor> HeadersProcessor::Create(std::uint32_t stream_id, StreamManager& manager,
                                                                   hp::hpack::IDecoder& decoder,
                                                                   const hp::HeadersPriority& priority,
                                                                   std::uint32_t direction, bool end_stream) {
  return std::make_unique<HeadersProcessor>(stream_id, manager, decoder, priority, direction, end_stream);
}

void HeadersProcessor::OnHeaderBlock(std::shared_ptr<hp::hpack::IHeader> fields) {
  manager_.OnHeaders(GetStreamId(), direction_, priority_, std::move(fields), end_stream_);
}

std::unique_ptr<IHeadersCarrierProcessor> PushPromiseProcessor::Create(std::uint32_t associated_stream_id,
                                                                       std::uint32_t promised_stream_id,
                                                                       StreamManager& manager,
                                                                       hp::hpack::IDecoder& decoder) {
  return std::make_unique<PushPromiseProcessor>(associated_stream_id, promised_stream_id, manager, decoder);
}

void PushPromiseProcessor::OnHeaderBlock(std::shared_ptr<hp::hpack::IHeader> fields) {
  manager_.OnPushPromise(GetStreamId(), promised_stream_id_, std::move(fields));
}

}  // namespace traffic_processing::protocollers::http::pipeline
