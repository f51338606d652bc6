// The Brotli and Zstandard decoders on their own: errors, bytes after the stream, empty
// chunks, the first output size and the compression-factor limit.
#include <gtest/gtest.h>

#include <string>

#include "codec_util.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/content_decoder/brotli_decoder.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/content_decoder/zstd_decoder.h"

namespace {

using namespace content_test;
using hp::BrotliDecoder;
using hp::IContentDecoder;
using hp::ZstdDecoder;

// The exceptions carry the full path of the throwing source without an extension. The tests give
// the last part only, and this prefix completes it.
constexpr const char kDir[] =
    "component/traffic_processing/protocollers/http/http_parser/source/common/content_decoder/";

// Runs `decode` and requires exactly the error type E, thrown from the given place. An exception
// of an unrelated type is not caught here and fails the test through the framework.
template <class E, class F>
void ExpectError(F decode, const std::string& file, std::int32_t line) {
  try {
    decode();
    ADD_FAILURE() << "no error";
  } catch (const E& e) {
    EXPECT_EQ(e.file(), kDir + file);
    EXPECT_EQ(e.line(), line);
    EXPECT_EQ(e.result(), uvo::eUnspecified);
    EXPECT_TRUE(e.detail().empty());
  }
}

TEST(BrotliDecoder, Errors) {
  ExpectError<IContentDecoder::Error>(
      [] {
        BrotliDecoder d(kNoLimits);
        // The explicit length 15 covers the four 0xFF bytes and the eleven characters of text
        // after them.
        std::string_view r("\xff\xff\xff\xff plain text", 15);
        d.Decode(r);
      },
      "brotli_decoder", 35);
  // A run of 1048576 zeros packs extremely well. To stay within a factor of 100 the body would
  // need at least 10486 bytes, so the limit is reached, while the factor 100000 used at the end
  // lets the same body through.
  const std::string zeros(1 << 20, '\0');
  const std::string body = Tool("brotli -c <{}", zeros);
  ExpectError<IContentDecoder::CompressionFactorLimitError>(
      [&] {
        BrotliDecoder d({100, 4096});
        DecodeWhole(d, body);
      },
      "brotli_decoder", 41);
  // Byte by byte: reached while the output of single bytes is drained.
  ExpectError<IContentDecoder::CompressionFactorLimitError>(
      [&] {
        BrotliDecoder d({100, 512});
        DecodeChunks(d, body, EvenCuts(body.size(), 1));
      },
      "brotli_decoder", 41);
  BrotliDecoder within({100000, 4096});
  EXPECT_EQ(DecodeWhole(within, body), zeros);
}

TEST(BrotliDecoder, BytesAfterTheStreamAreIgnored) {
  const std::string data = Text(5000);
  const std::string body = Tool("brotli -c <{}", data) + "tail bytes";
  // With pieces of one byte the tail arrives in calls of its own after the stream has ended. With
  // the whole body in one piece, the end and the tail share a call. Both must give the data alone.
  for (std::size_t split : {std::size_t{1}, std::size_t{5}, body.size()}) {
    BrotliDecoder decoder(kNoLimits);
    EXPECT_EQ(DecodeChunks(decoder, body, EvenCuts(body.size(), split)), data) << split;
  }
}

TEST(ZstdDecoder, Errors) {
  ExpectError<IContentDecoder::Error>(
      [] {
        ZstdDecoder d(kNoLimits);
        std::string_view r("plain text, no frame");
        d.Decode(r);
      },
      "zstd_decoder", 50);
  // A frame may be followed by another frame only.
  ExpectError<IContentDecoder::Error>(
      [] {
        ZstdDecoder d(kNoLimits);
        // Unlike the Brotli decoder, this one treats what follows a finished frame as the start of
        // another, so plain bytes there are an error.
        const std::string body = ZstdCompress("abc") + "tail bytes";
        DecodeWhole(d, body);
      },
      "zstd_decoder", 50);
  const std::string zeros(1 << 20, '\0');
  // Two ways of producing the compressed body must run into the same limit at the same place.
  for (const std::string& body : {ZstdCompress(zeros), ZstdCompressStream(zeros, 3, 1 << 20, false)}) {
    ExpectError<IContentDecoder::CompressionFactorLimitError>(
        [&] {
          ZstdDecoder d({100, 4096});
          DecodeWhole(d, body);
        },
        "zstd_decoder", 54);
    ZstdDecoder within({100000, 4096});
    EXPECT_EQ(DecodeWhole(within, body), zeros);
  }
}

TEST(ZstdDecoder, FirstOutputSizeOfZeroStillGrows) {
  // A declared size of 0, or a size threshold of 0, must not leave a buffer that cannot
  // double.
  const std::string data = Text(20000);
  // Three frames back to back, the first and last of them empty. The output has to be the middle
  // frame's data only, and the first frame confronts the decoder with a size of zero before any
  // real output.
  const std::string body = ZstdCompress("") + ZstdCompress(data) + ZstdCompress("");
  for (const hp::DecoderLimits limits : {kNoLimits, hp::DecoderLimits{0xFFFFFFFFu, 0}}) {
    for (std::size_t split : {std::size_t{1}, std::size_t{9}, body.size()}) {
      ZstdDecoder decoder(limits);
      EXPECT_EQ(DecodeChunks(decoder, body, EvenCuts(body.size(), split)), data) << split;
    }
  }
}

TEST(ContentDecoders, EmptyChunksNeverHangAndGiveNothing) {
  const std::string data = Text(2000);
  struct Case {
    const char* coding;
    std::string body;
  };
  const Case cases[] = {
      {"gzip", ZLibCompress(data, 31)},
      {"deflate", ZLibCompress(data, -15)},
      {"br", Tool("brotli -c <{}", data)},
      {"zstd", ZstdCompressStream(data)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coding);
    auto decoder = hp::FindContentCoding(c.coding)->factory->Create(kNoLimits);
    std::string out;
    // The bound includes the size itself. A body of 20 bytes gives pieces of 7, 7 and 6; one of 21
    // bytes gives three full pieces and then a last round in which `piece` is empty as well.
    for (std::size_t at = 0; at <= c.body.size(); at += 7) {
      // The view has a valid address but no length. Decode replaces its argument with the output,
      // so the check after the call looks at what was produced, not at the input.
      std::string_view empty(c.body.data() + at, 0);
      decoder->Decode(empty);
      EXPECT_TRUE(empty.empty());
      std::string_view piece(c.body.data() + at, std::min<std::size_t>(7, c.body.size() - at));
      decoder->Decode(piece);
      // `piece` now refers to decoded bytes. They are copied before the next Decode call, so the
      // test does not rely on how long the decoder keeps them.
      out += piece;
    }
    EXPECT_EQ(out, data);
  }
}

}  // namespace
