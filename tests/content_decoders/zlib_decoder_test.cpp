// The gzip and deflate decoder on its own: wrapper retries, errors and their texts, bytes
// after the stream, empty chunks and the compression-factor limit.
#include "component/traffic_processing/protocollers/http/http_parser/common/content_decoder/zlib_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "codec_util.h"

namespace {

using namespace content_test;
using hp::ZLibDecoder;
using Mode = ZLibDecoder::Mode;

constexpr const char kFile[] =
    "component/traffic_processing/protocollers/http/http_parser/source/common/content_decoder/zlib_decoder";

std::string Narrow(const uvo::types::u16string_t& s) { return std::string(s.begin(), s.end()); }

// Runs `decode` and answers the ZLibError it throws.
template <class F>
void ExpectZLibError(F decode, std::int32_t line, const char* detail) {
  try {
    decode();
    ADD_FAILURE() << "no error";
  } catch (const ZLibDecoder::ZLibError& e) {
    EXPECT_STREQ(e.file(), kFile);
    EXPECT_EQ(e.line(), line);
    EXPECT_EQ(e.result(), uvo::eUnspecified);
    EXPECT_EQ(Narrow(e.detail()), detail);
  }
}

TEST(ZLibDecoder, RetriesPickTheWrapperUnderAnySplit) {
  const std::string data = Text(5000);
  struct Case {
    const char* name;
    Mode mode;
    std::string body;
    int window_bits;
  };
  std::string gzip_around_zlib("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  gzip_around_zlib += ZLibCompress(data, 15) + std::string(8, '\0');
  const Case cases[] = {
      {"zlib as deflate", Mode::kDeflate, ZLibCompress(data, 15), 15},
      {"raw as deflate", Mode::kDeflate, ZLibCompress(data, -15), -15},
      {"gzip as deflate", Mode::kDeflate, ZLibCompress(data, 31), 47},
      {"gzip", Mode::kGZip, ZLibCompress(data, 31), -15},
      {"zlib inside a gzip header", Mode::kGZip, gzip_around_zlib, 15},
  };
  for (const Case& c : cases) {
    for (std::size_t split : {std::size_t{1}, std::size_t{2}, std::size_t{3}, c.body.size()}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", split " << split);
      ZLibDecoder decoder(kNoLimits, c.mode);
      EXPECT_EQ(DecodeChunks(decoder, c.body, EvenCuts(c.body.size(), split)), data);
      EXPECT_EQ(decoder.window_bits(), c.window_bits);
    }
  }
}

TEST(ZLibDecoder, EmptyChunksChangeNothing) {
  // An empty first chunk keeps the retries: the raw stream below still needs them.
  const std::string data = Text(3000);
  const std::string body = ZLibCompress(data, -15) + "after";
  ZLibDecoder decoder(kNoLimits, Mode::kDeflate);
  std::string out;
  for (std::size_t at = 0; at <= body.size(); ++at) {
    std::string_view empty(body.data() + at, 0);
    decoder.Decode(empty);
    EXPECT_TRUE(empty.empty());
    if (at < body.size()) {
      std::string_view one(body.data() + at, 1);
      decoder.Decode(one);
      out += one;
    }
  }
  EXPECT_EQ(out, data + "after");
  EXPECT_EQ(decoder.window_bits(), -15);
}

TEST(ZLibDecoder, Errors) {
  const std::string zlib = ZLibCompress(Text(20000), 15);
  // Not a gzip identification: no retry for the header.
  ExpectZLibError(
      [] {
        ZLibDecoder d(kNoLimits, Mode::kGZip);
        std::string_view r("\x1f\x8b\x09", 3);
        d.Decode(r);
      },
      103, ", error code = -3");
  // Text is none of raw, zlib or gzip.
  ExpectZLibError(
      [] {
        ZLibDecoder d(kNoLimits, Mode::kDeflate);
        std::string_view r("hello world, plain text");
        d.Decode(r);
      },
      222, ", error code = -1");
  // Once output came, a failure raises as zlib reports it (Z_DATA_ERROR).
  ExpectZLibError(
      [&] {
        ZLibDecoder d(kNoLimits, Mode::kDeflate);
        std::string_view first(zlib.data(), zlib.size() / 2);
        d.Decode(first);
        ASSERT_FALSE(first.empty());
        const std::string bad(100, '\xff');
        std::string_view r(bad);
        d.Decode(r);
      },
      300, ", error code = -3");
}

TEST(ZLibDecoder, BytesAfterTheStreamPassOn) {
  const std::string data = Text(4000);
  struct Case {
    const char* name;
    Mode mode;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {"zlib", Mode::kDeflate, ZLibCompress(data, 15) + "tail", data + "tail"},
      {"raw", Mode::kDeflate, ZLibCompress(data, -15) + "tail", data + "tail"},
      // The 8 trailer bytes are dropped first.
      {"gzip", Mode::kGZip, ZLibCompress(data, 31) + "tail", data + "tail"},
      // Bytes that begin like another member but are none pass with the held part.
      {"gzip, partial magic", Mode::kGZip, ZLibCompress(data, 31) + "\x1f\x8bX tail", data + "\x1f\x8bX tail"},
      {"gzip as deflate", Mode::kDeflate,
       ZLibCompress(data, 31) + "\x1f"
                                "tail",
       data + "\x1f"
              "tail"},
  };
  for (const Case& c : cases) {
    for (std::size_t split = 1; split <= c.body.size(); split += split < 20 ? 1 : 97) {
      SCOPED_TRACE(::testing::Message() << c.name << ", split " << split);
      ZLibDecoder decoder(kNoLimits, c.mode);
      EXPECT_EQ(DecodeChunks(decoder, c.body, EvenCuts(c.body.size(), split)), c.expected);
    }
  }
}

TEST(ZLibDecoder, BytesAfterTheStreamAreNotCopied) {
  const std::string body = ZLibCompress("abc", 15);
  ZLibDecoder decoder(kNoLimits, Mode::kDeflate);
  std::string_view r(body);
  decoder.Decode(r);
  ASSERT_EQ(r, "abc");
  const std::string tail = "later chunk";
  std::string_view t(tail);
  decoder.Decode(t);
  EXPECT_EQ(t.data(), tail.data());
  EXPECT_EQ(t.size(), tail.size());
}

TEST(ZLibDecoder, FactorLimit) {
  const std::string zeros(1 << 20, '\0');
  const std::string body = ZLibCompress(zeros, 15, 9);
  // Whole: a thousandfold, far past the limit.
  {
    ZLibDecoder decoder({100, 4096}, Mode::kDeflate);
    std::string_view r(body);
    EXPECT_THROW(decoder.Decode(r), hp::IContentDecoder::CompressionFactorLimitError);
  }
  // One byte at a time, each byte gives about a kilobyte: zlib takes the byte at once and
  // the limit is reached while its output is drained.
  {
    ZLibDecoder decoder({100, 512}, Mode::kDeflate);
    EXPECT_THROW(DecodeChunks(decoder, body, EvenCuts(body.size(), 1)),
                 hp::IContentDecoder::CompressionFactorLimitError);
  }
  // A bomb chunk whose output fits in the room that an earlier chunk left: no growth, and
  // still the limit.
  {
    const auto pieces = ZLibCompressParts({Random(200000), zeros}, 15);
    ZLibDecoder decoder({100, 4096}, Mode::kDeflate);
    std::string_view first(pieces[0]);
    decoder.Decode(first);
    EXPECT_EQ(first.size(), 200000u);
    std::string_view second(pieces[1]);
    EXPECT_THROW(decoder.Decode(second), hp::IContentDecoder::CompressionFactorLimitError);
  }
  // Output below the size threshold is never limited, whatever the factor.
  {
    ZLibDecoder decoder({100, 1 << 20}, Mode::kDeflate);
    EXPECT_EQ(DecodeChunks(decoder, body, EvenCuts(body.size(), 1)), zeros);
  }
  // A factor within the limit passes, however large the output.
  {
    ZLibDecoder decoder({2000, 0}, Mode::kDeflate);
    EXPECT_EQ(DecodeWhole(decoder, body), zeros);
  }
}

}  // namespace
