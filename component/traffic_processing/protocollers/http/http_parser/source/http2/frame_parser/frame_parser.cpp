#include "component/traffic_processing/protocollers/http/http_parser/http2/frame_parser.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "component/traffic_processing/protocollers/http/http_parser/http1/start_line_detector.h"

namespace traffic_processing::protocollers::http::http_parser {
namespace {

constexpr const char* kFile =
    "component/traffic_processing/protocollers/http/http_parser/source/http2/frame_parser/frame_parser";

constexpr std::string_view kPrefaceTable[] = {{"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", kClientConnectionPrefaceSize}};
static_assert(kPrefaceTable[0][18] == 'S' && kPrefaceTable[0][23] == '\n');

// RFC 9113 section 4.2: a size error in a frame that may change the connection's state is a
// connection error.
constexpr bool CarriesConnectionState(std::uint32_t type) noexcept {
  return type == kHeadersFrame || type == kContinuationFrame || type == kSettingsFrame || type == kPushPromiseFrame;
}

// A recycled frame keeps its block only up to this size: an idle connection should not hold a
// large frame's memory.
constexpr std::size_t kKeptFrameCapacity = 4096;

// In-place frames at least this large have the headers of the frames after them prefetched,
// up to this many.
constexpr std::uint32_t kPrefetchedRunFrameSize = 4096;
constexpr std::size_t kPrefetchedHeaders = 4;

// Octets 5-8 of a frame header without the reserved bit.
std::uint32_t ReadStreamId(const std::uint8_t* header) noexcept {
  return ((std::uint32_t{header[5]} << 24) | (std::uint32_t{header[6]} << 16) | (std::uint32_t{header[7]} << 8) |
          header[8]) &
         kStreamIdMask;
}


}  // namespace

std::uint32_t MatchHttp2Preface(const std::uint8_t* begin, const std::uint8_t* end) noexcept {
  const char* after = nullptr;
  return MatchPrefix(kPrefaceTable, 1, reinterpret_cast<const char*>(begin), reinterpret_cast<const char*>(end), after);
}

std::unique_ptr<Frame> FrameParser::Parse(Http2Bytes& input) {
  for (;;) {
    switch (state_) {
      case State::kFailed:
        throw ConnectionError(kFile, failed_line_, kFrameSizeError);

      case State::kHeader: {
        const std::size_t n = std::min<std::size_t>(kFrameHeaderSize - header_filled_, input.size());
        if (n) std::memcpy(header_ + header_filled_, input.data(), n);
        header_filled_ = static_cast<std::uint8_t>(header_filled_ + n);
        input = input.subspan(n);
        if (header_filled_ < kFrameHeaderSize) return InputUsedUp();
        const std::uint32_t length =
            (std::uint32_t{header_[0]} << 16) | (std::uint32_t{header_[1]} << 8) | header_[2];
        if (length > max_frame_size_) {
          if (input.empty()) InputUsedUp();
          header_filled_ = 0;
          const std::uint32_t type = header_[3];
          const std::uint32_t stream_id = ReadStreamId(header_);
          if (CarriesConnectionState(type) || stream_id == 0) {
            state_ = State::kFailed;
            failed_line_ = CarriesConnectionState(type) ? 60 : 64;
            throw ConnectionError(kFile, failed_line_, kFrameSizeError);
          }
          state_ = State::kSkip;
          remaining_ = length;
          skipped_ = SkippedFrame{type, header_[4], stream_id, length};
          throw StreamError(kFile, 66, stream_id, kFrameSizeError);
        }
        // The frame's own block, of about its size: it becomes the frame's buffer. When it
        // cannot be had, the header stays gathered for another try.
        const std::size_t size = kFrameHeaderSize + length;
        if (large_.capacity() >= size && large_.capacity() / 2 <= size) buffer_.swap(large_);
        helpers::Buffer().swap(large_);
        buffer_.Clear();
        buffer_.Resize(size);
        std::memcpy(buffer_.data(), header_, kFrameHeaderSize);
        header_filled_ = 0;
        remaining_ = length;
        state_ = State::kPayload;
        break;
      }

      case State::kPayload: {
        const std::size_t n = std::min<std::size_t>(remaining_, input.size());
        if (n) std::memcpy(buffer_.end() - remaining_, input.data(), n);
        remaining_ -= static_cast<std::uint32_t>(n);
        input = input.subspan(n);
        if (remaining_) return InputUsedUp();
        // Whether the frame's block may be kept once it is handed back.
        input_used_up_ = input.empty();
        return TakeFrame();
      }

      case State::kSkip: {
        const std::size_t n = std::min<std::size_t>(remaining_, input.size());
        remaining_ -= static_cast<std::uint32_t>(n);
        input = input.subspan(n);
        if (remaining_) return InputUsedUp();
        state_ = State::kHeader;
        break;
      }
    }
  }
}

std::unique_ptr<Frame> FrameParser::ParseInPlace(Http2Bytes& input) {
  if (state_ != State::kHeader || header_filled_ != 0 || input.size() < kFrameHeaderSize) return Parse(input);
  const std::uint8_t* const p = input.data();
  const std::uint32_t length = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  // Refusals and frames cut by the input's end take the copying path.
  if (length > max_frame_size_ || input.size() - kFrameHeaderSize < length) return Parse(input);
  std::unique_ptr<Frame> frame = spare_ ? std::move(spare_) : std::make_unique<Frame>();
  frame->type = p[3];
  frame->flags = p[4];
  frame->stream_id = ReadStreamId(p);
  frame->bytes = input.first(kFrameHeaderSize + length);
  frame->payload = frame->bytes.subspan(kFrameHeaderSize);
  input = input.subspan(kFrameHeaderSize + length);
  // In a run of large frames (bulk DATA) each header lies on a page not touched yet, and the
  // run's next frames are mostly of this one's size: their headers are asked for now, so that
  // the misses overlap instead of each waiting for the one before.
  if (length >= kPrefetchedRunFrameSize) {
    const std::size_t stride = kFrameHeaderSize + length;
    const std::size_t end = std::min(input.size(), kPrefetchedHeaders * stride);
    for (std::size_t at = 0; at < end; at += stride) __builtin_prefetch(input.data() + at);
  }
  // A frame parsed in place has no block of its own: only a kept one is to be let go.
  if (input.empty() && large_.capacity() != 0) helpers::Buffer().swap(large_);
  return frame;
}

std::nullptr_t FrameParser::InputUsedUp() noexcept {
  input_used_up_ = true;
  if (large_.capacity() != 0) helpers::Buffer().swap(large_);
  return nullptr;
}

void FrameParser::Recycle(std::unique_ptr<Frame> frame) noexcept {
  if (!frame) return;
  // A frame parsed in place holds no block; its spans are set anew by the next parse.
  if (frame->buffer.capacity() == 0) {
    spare_ = std::move(frame);
    return;
  }
  // Only between frames: a frame being gathered owns buffer_.
  if (state_ != State::kHeader || header_filled_ != 0) return;
  if (frame->buffer.capacity() > kKeptFrameCapacity) {
    if (!input_used_up_) large_.swap(frame->buffer);
  } else if (buffer_.capacity() == 0) {
    buffer_.swap(frame->buffer);
  }
  frame->buffer = helpers::Buffer();
  spare_ = std::move(frame);
}

std::unique_ptr<Frame> FrameParser::TakeFrame() {
  std::unique_ptr<Frame> frame = spare_ ? std::move(spare_) : std::make_unique<Frame>();
  frame->buffer = std::move(buffer_);
  const std::uint8_t* p = frame->buffer.data();
  frame->type = p[3];
  frame->flags = p[4];
  frame->stream_id = ReadStreamId(p);
  frame->payload = Http2Bytes(p + kFrameHeaderSize, frame->buffer.size() - kFrameHeaderSize);
  frame->bytes = Http2Bytes();
  state_ = State::kHeader;
  return frame;
}

}  // namespace traffic_processing::protocollers::http::http_parser
