#pragma once
// Frame octets for the HTTP/2 frame tests, and the checks of the errors they raise.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame_parser.h"

namespace h2test {

namespace hp = traffic_processing::protocollers::http::http_parser;
using traffic_processing::protocollers::http::ConnectionError;
using traffic_processing::protocollers::http::StreamError;
using Bytes = std::vector<std::uint8_t>;

inline constexpr const char* kFrameFile =
    "component/traffic_processing/protocollers/http/http_parser/source/http2/frame_parser/frame";
inline constexpr const char* kParserFile =
    "component/traffic_processing/protocollers/http/http_parser/source/http2/frame_parser/frame_parser";

inline void PutU16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
inline void PutU32(Bytes& out, std::uint32_t v) {
  PutU16(out, v >> 16);
  PutU16(out, v & 0xFFFF);
}

// One frame; `length` overrides the header's length field when given.
inline Bytes MakeFrame(std::uint32_t type, std::uint8_t flags, std::uint32_t stream_id, const Bytes& payload,
                       std::int64_t length = -1) {
  Bytes out;
  const std::uint32_t n = length < 0 ? static_cast<std::uint32_t>(payload.size()) : static_cast<std::uint32_t>(length);
  out.push_back(static_cast<std::uint8_t>(n >> 16));
  PutU16(out, n & 0xFFFF);
  out.push_back(static_cast<std::uint8_t>(type));
  out.push_back(flags);
  PutU32(out, stream_id);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes ToBytes(hp::Http2Bytes range) { return Bytes(range.begin(), range.end()); }
inline Bytes ToBytes(const traffic_processing::helpers::Buffer& b) { return Bytes(b.begin(), b.end()); }

// The octets in a heap block of exactly their size, so that ASan reports any read past them
// (a std::vector may have spare capacity behind its end).
class ExactCopy {
 public:
  explicit ExactCopy(const Bytes& bytes)
      : size_(bytes.size()), data_(new std::uint8_t[bytes.size() ? bytes.size() : 1]) {
    if (size_) std::memcpy(data_.get(), bytes.data(), size_);
  }
  hp::Http2Bytes range() const { return {data_.get(), size_}; }
  const std::uint8_t* begin() const { return data_.get(); }
  const std::uint8_t* end() const { return data_.get() + size_; }

 private:
  std::size_t size_;
  std::unique_ptr<std::uint8_t[]> data_;
};

// The frame record that the parser makes of one whole frame (any length accepted).
inline std::unique_ptr<hp::Frame> ToFrame(const Bytes& bytes) {
  hp::FrameParser parser;
  parser.SetMaxFrameSize(hp::kLargestMaxFrameSize);
  ExactCopy copy(bytes);
  hp::Http2Bytes in = copy.range();
  std::unique_ptr<hp::Frame> frame = parser.Parse(in);
  EXPECT_TRUE(frame && in.empty()) << "not exactly one frame";
  return frame;
}

enum class ErrorKind { kNone, kConnection, kStream };

struct ExpectedError {
  ErrorKind kind = ErrorKind::kNone;
  std::uint32_t code = 0;
  std::int32_t line = 0;
  std::uint32_t stream_id = 0;  // stream errors only
};

inline ExpectedError CE(std::uint32_t code, std::int32_t line) { return {ErrorKind::kConnection, code, line, 0}; }
inline ExpectedError SE(std::uint32_t stream, std::uint32_t code, std::int32_t line) {
  return {ErrorKind::kStream, code, line, stream};
}

// Runs `f` and checks that it throws exactly the expected HTTP/2 error, recorded in `file`.
inline void ExpectHttp2Error(const std::function<void()>& f, const ExpectedError& want, const char* file) {
  try {
    f();
    ADD_FAILURE() << "nothing thrown";
  } catch (const StreamError& e) {
    EXPECT_EQ(want.kind, ErrorKind::kStream) << "stream error at line " << e.line();
    EXPECT_EQ(e.GetStreamId(), want.stream_id);
    EXPECT_EQ(e.GetErrorCode(), want.code);
    EXPECT_EQ(e.line(), want.line);
    EXPECT_STREQ(e.file(), file);
    EXPECT_EQ(e.result(), hp::Http2ErrorResult(want.code));
  } catch (const ConnectionError& e) {
    EXPECT_EQ(want.kind, ErrorKind::kConnection) << "connection error at line " << e.line();
    EXPECT_EQ(e.GetErrorCode(), want.code);
    EXPECT_EQ(e.line(), want.line);
    EXPECT_STREQ(e.file(), file);
    EXPECT_EQ(e.result(), hp::Http2ErrorResult(want.code));
  }
}

}  // namespace h2test
