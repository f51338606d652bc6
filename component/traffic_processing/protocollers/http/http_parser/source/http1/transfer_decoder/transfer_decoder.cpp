#include "component/traffic_processing/protocollers/http/http_parser/http1/transfer_decoder.h"

#include <algorithm>
#include <cstring>

#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/header_helpers.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/malformed_message_error.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/start_line_detector.h"

namespace traffic_processing::protocollers::http::http_parser {
namespace {

constexpr const char kFile[] =
    "component/traffic_processing/protocollers/http/http_parser/source/http1/transfer_decoder/transfer_decoder";
constexpr std::int32_t kLineRequestCoding = 60;
constexpr std::int32_t kLineHttp10Coding = 62;
constexpr std::int32_t kLineChunkLine = 109;
constexpr std::int32_t kLineChunkSize = 120;
constexpr std::int32_t kLineChunkEnd = 126;
constexpr std::int32_t kLineTrailers = 140;
constexpr std::int32_t kLineConnectBody = 64;

constexpr std::string_view kContentLength = "Content-Length";
constexpr std::string_view kTransferEncoding = "Transfer-Encoding";
constexpr std::string_view kContentType = "Content-Type";
constexpr std::string_view kMultipart = "multipart/";
constexpr std::string_view kBoundary = "boundary=";

[[noreturn]] void BadChunkSize() { throw MalformedMessageError(kFile, kLineChunkSize, "Can't decode chunk size"); }

int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  const char f = static_cast<char>(c | 0x20);
  if (f >= 'a' && f <= 'f') return f - 'a' + 10;
  return -1;
}

// RFC 9112 section 7.1: 1*HEXDIG, then blanks only before ';' and the extensions, which are
// skipped. Signs, "0x" and an empty size are refused: peers would read them as other sizes.
std::uint64_t ReadChunkSize(const char* p, const char* end) {
  constexpr std::uint64_t kLimit = 0x7FFFFFFFFFFFFFFF;
  std::uint64_t value = 0;
  const char* digits = p;
  for (int d; p < end && (d = HexValue(*p)) >= 0; ++p) {
    if (value > (kLimit - static_cast<std::uint64_t>(d)) / 16) BadChunkSize();
    value = value * 16 + static_cast<std::uint64_t>(d);
  }
  if (p == digits || value == kLimit) BadChunkSize();
  const char* blanks = p;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  if (p == end) {
    if (p != blanks) BadChunkSize();
    return value;
  }
  if (*p != ';') BadChunkSize();
  // A CR or NUL inside the line would end it early for some peers.
  if (std::find_if(p, end, [](char c) { return c == '\r' || c == '\0'; }) != end) BadChunkSize();
  return value;
}

std::string_view Boundary(const IHeader& response) {
  if (!response.HasField(kContentType)) return {};
  const std::string_view type = response.GetField(kContentType);
  if (type.substr(0, kMultipart.size()) != kMultipart) return {};
  const std::size_t at = type.find(kBoundary, kMultipart.size());
  if (at == std::string_view::npos) return {};
  std::string_view boundary = type.substr(at + kBoundary.size());
  return boundary.substr(0, boundary.find(';'));
}

std::unique_ptr<ITransferDecoder> LengthDecoder(const IHeader& head) {
  std::uint64_t length = 0;
  GetContentLength(head, length);
  return std::make_unique<PlainDecoder>(length, length != PlainDecoder::kOpenEnded);
}

}  // namespace

PlainDecoder::PlainDecoder(std::uint64_t remaining, bool length_known, std::string_view terminator)
    : remaining_(remaining), length_known_(length_known) {
  if (terminator.empty()) return;
  const auto* t = reinterpret_cast<const std::uint8_t*>(terminator.data());
  terminator_.Assign(t, t + terminator.size());
}

