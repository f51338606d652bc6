// HPACK primitives: representations, prefixed integers, string literals and the Huffman code.
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_primitives.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/source/http2/header_parser/huffman_code.h"
#include "hpack_test_util.h"

namespace {

using namespace hpack_test;
using hpack::Representation;

// The decoding functions return the project's own string type; copying by pointer and size gives
// gtest a std::string to compare and print, and keeps zero octets that a C-string copy would stop
// at.
std::string Str(const uvo::types::string_t& s) { return std::string(s.data(), s.size()); }

TEST(HpackRepresentation, FirstOctetGivesTheRepresentationAndItsPrefix) {
  struct Case {
    std::uint8_t octet;
    Representation representation;
    // The two split the first octet: pattern holds the fixed high bits, mask the low bits where
    // the integer starts. In each row octet & ~mask equals pattern, as in 0x3F & 0xE0 = 0x20.
    std::uint8_t pattern, mask;
  };
  // Each representation appears with its highest and its lowest first octet, so a boundary moved
  // by one fails a row: 0x80 is still indexed, 0x7F already a literal with indexing.
  const Case cases[] = {
      {0xFF, Representation::kIndexed, 0x80, 0x7F},
      {0x80, Representation::kIndexed, 0x80, 0x7F},
      {0x7F, Representation::kLiteralWithIndexing, 0x40, 0x3F},
      {0x40, Representation::kLiteralWithIndexing, 0x40, 0x3F},
      {0x3F, Representation::kTableSizeUpdate, 0x20, 0x1F},
      {0x20, Representation::kTableSizeUpdate, 0x20, 0x1F},
      {0x1F, Representation::kLiteralNeverIndexed, 0x10, 0x0F},
      {0x10, Representation::kLiteralNeverIndexed, 0x10, 0x0F},
      {0x0F, Representation::kLiteralWithoutIndexing, 0x00, 0x0F},
      {0x00, Representation::kLiteralWithoutIndexing, 0x00, 0x0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.octet));
    const std::uint8_t octet[] = {c.octet};
    hpack::Bytes range(octet);
    EXPECT_EQ(hpack::ClassifyRepresentation(range), c.representation);
    EXPECT_EQ(range.size(), 1u);  // not consumed
    EXPECT_EQ(hpack::GetPatternBits(c.representation), c.pattern);
    EXPECT_EQ(hpack::GetPrefixMask(c.representation), c.mask);
  }
  // The five representations are 0 to 4, so 5 is the first value outside the enum's range; both
  // lookups answer 0 for it instead of throwing.
  EXPECT_EQ(hpack::GetPatternBits(static_cast<Representation>(5)), 0);
  EXPECT_EQ(hpack::GetPrefixMask(static_cast<Representation>(5)), 0);
  // An indexed field shares its kind with a literal with indexing. A table size update carries no
  // field and so has no expectation here.
  EXPECT_EQ(hpack::GetFieldKind(Representation::kIndexed), hpack::FieldKind::kWithIndexing);
  EXPECT_EQ(hpack::GetFieldKind(Representation::kLiteralWithIndexing), hpack::FieldKind::kWithIndexing);
  EXPECT_EQ(hpack::GetFieldKind(Representation::kLiteralWithoutIndexing), hpack::FieldKind::kWithoutIndexing);
  EXPECT_EQ(hpack::GetFieldKind(Representation::kLiteralNeverIndexed), hpack::FieldKind::kNeverIndexed);
  // The last two arguments name the source and the line the error must come from. Moving a throw
  // in the HPACK sources therefore means updating these numbers throughout the tests.
  ExpectCompressionError([] { hpack::ClassifyRepresentation(hpack::Bytes()); }, "hpack_coder_detail", 76);
}

