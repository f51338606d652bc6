// The coding table, the unsupported-coding report and the decoder chain: order, identity
// fallback with its trace, and which codings stay on the message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_util.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/content_decoder/zlib_decoder.h"
#include "testhost/tracer.h"

namespace {

using namespace content_test;
using hp::CompositContentDecoder;

hp::FieldValues Tokens(std::initializer_list<std::string_view> list) {
  hp::FieldValues v;
  for (std::string_view t : list) v.push_back(t);
  return v;
}

// Makes owned copies, so a ChainRun can still be read after the decoder that reported the codings
// is destroyed.
std::vector<std::string> Strings(const hp::FieldValues& v) { return std::vector<std::string>(v.begin(), v.end()); }

// An exact match, ignoring case, wins over containment: "x-gzip" gives row 5, but "x-gzip; q=0.5"
// equals no row and gives row 3, because "gzip" stands before "x-gzip" in the table. The token
// must contain the coding's name, not the reverse, so "gz" finds nothing. Row 4 answers to the
// empty token alone; if it took part in containment, "compress" would match it.
TEST(ContentCodings, FindContentCoding) {
  struct Case {
    const char* token;
    int row;  // -1: none
  };
  const Case cases[] = {
      {"deflate", 0},
      {"br", 1},
      {"zstd", 2},
      {"gzip", 3},
      {"", 4},
      {"x-gzip", 5},
      {"x-deflate", 6},
      {"identity", 7},
      {"GZIP", 3},
      {"X-GZip", 5},
      {"Identity", 7},
      // Containment, in table order.
      {"gzip;q=1", 3},
      {"x-gzip; q=0.5", 3},
      {"x-deflate;q=1", 0},
      {"bread", 1},
      {"pack200-gzip", 3},
      {"compress", -1},
      {"*", -1},
      {"aes128gcm", -1},
      {"gz", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    const hp::ContentCoding* row = hp::FindContentCoding(c.token);
    // The distance from the start of the table is the row number, so reordering kContentCodings
    // changes the numbers expected here.
    EXPECT_EQ(row ? row - hp::kContentCodings : -1, c.row);
  }
}

// A coding refused with q=0 is not reported: "exi;q=0" is skipped without a trace, while
// "exi;q=0.5" is reported with its parameter still attached. Results are appended to what `out`
// already holds, which is why "kept" stays in front, and each appended token leaves one trace, in
// token order.
TEST(ContentCodings, ExtractUnsupportedContentEncodings) {
  auto tracer = testhost::make<testhost::TracerImpl>();
  const hp::FieldValues tokens = Tokens({"gzip", "compress", "exi;q=0", "*", "br;q=0", "exi;q=0.5"});
  hp::FieldValues out = Tokens({"kept"});
  hp::ExtractUnsupportedContentEncodings(tracer.get(), tokens, out);
  EXPECT_EQ(Strings(out), (std::vector<std::string>{"kept", "compress", "*", "exi;q=0.5"}));
  const auto records = tracer->records();
  // The indexed reads below need three records, so a wrong count must end the test here.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, 300u);
  EXPECT_EQ(records[0].text, "Unsupported content encoding: compress");
  EXPECT_EQ(records[2].text, "Unsupported content encoding: exi;q=0.5");
}

// The check fires in Create, before any chunk is decoded. ADD_FAILURE is needed because a Create
// that accepted "compress" would otherwise let the test pass in silence.
TEST(CompositContentDecoder, UnknownCodingIsAContractFailure) {
  try {
    CompositContentDecoder::Create(nullptr, Tokens({"gzip", "compress"}), kNoLimits);
    ADD_FAILURE() << "no exception";
  } catch (const uvo::CheckFailedException& e) {
    // The source position carried by the exception is compared as a fixed value, so a change in
    // the reported number or path fails the test.
    EXPECT_EQ(e.line(), 133);
    EXPECT_STREQ(
        e.file(),
        "component/traffic_processing/protocollers/http/http_parser/source/common/content_decoder/content_decoder");
  }
}

// Identity and the empty token count neither as kept nor as decoded, so both lists stay empty
// although two codings were given.
TEST(CompositContentDecoder, IdentityCopiesNothing) {
  const std::string body = Text(1000);
  auto null = hp::NullContentDecoder::Create();
  auto empty_list = CompositContentDecoder::Create(nullptr, {}, kNoLimits);
  auto identity = CompositContentDecoder::Create(nullptr, Tokens({"identity", ""}), kNoLimits);
  // The casts give the braced list a single element type, which the range-for needs to deduce it.
  for (hp::IContentDecoder* d : {null.get(), static_cast<hp::IContentDecoder*>(empty_list.get()),
                                 static_cast<hp::IContentDecoder*>(identity.get())}) {
    std::string_view r(body);
    d->Decode(r);
    // Equal pointers, not just equal text, show that the view still refers to the caller's buffer.
    EXPECT_EQ(r.data(), body.data());
    EXPECT_EQ(r.size(), body.size());
  }
  EXPECT_TRUE(identity->KeptCodings().empty());
  EXPECT_TRUE(identity->DecodedCodings().empty());
  EXPECT_TRUE(identity->Settled());
}

// Decodes `body` under `split` through the chain; answers the output and the traces.
struct ChainRun {
  std::string out;
  std::vector<testhost::TracerImpl::Record> traces;
  // Together these split the listed codings: `kept` still applies to the output, `decoded` has
  // been removed from it.
  std::vector<std::string> kept, decoded;
  bool fell_back;
};
// The body must not be empty, or no chunk reaches the decoder, and `split` must not be 0, or
// EvenCuts never ends. The chain is unsettled until input arrives and has to be settled once the
// whole body is through.
ChainRun Decode(std::initializer_list<std::string_view> codings, std::string_view body, std::size_t split,
                hp::DecoderLimits limits = kNoLimits) {
  auto tracer = testhost::make<testhost::TracerImpl>();
  auto decoder = CompositContentDecoder::Create(tracer.get(), Tokens(codings), limits);
  EXPECT_FALSE(decoder->Settled());
  ChainRun run;
  run.out = DecodeChunks(*decoder, body, EvenCuts(body.size(), split));
  EXPECT_TRUE(decoder->Settled());
  run.traces = tracer->records();
  run.kept = Strings(decoder->KeptCodings());
  run.decoded = Strings(decoder->DecodedCodings());
  run.fell_back = decoder->FellBack();
  return run;
}

TEST(CompositContentDecoder, PlainTextLabelledGZipFallsBackToIdentity) {
  const std::string text = Text(3000);
  // At split 1 the decoder is called 3000 times, yet the switch is traced once and the bytes
  // already given to the gzip decoder still come out.
  for (std::size_t split : {std::size_t{1}, std::size_t{100}, text.size()}) {
    SCOPED_TRACE(split);
    const ChainRun run = Decode({"gzip"}, text, split);
    EXPECT_EQ(run.out, text);
    ASSERT_EQ(run.traces.size(), 1u);
    EXPECT_EQ(run.traces[0].level, 500u);
    EXPECT_EQ(run.traces[0].text, "Switch content decoder to identity");
    EXPECT_TRUE(run.fell_back);
    EXPECT_EQ(run.kept, std::vector<std::string>{"gzip"});
    EXPECT_TRUE(run.decoded.empty());
  }
}

TEST(CompositContentDecoder, InnerCodingFallsBackOnItsOwnFirstInput) {
  // Brotli gives nothing for the first chunks, so the gzip decoder sees its first input
  // only later; its failure there still falls back, and only it.
  const std::string text = Text(3000);
  // Codings are listed in the order they were applied, so "br" is undone first. Its output is
  // plain text, which the gzip stage then rejects.
  const std::string body = Tool("brotli -c <{}", text);
  for (std::size_t split : {std::size_t{1}, std::size_t{3}, body.size()}) {
    SCOPED_TRACE(split);
    const ChainRun run = Decode({"x-gzip", "br"}, body, split);
    EXPECT_EQ(run.out, text);
    EXPECT_EQ(run.traces.size(), 1u);
    EXPECT_EQ(run.kept, std::vector<std::string>{"x-gzip"});
    EXPECT_EQ(run.decoded, std::vector<std::string>{"br"});
  }
  // The outer coding falls back; the inner one then decodes what came.
  const std::string gzip = ZLibCompress(text, 31);
  // Here "zstd" is tried first, on bytes that are really gzip. It steps aside and hands them on
  // unchanged to the gzip stage.
  const ChainRun run = Decode({"gzip", "zstd"}, gzip, 50);
  EXPECT_EQ(run.out, text);
  EXPECT_EQ(run.kept, std::vector<std::string>{"zstd"});
  EXPECT_EQ(run.decoded, std::vector<std::string>{"gzip"});
}

TEST(CompositContentDecoder, FailureAfterTheFirstChunkPropagates) {
  const std::string text = Text(20000);
  // Up to a block boundary, then a block of the reserved type (RFC 1951 section 3.2.3).
  const std::string body = ZLibCompressParts({text, ""}, 31)[0] + "\x07 garbage";
  auto tracer = testhost::make<testhost::TracerImpl>();
  auto decoder = CompositContentDecoder::Create(tracer.get(), Tokens({"gzip"}), kNoLimits);
  // The appended tail is 9 bytes: 0x07, a space and "garbage". The low three bits of 0x07 mark a
  // final block of type 3. The empty second part above makes the text end on a full flush rather
  // than on the end of the stream, so the decoder still expects a block there.
  std::string_view first(body.data(), body.size() - 9);
  decoder->Decode(first);
  EXPECT_EQ(first, text);
  std::string_view second(body.data() + body.size() - 9, 9);
  EXPECT_THROW(decoder->Decode(second), hp::ZLibDecoder::ZLibError);
  EXPECT_TRUE(tracer->records().empty());
  // Decoded text has already gone to the caller, so passing the rest on as identity would mix two
  // forms of the body.
  EXPECT_FALSE(decoder->FellBack());
}

TEST(CompositContentDecoder, FactorLimit) {
  const std::string zeros(1 << 20, '\0');
  // One MiB of zeros shrinks about a thousandfold, far above the factor of 100, and its output far
  // exceeds the 4096-byte threshold.
  const std::string body = ZLibCompress(zeros, 15, 9);
  const hp::DecoderLimits limits{100, 4096};
  // On the first chunk: identity, the coding stays.
  const ChainRun first = Decode({"deflate"}, body, body.size(), limits);
  EXPECT_EQ(first.out, body);
  EXPECT_EQ(first.kept, std::vector<std::string>{"deflate"});
  // Later: the error reaches the caller.
  auto decoder = CompositContentDecoder::Create(nullptr, Tokens({"deflate"}), limits);
  // These two bytes are just the zlib header and give no output, but they use up the first chunk,
  // after which falling back is no longer possible.
  std::string_view head(body.data(), 2);
  decoder->Decode(head);
  std::string_view rest(body.data() + 2, body.size() - 2);
  EXPECT_THROW(decoder->Decode(rest), hp::IContentDecoder::CompressionFactorLimitError);
}

}  // namespace