bool PlainDecoder::Decode(std::string_view& input, std::string_view& output) {
  if (remaining_ != kOpenEnded) {
    if (input.size() >= remaining_) {
      const auto n = static_cast<std::size_t>(remaining_);
      output = input.substr(0, n);
      input.remove_prefix(n);
      remaining_ = 0;
      return true;
    }
    output = input;
    remaining_ -= input.size();
    input = {};
    return false;
  }
  output = input;
  if (terminator_.empty()) {
    input = {};
    return false;
  }
  const std::string_view terminator(reinterpret_cast<const char*>(terminator_.data()), terminator_.size());
  const std::size_t at = input.find(terminator);
  if (at != std::string_view::npos) {
    const std::size_t after = at + terminator.size();
    if (after == input.size()) {
      input = {};
      return true;
    }
    const char* rest = input.data() + after;
    if (DetectStatusLine(rest, input.data() + input.size()) == kDetected) {
      output = input.substr(0, after);
      input.remove_prefix(after);
      return true;
    }
  }
  input = {};
  return false;
}

bool ChunkedDecoder::Decode(std::string_view& input, std::string_view& output) {
  // Nothing held: the steps work on the caller's bytes and only an unused tail is copied.
  caller_bytes_ = held_.empty();
  if (caller_bytes_) {
    data_ = input.data();
    size_ = input.size();
  } else {
    const auto* in = reinterpret_cast<const std::uint8_t*>(input.data());
    held_.Append(in, in + input.size());
    data_ = reinterpret_cast<const char*>(held_.data());
    size_ = held_.size();
  }
  cursor_ = 0;
  output_.Clear();
  in_place_ = nullptr;
  in_place_size_ = 0;
  // Held bytes are never chunk data, so a call's body bytes never outnumber its new bytes.
  room_ = input.size();
  while (step_ != Step::kNone && cursor_ < size_) {
    bool progress = false;
    switch (step_) {
      case Step::kChunkLine: progress = ChunkLine(); break;
      case Step::kChunkData: progress = ChunkData(); break;
      case Step::kTrailers: progress = Trailers(); break;
      case Step::kNone: break;
    }
    if (!progress) break;
  }
  output = in_place_ ? std::string_view(in_place_, in_place_size_)
                     : std::string_view(reinterpret_cast<const char*>(output_.data()), output_.size());
  const char* rest = data_ + cursor_;
  const std::size_t rest_size = size_ - cursor_;
  if (step_ != Step::kNone) {
    if (!held_.empty()) {
      if (cursor_ != 0) held_.Consume(cursor_);
    } else if (rest_size) {
      const auto* r = reinterpret_cast<const std::uint8_t*>(rest);
      held_.Assign(r, r + rest_size);
    }
    input = {};
    return false;
  }
  if (held_.empty()) {
    input = std::string_view(rest, rest_size);
  } else {
    // The bytes after the body are the caller's last ones.
    input = std::string_view(input.data() + input.size() - rest_size, rest_size);
    held_.Clear();
  }
  return true;
}

bool ChunkedDecoder::ChunkLine() {
  const char* p = data_ + cursor_;
  const char* end = data_ + size_;
  // Bytes already known to hold no LF are not searched again when a line arrives in pieces.
  const char* from = p + line_scanned_;
  const char* lf = static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(end - from)));
  if (!lf) {
    const std::size_t pending = static_cast<std::size_t>(end - p);
    if (pending > kMaxChunkLineBytes) {
      throw MalformedMessageError(kFile, kLineChunkLine, "Chunk header not found");
    }
    line_scanned_ = pending;
    return false;
  }
  line_scanned_ = 0;
  if (static_cast<std::size_t>(lf + 1 - p) > kMaxChunkLineBytes) {
    throw MalformedMessageError(kFile, kLineChunkLine, "Chunk header not found");
  }
  const char* content_end = lf > p && lf[-1] == '\r' ? lf - 1 : lf;
  remaining_ = ReadChunkSize(p, content_end);
  cursor_ = static_cast<std::size_t>(lf + 1 - data_);
  step_ = remaining_ == 0 ? Step::kTrailers : Step::kChunkData;
  return true;
}

bool ChunkedDecoder::ChunkData() {
  if (remaining_ != 0) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, size_ - cursor_));
    if (take == 0) return false;
    const char* from = data_ + cursor_;
    if (caller_bytes_ && !in_place_ && output_.empty()) {
      // The first run of the caller's bytes goes back where it lies, uncopied.
      in_place_ = from;
      in_place_size_ = take;
    } else {
      Gather(from, take);
    }
    cursor_ += take;
    remaining_ -= take;
    if (remaining_ != 0) return false;
  }
  // The data must be followed directly by its line end; anything else is refused rather than
  // waited on, which would hold the rest of the connection without bound.
  if (cursor_ == size_) return false;
  if (data_[cursor_] == '\n') {
    cursor_ += 1;
  } else if (data_[cursor_] == '\r') {
    if (cursor_ + 1 == size_) return false;
    if (data_[cursor_ + 1] != '\n') {
      throw MalformedMessageError(kFile, kLineChunkEnd, "Chunk data not followed by line end");
    }
    cursor_ += 2;
  } else {
    throw MalformedMessageError(kFile, kLineChunkEnd, "Chunk data not followed by line end");
  }
  step_ = Step::kChunkLine;
  return true;
}

