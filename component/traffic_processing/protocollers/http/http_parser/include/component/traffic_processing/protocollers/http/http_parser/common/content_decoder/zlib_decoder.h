#pragma once
// The gzip and deflate codings (RFC 9110 section 8.4.1) through zlib's inflate. The gzip
// header (RFC 1952) is read here, so that a header split over any number of chunks is read
// the same; a gzip body of several members decodes every member.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/content_decoder/content_decoder.h"

namespace traffic_processing::protocollers::http::http_parser {

class ZLibDecoder final : public IContentDecoder {
 public:
  // Text ", error code = " and zlib's return code.
  class ZLibError : public uvo::ExceptionBase<ZLibError, IContentDecoder::Error> {
   public:
    ZLibError(const char* file, std::int32_t line, int code);
    ZLibError* clone() const override { return new ZLibError(*this); }
  };

  enum class Mode : std::uint8_t { kGZip, kDeflate };

  ZLibDecoder(DecoderLimits limits, Mode mode);
  ZLibDecoder(const ZLibDecoder&) = delete;
  ZLibDecoder& operator=(const ZLibDecoder&) = delete;
  ~ZLibDecoder() override;

  void Decode(std::string_view& range) override;

  // The window-bits value in use: 15 zlib wrapper, -15 raw deflate, 47 either wrapper.
  int window_bits() const noexcept { return window_bits_; }

 private:
  enum class Step : std::uint8_t {
    kMagic,        // 1F 8B 08
    kFlags,        // FLG, then MTIME, XFL and OS skipped
    kExtraLength,  // XLEN, little-endian
    kExtra,
    kName,
    kComment,
    kHeaderCrc,
    kInflate,
    kTrailer,     // CRC32 and ISIZE, not verified
    kNextMember,  // another member, or bytes that pass on
    kPass,
  };

  // One step over the front of [p, end); answers where the step stopped.
  const std::uint8_t* RunStep(const std::uint8_t* p, const std::uint8_t* end);
  const std::uint8_t* Skip(const std::uint8_t* p, const std::uint8_t* end, std::uint32_t total, Step next);
  const std::uint8_t* NextMember(const std::uint8_t* p, const std::uint8_t* end);
  const std::uint8_t* Inflate(const std::uint8_t* p, const std::uint8_t* end);
  // Reopens the stream with the other window bits in turn and inflates the stream's input
  // again; answers the bytes of [p, end) consumed.
  std::size_t Retry(const std::uint8_t* p, const std::uint8_t* end, std::size_t before, bool& ended);
  // Inflates [p, end) into the output until every byte it gives is out; answers the bytes
  // consumed and whether the stream ended.
  std::size_t InflateRun(const std::uint8_t* p, const std::uint8_t* end, bool& ended);
  void Open(int window_bits);
  void Close() noexcept;
  void EndProbe() noexcept;
  void AppendOutput(const std::uint8_t* p, std::size_t n);
  void Grow();
  void CheckFactor() const;

  DecoderLimits limits_;
  Mode mode_;
  z_stream stream_{};
  bool open_ = false;
  int window_bits_;
  // While set, an inflate failure reopens the stream with the other window bits and replays
  // the stream's input so far: until the first output, for at most 16 KiB of input.
  bool probing_ = true;
  helpers::Buffer probe_;  // inflate input of earlier calls while probing
  int first_byte_ = -1;    // of the deflate data: tells a gzip wrapper that zlib read
  helpers::Buffer out_;
  std::size_t produced_ = 0;      // bytes of out_ produced in this call
  std::size_t factor_input_ = 0;  // input that this call's output is measured against
  bool room_set_ = false;         // out_ was sized for this call
  Step step_;
  std::uint32_t count_ = 0;  // bytes of the current step already read
  std::uint8_t flags_ = 0;
  std::uint16_t extra_length_ = 0;
};

}  // namespace traffic_processing::protocollers::http::http_parser
