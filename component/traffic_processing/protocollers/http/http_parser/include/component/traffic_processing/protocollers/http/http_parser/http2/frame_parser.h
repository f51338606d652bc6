#pragma once
// The client connection preface check and the frame parser that cuts an arbitrarily split
// HTTP/2 byte stream into whole frames.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame.h"

namespace traffic_processing::protocollers::http::http_parser {

// RFC 9113 section 3.4.
inline constexpr std::size_t kClientConnectionPrefaceSize = 24;
inline constexpr std::uint8_t kClientConnectionPreface[kClientConnectionPrefaceSize] = {
    'P', 'R', 'I', ' ', '*', ' ', 'H', 'T', 'T', 'P', '/', '2', '.', '0',
    '\r', '\n', '\r', '\n', 'S', 'M', '\r', '\n', '\r', '\n'};

// 0 the data starts with the whole preface, 1 the data is a proper beginning of it, 2 no
// match; ASCII letters compare case-insensitively.
std::uint32_t MatchHttp2Preface(const std::uint8_t* begin, const std::uint8_t* end) noexcept;

// The header of a frame that the parser refused with a StreamError and skips: the caller still
// has to account for it (a skipped DATA frame counts against flow control, RFC 9113 section 6.9).
struct SkippedFrame {
  std::uint32_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream_id = 0;
  std::uint32_t length = 0;  // the payload length the header announced
};

// Resumable at any octet: the 9-octet header is gathered first and the length checked on it,
// so that a peer cannot make the parser buffer more than one frame of the allowed size.
class FrameParser {
 public:
  FrameParser() noexcept = default;
  FrameParser(const FrameParser&) = delete;
  FrameParser& operator=(const FrameParser&) = delete;

  // The largest payload accepted. Callers pass only values that a SETTINGS check let
  // through, or kLargestMaxFrameSize to accept everything.
  void SetMaxFrameSize(std::uint32_t size) noexcept { max_frame_size_ = size; }

  // Consumes octets from the front of `input` and returns the next whole frame, or null when
  // the input ran out first (the octets are kept). At most one frame per call; the octets
  // after it stay in `input`.
  //
  // A frame longer than the maximum is refused on its header (RFC 9113 section 4.2): a frame
  // that may change the connection's state (HEADERS, PUSH_PROMISE, CONTINUATION, SETTINGS,
  // or any frame on stream 0) is a ConnectionError, after which every call throws it again;
  // any other frame is a StreamError, and its payload is skipped unbuffered by the
  // following calls, which go on with the next frame; skipped() then describes it.
  std::unique_ptr<Frame> Parse(Http2Bytes& input);

  // As Parse, but a frame that lies whole in `input` is not copied: its bytes and payload point
  // into the input, which must outlive the frame.
  std::unique_ptr<Frame> ParseInPlace(Http2Bytes& input);

  // The frame refused by the last StreamError.
  const SkippedFrame& skipped() const noexcept { return skipped_; }

  // The octets of frame memory the parser holds: the frame being gathered and kept blocks.
  std::size_t held_capacity() const noexcept { return buffer_.capacity() + large_.capacity(); }

  // Hands back a frame that Parse returned and that is done with: the next frame is built in
  // it, so that a stream of small frames costs no allocation each.
  void Recycle(std::unique_ptr<Frame> frame) noexcept;

 private:
  enum class State : std::uint8_t {
    kHeader,   // gathering the 9 header octets
    kPayload,  // copying the payload into the frame's buffer
    kSkip,     // dropping the payload of a frame refused with a stream error
    kFailed,   // refused with a connection error
  };

  std::unique_ptr<Frame> TakeFrame();
  // The input ran out: a kept large block is freed, so that a connection between reads holds
  // no more than the frame it is gathering. Answers null, Parse's answer then.
  std::nullptr_t InputUsedUp() noexcept;

  std::uint32_t max_frame_size_ = kDefaultMaxFrameSize;
  State state_ = State::kHeader;
  std::uint8_t header_filled_ = 0;
  std::uint8_t header_[kFrameHeaderSize] = {};
  std::uint32_t remaining_ = 0;  // payload octets still to come (kPayload, kSkip)
  std::int32_t failed_line_ = 0;
  helpers::Buffer buffer_;  // the frame being gathered, exactly its size
  SkippedFrame skipped_;
  std::unique_ptr<Frame> spare_;  // from Recycle, its buffer already in buffer_ when small
  // A recycled block too large for buffer_, kept while the input lasts for the next frame that
  // is cut by the input's end (in a run of large DATA frames, one in every read).
  helpers::Buffer large_;
  bool input_used_up_ = false;  // by the call that gathered the frame last handed out
};

}  // namespace traffic_processing::protocollers::http::http_parser