void ChunkedDecoder::Gather(const char* from, std::size_t size) {
  if (output_.capacity() < room_) {
    // Room for all of the call's body bytes at once: the output never grows while copying.
    helpers::Buffer room;
    room.Resize(room_);
    output_.swap(room);
    output_.Clear();
  }
  std::size_t at = output_.size();
  if (in_place_) {
    std::memcpy(output_.data(), in_place_, in_place_size_);
    at = in_place_size_;
    in_place_ = nullptr;
  }
  std::memcpy(output_.data() + at, from, size);
  output_.Resize(at + size);
}

bool ChunkedDecoder::Trailers() {
  // The section ends at its first empty line, its lines checked as a head's are, so that its
  // end never depends on how the bytes were split.
  const char* section = data_ + cursor_;
  const char* end = data_ + size_;
  for (;;) {
    const char* line = section + trailer_scanned_;
    const char* from = section + std::max(trailer_scanned_, trailer_searched_);
    const char* lf = static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(end - from)));
    if (!lf) {
      if (static_cast<std::size_t>(end - section) > kMaxTrailerSectionBytes) {
        throw MalformedMessageError(kFile, kLineTrailers, "Trailer section too long");
      }
      trailer_searched_ = static_cast<std::size_t>(end - section);
      return false;
    }
    trailer_scanned_ = static_cast<std::size_t>(lf + 1 - section);
    if (trailer_scanned_ > kMaxTrailerSectionBytes) {
      throw MalformedMessageError(kFile, kLineTrailers, "Trailer section too long");
    }
    // Trailers go out as received, so a bare CR (a line end to some peers) is refused here
    // rather than replaced.
    const char* content_end = lf > line && lf[-1] == '\r' ? lf - 1 : lf;
    if (std::memchr(line, '\r', static_cast<std::size_t>(content_end - line))) {
      throw MalformedMessageError(kFile, kLineTrailers, "Bare CR in trailer section");
    }
    if (trailer_lines_.OnLine(line, lf)) break;
  }
  const auto* s = reinterpret_cast<const std::uint8_t*>(section);
  trailers_.Assign(s, s + trailer_scanned_);
  cursor_ += trailer_scanned_;
  step_ = Step::kNone;
  return true;
}

std::string_view ChunkedDecoder::TakeRest() {
  return {reinterpret_cast<const char*>(trailers_.data()), trailers_.size()};
}

