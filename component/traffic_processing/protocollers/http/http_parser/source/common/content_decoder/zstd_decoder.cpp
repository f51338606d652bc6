#include "component/traffic_processing/protocollers/http/http_parser/common/content_decoder/zstd_decoder.h"

#include <algorithm>
#include <cstdint>

namespace traffic_processing::protocollers::http::http_parser {
namespace {

constexpr const char kFile[] =
    "component/traffic_processing/protocollers/http/http_parser/source/common/content_decoder/zstd_decoder";
constexpr std::int32_t kLineCreate = 21;
constexpr std::int32_t kLineDecode = 50;
constexpr std::int32_t kLineFactor = 54;

// The first output buffer when neither the frame's declared size nor the input length gives
// one above it: doubling must have something to double.
constexpr std::size_t kMinOutputSize = 256;

}  // namespace

ZstdDecoder::ZstdDecoder(DecoderLimits limits) : limits_(limits), context_(ZSTD_createDCtx()) {
  if (!context_) throw traffic_processing::Exception(kFile, kLineCreate, uvo::eOutOfMemory);
}

ZstdDecoder::~ZstdDecoder() { ZSTD_freeDCtx(context_); }

void ZstdDecoder::Decode(std::string_view& range) {
  // Every call drains what its input gives, so an empty one has nothing to do.
  if (range.empty()) return;
  const std::size_t input = range.size();
  if (out_.size() == 0) {
    const unsigned long long declared = ZSTD_getFrameContentSize(range.data(), input);
    std::size_t first = input;
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR) {
      first = static_cast<std::size_t>(std::min<unsigned long long>(declared, limits_.size_threshold));
    }
    out_.Resize(std::max(first, kMinOutputSize));
  }
  ZSTD_inBuffer in{range.data(), input, 0};
  ZSTD_outBuffer out{out_.data(), out_.size(), 0};
  while (true) {
    const std::size_t r = ZSTD_decompressStream(context_, &out, &in);
    if (ZSTD_isError(r)) throw Error(kFile, kLineDecode);
    // A frame ended: the next one starts afresh.
    if (r == 0) ZSTD_DCtx_reset(context_, ZSTD_reset_session_and_parameters);
    if (out.pos > limits_.size_threshold && out.pos / input > limits_.factor_limit) {
      throw CompressionFactorLimitError(kFile, kLineFactor);
    }
    if (out.pos == out.size) {
      // A full buffer may hide output of input already taken, even of the last chunk.
      out_.Resize(out_.size() > SIZE_MAX / 2 ? SIZE_MAX : out_.size() * 2);
      out.dst = out_.data();
      out.size = out_.size();
    } else if (in.pos == in.size) {
      break;
    }
  }
  range = out.pos == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(out_.data()), out.pos);
}

}  // namespace traffic_processing::protocollers::http::http_parser