TEST(HpackInteger, ReadsPrefixAndContinuationOctets) {
  struct Case {
    const char* hex;
    std::uint32_t mask;
    std::uint32_t value;
    std::size_t consumed;
  };
  // Continuation octets carry 7 bits each, lowest group first, added to the full prefix. For
  // 1f9a0a: 31 + 0x1a + (0x0a << 7) = 31 + 26 + 1280 = 1337.
  const Case cases[] = {
      {"0a", 31, 10, 1},                      // RFC 7541 C.1.1
      {"1f9a0a", 31, 1337, 3},                // C.1.2
      {"2a", 255, 42, 1},                     // C.1.3
      {"1f00", 31, 31, 2},                    // the prefix alone, all ones
      {"ea", 31, 10, 1},                      // bits above the prefix are not the integer's
      {"7f8001", 127, 127 + 128, 3},          // a zero group in between
      {"1f9a0aff", 31, 1337, 3},              // stops after the last continuation octet
      {"ff80ffffff0f", 127, 0xFFFFFFFFu, 6},  // 127 + 0xFFFFFF80: the largest value
      {"0fe0ffffff0f", 15, 0xFFFFFFFFu - 16, 6},
      {"ff80808080 00", 127, 127, 6},  // five continuation octets of zeros
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const ExactBytes in(FromHex(c.hex));
    hpack::Bytes range = in.span();
    EXPECT_EQ(hpack::ReadInteger(range, c.mask), c.value);
    // ReadInteger moves the front of range past what it read, while span() gives the whole input
    // again, so the difference in size is the number of octets consumed.
    EXPECT_EQ(in.span().size() - range.size(), c.consumed);
  }
}

TEST(HpackInteger, MalformedIntegersAreCompressionErrors) {
  struct Case {
    const char* hex;
    std::uint32_t mask;
    int line;
  };
  // The lines tell three failures apart: no octet at all (121), input that ends while another
  // octet is due (109), and a value or length beyond 32 bits (113). ff81ffffff0f is just one above
  // the largest value accepted.
  const Case cases[] = {
      {"", 31, 121},
      {"1f", 31, 109},               // C.1.2 cut after the prefix
      {"1f9a", 31, 109},             // cut inside the continuation octets
      {"fff0ffffff0f", 127, 113},    // 127 + 0xFFFFFF90: 2^32 + 15
      {"ff81ffffff0f", 127, 113},    // 127 + 0xFFFFFF81: 2^32
      {"ff8080808010", 127, 113},    // 2^32 in the fifth group
      {"ff808080808000", 127, 113},  // a sixth continuation octet, even of zeros
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const ExactBytes in(FromHex(c.hex));
    ExpectCompressionError(
        [&] {
          hpack::Bytes range = in.span();
          hpack::ReadInteger(range, c.mask);
        },
        "hpack_coder_detail", c.line);
  }
}

TEST(HpackInteger, WritesAndReadsBackEveryPrefixAtItsEdges) {
  struct Case {
    std::uint8_t pattern, mask;
    std::uint32_t value;
    const char* hex;
  };
  // A value equal to the mask does not fit the prefix, since all ones announce continuation
  // octets. So 30 is the single octet 3e, but 31 needs 3f and a zero octet.
  const Case cases[] = {
      {0x20, 31, 31, "3f00"},  // the prefix alone, all ones
      {0x20, 31, 30, "3e"},
      {0x00, 31, 1337, "1f9a0a"},  // C.1.2
      {0x80, 127, 0xFFFFFFFFu, "ff80ffffff0f"},
      {0x40, 63, 0, "40"},
  };
  for (const Case& c : cases) {
    Buffer out;
    hpack::WriteInteger(c.pattern, c.mask, c.value, out);
    EXPECT_EQ(ToHex(out), c.hex);
  }
  // Every representation's prefix, around the prefix value and at the 7-bit group edges.
  for (std::uint8_t r = 0; r <= 4; ++r) {
    const auto rep = static_cast<Representation>(r);
    const std::uint8_t mask = hpack::GetPrefixMask(rep);
    const std::uint64_t m = mask;
    // Offsets from the mask decide the length: m + 127 is the last value with one continuation
    // octet and m + 128 the first with two. With a 7-bit prefix, 254 is ff7f and 255 is ff8001.
    for (std::uint64_t base :
         {std::uint64_t{0}, m, m + 127, m + 128, m + 16383, m + 16384, m + 0x1FFFFF, std::uint64_t{0xFFFFFFFF}}) {
      // The arithmetic is 64 bits wide so that both ends can be stepped over: 0 - 1 wraps to a
      // huge value and 0xFFFFFFFF + 1 is 2^32, and the check below drops both.
      for (std::uint64_t v : {base - 1, base, base + 1}) {
        if (v > 0xFFFFFFFF) continue;
        SCOPED_TRACE(::testing::Message() << int(r) << " " << v);
        Buffer out;
        out.Resize(3);  // appended behind what is there
        hpack::WriteInteger(hpack::GetPatternBits(rep), mask, static_cast<std::uint32_t>(v), out);
        const ExactBytes in(out.data() + 3, out.size() - 3);
        hpack::Bytes range = in.span();
        // The value's bits must leave the pattern intact for this to hold. Classifying consumes
        // nothing, so ReadInteger starts at the same octet.
        EXPECT_EQ(hpack::ClassifyRepresentation(range), rep);
        EXPECT_EQ(hpack::ReadInteger(range, mask), v);
        EXPECT_TRUE(range.empty());
      }
    }
  }
  Buffer out;
  // Pattern 0x30 and mask 0x1F share the bit 0x10, which would mix the pattern with the value. The
  // call must fail before it appends anything, hence the empty buffer.
  ExpectCompressionError([&] { hpack::WriteInteger(0x30, 31, 1, out); }, "hpack_coder_detail", 168);
  EXPECT_EQ(out.size(), 0u);
}