void ChunkedLineEnds::Rewrite(std::string_view& data, helpers::Buffer& out) {
  const char* p = data.data();
  const char* const end = p + data.size();
  const char* copied = p;  // bytes before this are in `out` once a CR was added
  bool rewritten = false;
  // At the LF at q, which ends a framing line: a CR goes in front unless one is there.
  auto line_end = [&](const char* q) {
    const bool cr = q > data.data() ? q[-1] == '\r' : after_cr_;
    if (cr) return;
    if (!rewritten) {
      out.Clear();
      rewritten = true;
    }
    out.Append(reinterpret_cast<const std::uint8_t*>(copied), reinterpret_cast<const std::uint8_t*>(q));
    static constexpr std::uint8_t kCr = '\r';
    out.Append(&kCr, &kCr + 1);
    copied = q;
  };
  while (p < end) {
    switch (state_) {
      case State::kSize:
      case State::kLineRest: {
        const char c = *p;
        if (c == '\n') {
          line_end(p);
          state_ = size_ == 0 ? State::kTrailerLineStart : State::kData;
        } else if (state_ == State::kSize && HexValue(c) >= 0) {
          // The decoder refused sizes of 2^63 - 1 and more; this never overflows.
          size_ = size_ * 16 + static_cast<std::uint64_t>(HexValue(c));
        } else {
          state_ = State::kLineRest;
        }
        ++p;
        break;
      }
      case State::kData: {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(size_, static_cast<std::size_t>(end - p)));
        p += take;
        size_ -= take;
        if (size_ == 0) state_ = State::kDataEnd;
        break;
      }
      case State::kDataEnd:
        if (*p == '\n') {
          line_end(p);
          state_ = State::kSize;
        }
        ++p;
        break;
      case State::kTrailerLineStart:
      case State::kTrailerLine: {
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!lf) {
          if (*p != '\r' || end - p > 1) state_ = State::kTrailerLine;
          p = end;
          break;
        }
        line_end(lf);
        // The empty line (LF or CR LF alone) ends the section.
        const bool empty = state_ == State::kTrailerLineStart && (lf == p || (lf == p + 1 && *p == '\r'));
        state_ = empty ? State::kDone : State::kTrailerLineStart;
        p = lf + 1;
        break;
      }
      case State::kDone:
        p = end;
        break;
    }
  }
  if (!data.empty()) after_cr_ = end[-1] == '\r';
  if (!rewritten) return;
  out.Append(reinterpret_cast<const std::uint8_t*>(copied), reinterpret_cast<const std::uint8_t*>(end));
  data = std::string_view(reinterpret_cast<const char*>(out.data()), out.size());
}

// RFC 9112 section 6.1: Transfer-Encoding in an HTTP/1.0 message is faulty framing, whatever
// else it says; HTTP/1.0 peers may frame it by Content-Length or by the connection's end.
static void RejectHttp10TransferCoding(std::string_view version, TransferCoding coding) {
  if (coding != TransferCoding::kNone && EqualsIgnoreCase(version, "HTTP/1.0")) {
    throw MalformedMessageError(kFile, kLineHttp10Coding, "Transfer-Encoding in an HTTP/1.0 message");
  }
}

std::unique_ptr<ITransferDecoder> CreateRequestTransferDecoder(IRequestHeader& request) {
  // A CONNECT request has no body (RFC 9110 section 9.3.6); one that announces a body is
  // refused, since a downstream that honours the field would take tunnel bytes for it.
  if (EqualsIgnoreCase(request.GetMethod(), "CONNECT") &&
      (request.HasField(kContentLength) || request.HasField(kTransferEncoding))) {
    throw MalformedMessageError(kFile, kLineConnectBody, "CONNECT request with a body");
  }
  if (RequestHasNoBody(request)) return std::make_unique<PlainDecoder>(0, true);
  const TransferCoding coding = GetTransferCoding(request);
  RejectHttp10TransferCoding(request.GetVersion(), coding);
  switch (coding) {
    case TransferCoding::kChunked:
      request.RemoveField(kContentLength);
      return std::make_unique<ChunkedDecoder>();
    case TransferCoding::kOther:
      throw MalformedMessageError(kFile, kLineRequestCoding, "Request Transfer-Encoding does not end in chunked");
    case TransferCoding::kNone:
      break;
  }
  return LengthDecoder(request);
}

std::unique_ptr<ITransferDecoder> CreateResponseTransferDecoder(const IRequestHeader& request,
                                                                IResponseHeader& response) {
  if (ResponseHasNoBody(request.GetMethod(), response.GetStatusCode())) {
    return std::make_unique<PlainDecoder>(0, true);
  }
  const TransferCoding coding = GetTransferCoding(response);
  RejectHttp10TransferCoding(response.GetVersion(), coding);
  if (coding != TransferCoding::kNone) response.RemoveField(kContentLength);
  if (coding == TransferCoding::kChunked) return std::make_unique<ChunkedDecoder>();
  if (coding == TransferCoding::kNone && HasContentLength(response)) return LengthDecoder(response);
  const std::string_view boundary = Boundary(response);
  if (boundary.empty()) return std::make_unique<PlainDecoder>(PlainDecoder::kOpenEnded, false);
  uvo::types::string_t terminator;
  terminator.append(std::string_view("\r\n--"));
  terminator.append(boundary);
  terminator.append(std::string_view("--"));
  return std::make_unique<PlainDecoder>(PlainDecoder::kOpenEnded, false, terminator.view());
}

}  // namespace traffic_processing::protocollers::http::http_parser
