#include "component/traffic_processing/protocollers/http/http_parser/common/content_decoder/brotli_decoder.h"

#include <algorithm>
#include <cstdint>

namespace traffic_processing::protocollers::http::http_parser {
namespace {

constexpr const char kFile[] =
    "component/traffic_processing/protocollers/http/http_parser/source/common/content_decoder/brotli_decoder";
constexpr std::int32_t kLineCreate = 22;
constexpr std::int32_t kLineDecode = 35;
constexpr std::int32_t kLineFactor = 41;

// Each call starts with room for this many times its input.
constexpr std::size_t kOutputFactor = 8;

std::size_t Times8(std::size_t n) noexcept { return n > SIZE_MAX / kOutputFactor ? SIZE_MAX : n * kOutputFactor; }

std::shared_ptr<BrotliDecoderState> CreateState() {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) throw traffic_processing::Exception(kFile, kLineCreate, uvo::eOutOfMemory);
  return std::shared_ptr<BrotliDecoderState>(state, &BrotliDecoderDestroyInstance);
}

}  // namespace

BrotliDecoder::BrotliDecoder(DecoderLimits limits) : limits_(limits), state_(CreateState()) {}

void BrotliDecoder::Decode(std::string_view& range) {
  // Every call drains what its input gives, so an empty one has nothing to do; neither has
  // input after the end of the stream.
  if (range.empty()) return;
  if (BrotliDecoderIsFinished(state_.get())) {
    range = std::string_view();
    return;
  }
  const std::size_t input = range.size();
  out_.Resize(std::max(Times8(input), out_.capacity()));
  std::size_t produced = 0;
  std::size_t available_in = input;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(range.data());
  while (true) {
    std::size_t available_out = out_.size() - produced;
    std::uint8_t* next_out = out_.data() + produced;
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state_.get(), &available_in, &next_in, &available_out, &next_out, &total_out_);
    produced = static_cast<std::size_t>(next_out - out_.data());
    if (r == BROTLI_DECODER_RESULT_ERROR) throw Error(kFile, kLineDecode);
    if (produced > limits_.size_threshold && produced / input > limits_.factor_limit) {
      throw CompressionFactorLimitError(kFile, kLineFactor);
    }
    // "Needs more input" can come with decoded bytes still in the ring buffer when ours
    // filled up: they come out now, not with some later chunk that may never come.
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && !BrotliDecoderHasMoreOutput(state_.get())) break;
    out_.Resize(out_.size() > SIZE_MAX / 2 ? SIZE_MAX : out_.size() * 2);
  }
  range = produced == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(out_.data()), produced);
}

}  // namespace traffic_processing::protocollers::http::http_parser