// The examples of RFC 7541 C.4 and C.6 and the code lengths they show.
struct HuffmanExample {
  const char* text;
  const char* hex;
};
// "302" and "307" show both ends of padding: 6 + 5 + 5 bits fill two octets exactly, while 6 + 5 +
// 6 = 17 bits leave seven padding ones in the third.
const HuffmanExample kHuffmanExamples[] = {
    {"www.example.com", "f1e3c2e5f23a6ba0ab90f4ff"},
    {"no-cache", "a8eb10649cbf"},
    {"custom-key", "25a849e95ba97d7f"},
    {"custom-value", "25a849e95bb8e8b4bf"},
    {"302", "6402"},
    {"private", "aec3771a4b"},
    {"Mon, 21 Oct 2013 20:13:21 GMT", "d07abe941054d444a8200595040b8166e082a62d1bff"},
    {"https://www.example.com", "9d29ad171863c78f0b97c8e9ae82ae43d3"},
    {"307", "640eff"},
    {"gzip", "9bd9ab"},
    {"foo=ASDJKHQKBZXOQWEOPIUAXQWEOIU; max-age=3600; version=1",
     "94e7821dd7f2e6c7b335dfdfcd5b3960d5af27087f3672c1ab270fb5291f9587316065c003ed4ee5b1063d5007"},
    {"", ""},
};

TEST(HpackHuffman, EncodesAndDecodesTheRfcExamples) {
  for (const HuffmanExample& e : kHuffmanExamples) {
    SCOPED_TRACE(e.text);
    Buffer out;
    hpack::HuffmanEncode(e.text, out);
    EXPECT_EQ(ToHex(out), e.hex);
    // A string literal carries its length in front of its octets, so a length computed ahead has
    // to match what the encoder really appends.
    EXPECT_EQ(hpack::HuffmanEncodedLength(e.text), out.size());
    const ExactBytes in(FromHex(e.hex));
    EXPECT_EQ(Str(hpack::HuffmanDecode(in.begin(), in.end())), e.text);
  }
}

TEST(HpackHuffman, EveryOctetValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Each octet alone (every code length with every padding) and all of them in a row.
  for (int i = 0; i <= 256; ++i) {
    // Round 256 is the extra one, with 512 octets in a single string; there codes start at varying
    // bit positions instead of at the front of an octet.
    const std::string text = i < 256 ? all.substr(static_cast<std::size_t>(i), 1) : all + all;
    Buffer out;
    hpack::HuffmanEncode(text, out);
    ASSERT_EQ(out.size(), hpack::HuffmanEncodedLength(text));
    const ExactBytes in(out.data(), out.size());
    ASSERT_EQ(Str(hpack::HuffmanDecode(in.begin(), in.end())), text) << i;
  }
}

