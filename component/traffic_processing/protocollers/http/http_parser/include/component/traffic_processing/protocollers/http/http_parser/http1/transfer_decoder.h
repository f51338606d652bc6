#pragma once
// Turns the framed body of one HTTP/1 message back into its bytes and finds where the message
// ends, so that whatever follows (the next message) stays with the caller.
//
// Where a peer could read the framing differently (a bad chunk size, a chunk line or trailer
// section past its bound, a request Transfer-Encoding that does not end in "chunked") the
// decoders throw MalformedMessageError: the connection is ended rather than forwarded.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/helpers/exception.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/response_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/header_parser.h"

namespace traffic_processing::protocollers::http::http_parser {

// Longest chunk line (size, extensions and terminator), whether it arrives whole or split.
inline constexpr std::size_t kMaxChunkLineBytes = std::size_t{64} << 10;
// Longest trailer section, closing empty line included.
inline constexpr std::size_t kMaxTrailerSectionBytes = std::size_t{1} << 20;

class IMessageLength {
 public:
  virtual bool IsLengthKnown() const = 0;

 protected:
  ~IMessageLength() = default;
};

class ITransferDecoder : public IMessageLength {
 public:
  class Error : public uvo::ExceptionBase<Error, traffic_processing::Exception> {
   public:
    using ExceptionBase::ExceptionBase;
  };

  virtual ~ITransferDecoder() = default;
  // False only for a body that ends when the connection closes.
  bool IsLengthKnown() const override = 0;
  // Consumes bytes from the front of `input`; `output` receives the body bytes they held (valid
  // until the next call). True once the body is complete: `input` then holds what follows it;
  // otherwise `input` is left empty.
  virtual bool Decode(std::string_view& input, std::string_view& output) = 0;
  // The chunked trailer section, closing empty line included; empty for other bodies.
  virtual std::string_view TakeRest() = 0;
};

class PlainDecoder final : public ITransferDecoder {
 public:
  static constexpr std::uint64_t kOpenEnded = ~std::uint64_t{0};

  PlainDecoder(std::uint64_t remaining, bool length_known, std::string_view terminator = {});
  bool IsLengthKnown() const override { return length_known_; }
  bool Decode(std::string_view& input, std::string_view& output) override;
  std::string_view TakeRest() override { return {}; }

 private:
  std::uint64_t remaining_;
  bool length_known_;
  helpers::Buffer terminator_;
};

class ChunkedDecoder final : public ITransferDecoder {
 public:
  class Error : public uvo::ExceptionBase<Error, ITransferDecoder::Error> {
   public:
    using ExceptionBase::ExceptionBase;
  };

  bool IsLengthKnown() const override { return true; }
  bool Decode(std::string_view& input, std::string_view& output) override;
  std::string_view TakeRest() override;

 private:
  enum class Step : std::uint8_t { kChunkLine, kChunkData, kTrailers, kNone };

  // Each answers whether it made progress; `data_`/`size_` are the bytes being worked on.
  bool ChunkLine();
  bool ChunkData();
  // Appends body bytes to output_, after the run handed back in place if there is one.
  void Gather(const char* from, std::size_t size);
  bool Trailers();

  Step step_ = Step::kChunkLine;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cursor_ = 0;
  helpers::Buffer held_;  // bytes of earlier calls that no step could use yet
  std::uint64_t remaining_ = 0;
  std::size_t line_scanned_ = 0;  // bytes of the chunk line known to hold no LF, from the cursor
  // The call's body bytes: while they are one run of the caller's own bytes they are handed
  // back in place (`in_place_`); a second run copies both into `output_`.
  const char* in_place_ = nullptr;
  std::size_t in_place_size_ = 0;
  bool caller_bytes_ = false;  // data_ is the caller's input, not held_
  std::size_t room_ = 0;       // the most body bytes this call can give
  helpers::Buffer output_;
  helpers::Buffer trailers_;
  std::size_t trailer_scanned_ = 0;   // complete trailer lines checked, counted from the cursor
  std::size_t trailer_searched_ = 0;  // bytes from the cursor known to hold no further LF
  HeadLineChecker trailer_lines_{HeadLineChecker::Section::kTrailers};
};

// Rewrites the framing line ends of a chunked body that ChunkedDecoder accepted: the module
// reads a bare LF as a line end (RFC 9112 section 2.2), so the chunk lines, the line end
// after each chunk's data and the trailer lines go out ending in CR LF, as every peer reads
// them. Sizes, extensions, data and trailer fields pass unchanged. Fed the body in order, in
// pieces of any size.
class ChunkedLineEnds {
 public:
  // `data` is replaced by the bytes to send: the caller's own bytes when no line needed a
  // CR, else a copy in `out` (valid until `out` is next used).
  void Rewrite(std::string_view& data, helpers::Buffer& out);

 private:
  enum class State : std::uint8_t { kSize, kLineRest, kData, kDataEnd, kTrailerLineStart, kTrailerLine, kDone };

  State state_ = State::kSize;
  std::uint64_t size_ = 0;       // of the chunk whose line is being read, then its data left
  bool after_cr_ = false;        // the byte before the next one is a CR
};

// The decoder for a request's body. A request whose Transfer-Encoding does not end in
// "chunked", and a CONNECT request with Content-Length or Transfer-Encoding, throw
// MalformedMessageError; with chunked framing a Content-Length is removed from the head (it
// does not go out).
std::unique_ptr<ITransferDecoder> CreateRequestTransferDecoder(IRequestHeader& request);
// The decoder for the body of the response to `request`. Transfer-Encoding removes a
// Content-Length from a response that has a body.
std::unique_ptr<ITransferDecoder> CreateResponseTransferDecoder(const IRequestHeader& request,
                                                                IResponseHeader& response);

}  // namespace traffic_processing::protocollers::http::http_parser