TEST(HpackHuffman, BadPaddingAndEosAreCompressionErrors) {
  struct Case {
    const char* hex;
    int line;
  };
  const Case cases[] = {
      {"a8eb10649c", 124},      // no-cache without its last octet: the cut code holds a 0
      {"a8eb10649cbfff", 125},  // 13 padding bits
      {"ff", 125},              // 8 ones and nothing else
      {"fe", 124},              // 7 ones then a 0
      {"1e", 124},              // 'a' (00011) then 110: padding with a 0
      {"fffffff0", 124},        // LF (28 ones, 00) then 00
      {"fffffffc", 145},        // EOS (30 ones) decoded
      {"07fffffff0", 145},      // '0' then EOS across octets
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const ExactBytes in(FromHex(c.hex));
    ExpectCompressionError([&] { hpack::HuffmanDecode(in.begin(), in.end()); }, "huffman", c.line);
  }
  // This is the intact form of the first two rows: 43 code bits and five padding ones, so the
  // failures above come from the cut and the added octet alone.
  const ExactBytes ok(FromHex("a8eb10649cbf"));
  EXPECT_EQ(Str(hpack::HuffmanDecode(ok.begin(), ok.end())), "no-cache");
  const ExactBytes one_pad(FromHex("07"));  // '0' (00000) and 3 padding ones
  EXPECT_EQ(Str(hpack::HuffmanDecode(one_pad.begin(), one_pad.end())), "0");
}

// The plain reading of the code, one bit at a time, as the reference of the table-driven
// decoder: the same text, or the same error line.
std::string ReferenceHuffmanDecode(const std::vector<std::uint8_t>& in) {
  // Built once, on the first call. The key needs the bit count beside the code, because leading
  // zeros count: 3 in five bits is 'a' (00011), but 3 in six bits is '0' followed by a 1.
  static const auto codes = [] {
    using hpack::detail::kHuffmanCodes;
    std::map<std::pair<unsigned, std::uint32_t>, unsigned> m;
    for (unsigned s = 0; s < kHuffmanCodes.size(); ++s) m[{kHuffmanCodes[s].bits, kHuffmanCodes[s].code}] = s;
    return m;
  }();
  std::string out;
  unsigned bits = 0;
  std::uint32_t code = 0;
  bool all_ones = true;
  for (std::uint8_t octet : in) {
    for (int i = 7; i >= 0; --i) {
      const unsigned bit = (octet >> i) & 1;
      code = code << 1 | bit;
      ++bits;
      all_ones = all_ones && bit;
      const auto it = codes.find({bits, code});
      // No code is the beginning of another, so the first match is the symbol and a miss just
      // means reading on. The longest code has 30 bits, which fits the 32-bit accumulator.
      if (it == codes.end()) continue;
      // Symbols 0 to 255 are octets and 256 is EOS, which has to be caught before the cast to char
      // below would turn it into a zero octet.
      if (it->second == 256) return "error 145";
      out += static_cast<char>(it->second);
      bits = 0;
      code = 0;
      // Restarting here makes all_ones describe only the bits since the last symbol, which are the
      // padding if the input ends now.
      all_ones = true;
    }
  }
  // The order matters for input that breaks both rules: fe leaves eight bits with a 0 among them
  // and must report 124, not 125, as the table-driven decoder does.
  if (bits && !all_ones) return "error 124";
  if (bits >= 8) return "error 125";
  // The prefix keeps results apart from failures: a text that happens to read "error 124" comes
  // back as "ok error 124".
  return "ok " + out;
}

TEST(HpackHuffman, TableDecoderAgreesWithTheBitByBitReading) {
  // A fixed seed gives the same sequence on every run, so a failing round can be repeated.
  std::mt19937 rng(7541);
  for (int round = 0; round < 10000; ++round) {
    // Mostly valid strings, then cut, extended or with one bit flipped.
    std::string text(rng() % 24, '\0');
    // Three octets in four come from the 40 values starting at 'a', the rest from the whole range,
    // which mixes short codes with long ones.
    for (char& c : text) c = static_cast<char>(rng() % 4 ? 'a' + rng() % 40 : rng() % 256);
    Buffer out;
    hpack::HuffmanEncode(text, out);
    std::vector<std::uint8_t> in(out.data(), out.data() + out.size());
    switch (rng() % 4) {
      case 0:
        break;
      case 1:
        // The check avoids a remainder by zero. The new size is below the old one, so at least one
        // octet goes, possibly all of them.
        if (!in.empty()) in.resize(rng() % in.size());
        break;
      case 2:
        // Appending 0xFF makes at most 15 trailing ones, too many for padding and too few for EOS;
        // a random octet may instead continue or complete a code.
        in.push_back(static_cast<std::uint8_t>(rng() % 2 ? 0xFF : rng()));
        break;
      case 3:
        if (!in.empty()) in[rng() % in.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
    }
    std::string got;
    const ExactBytes exact(in);
    try {
      got = "ok " + Str(hpack::HuffmanDecode(exact.begin(), exact.end()));
    } catch (const traffic_processing::protocollers::http::ConnectionError& e) {
      // The line number is the only thing that tells the decoder's errors apart here, so the
      // numbers returned by ReferenceHuffmanDecode must follow the throws in the Huffman source.
      got = "error " + std::to_string(e.line());
    }
    ASSERT_EQ(got, ReferenceHuffmanDecode(in)) << ToHex(in);
  }
}

TEST(HpackString, ReadsPlainAndHuffmanLiterals) {
  struct Case {
    const char* hex;
    const char* text;
    std::size_t consumed;
  };
  // The top bit of the first octet marks Huffman coding and the other seven start the length of
  // the coded form. 0x88 announces eight coded octets, so nine are consumed for a text of ten.
  const Case cases[] = {
      {"00", "", 1},
      {"80", "", 1},  // an empty Huffman string
      {"0a637573746f6d2d6b6579", "custom-key", 11},
      {"8825a849e95ba97d7f", "custom-key", 9},
      {"03616263ff", "abc", 4},  // the next item stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const ExactBytes in(FromHex(c.hex));
    hpack::Bytes range = in.span();
    EXPECT_EQ(Str(hpack::ReadString(range)), c.text);
    EXPECT_EQ(in.span().size() - range.size(), c.consumed);
  }
  struct Bad {
    const char* hex;
    const char* file;
    int line;
  };
  // Empty input fails in ReadString's own check (132), not in ReadInteger's (121). 7f81ffffff07 is
  // a valid integer, 2^31, and fails only because fewer octets follow.
  const Bad bad[] = {
      {"", "hpack_coder_detail", 132},   {"0361", "hpack_coder_detail", 137},
      {"7f", "hpack_coder_detail", 109}, {"7f81ffffff07", "hpack_coder_detail", 137},  // a length of 2^31 and more
      {"81ff", "huffman", 125},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.hex);
    const ExactBytes in(FromHex(b.hex));
    ExpectCompressionError(
        [&] {
          hpack::Bytes range = in.span();
          hpack::ReadString(range);
        },
        b.file, b.line);
  }
}

TEST(HpackString, WritesWhatItIsTold) {
  Buffer out;
  hpack::WriteString("custom-key", false, out);
  hpack::WriteString("custom-key", true, out);
  // The flag alone decides the form, even where Huffman saves nothing: an empty string still gets
  // the Huffman bit with length 0, the octet 80.
  hpack::WriteString("", true, out);
  EXPECT_EQ(ToHex(out),
            "0a637573746f6d2d6b6579"
            "8825a849e95ba97d7f"
            "80");
  // A literal of 127 octets or more takes continuation octets for its length.
  const std::string long_text(200, 'x');
  // The length 200 passes the 7-bit prefix: 127 in the first octet and 73 in the next, so the
  // literal starts with 7f49 before its text.
  Buffer big;
  hpack::WriteString(long_text, false, big);
  const ExactBytes in(big.data(), big.size());
  hpack::Bytes range = in.span();
  EXPECT_EQ(Str(hpack::ReadString(range)), long_text);
  EXPECT_TRUE(range.empty());
}

}  // namespace
