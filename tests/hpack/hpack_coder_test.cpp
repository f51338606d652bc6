// The HPACK encoder and decoder: representation choices, table size updates on both sides,
// the bounds and errors of decoding, and the decoded field list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/common/header_helpers.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/header_coder.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_field_number.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "hpack_test_util.h"

namespace {

using namespace hpack_test;
using hpack::FieldKind;

std::string EncodeField(hpack::Encoder& encoder, std::string_view name, std::string_view value, FieldKind kind) {
  Buffer out;
  encoder.Encode(*Field(name, value, kind), out);
  return ToHex(out);
}

// One block of the given fields through Header::Encode, as the frame builder does it.
std::string EncodeBlock(hpack::IEncoder& encoder, const Fields& list, FieldKind kind = FieldKind::kWithIndexing) {
  hpack::Codings codings;
  hpack::Fields fields;
  for (const auto& [name, value] : list) {
    auto field = Field(name, value, kind);
    fields.push_back(field.get());
    codings.push_back(std::move(field));
  }
  Buffer out;
  hpack::Header::Create(std::move(codings), std::move(fields))->Encode(encoder, out);
  return ToHex(out);
}

std::shared_ptr<hpack::IHeader> Decode(hpack::IDecoder& decoder, std::string_view hex) {
  const ExactBytes in(FromHex(hex));
  return decoder.Decode(in.span());
}

const hpack::Header& AsHeader(const std::shared_ptr<hpack::IHeader>& h) {
  return dynamic_cast<const hpack::Header&>(*h);
}

TEST(HpackEncoder, ChoosesTheRepresentationByKindAndMode) {
  hpack::Encoder encoder(4096, hpack::Encoder::kModeIndexing);
  EXPECT_EQ(EncodeField(encoder, ":method", "GET", FieldKind::kWithIndexing), "82");
  // RFC 7541 C.2.1 with Huffman: a new name, indexed.
  EXPECT_EQ(EncodeField(encoder, "custom-key", "custom-header", FieldKind::kWithIndexing),
            "40"
            "8825a849e95ba97d7f"
            "8925a849e95a728e42d9");
  EXPECT_EQ(encoder.tables().size(), 55u);
  EXPECT_EQ(EncodeField(encoder, "custom-key", "custom-header", FieldKind::kWithIndexing), "be");
  // Without indexing: the table stays, and the same octets come again.
  const std::string once = EncodeField(encoder, "custom-key", "other", FieldKind::kWithoutIndexing);
  EXPECT_EQ(once.substr(0, 4), "0f2f");  // name index 62 behind the 4-bit prefix
  EXPECT_EQ(EncodeField(encoder, "custom-key", "other", FieldKind::kWithoutIndexing), once);
  EXPECT_EQ(encoder.tables().entry_count(), 1u);
  // Never indexed: the name goes as a literal even where the static table has it, and a full
  // match is not used either.
  EXPECT_EQ(EncodeField(encoder, ":path", "/", FieldKind::kNeverIndexed),
            "10"
            "84b958d33f"
            "012f");
  EXPECT_EQ(EncodeField(encoder, ":method", "GET", FieldKind::kNeverIndexed).substr(0, 2), "10");

  hpack::Encoder plain(4096, 0);
  EXPECT_EQ(EncodeField(plain, ":method", "GET", FieldKind::kWithIndexing), "82");
  EXPECT_EQ(EncodeField(plain, "custom-key", "custom-header", FieldKind::kWithIndexing),
            "000a637573746f6d2d6b65790d637573746f6d2d686561646572");
  EXPECT_EQ(EncodeField(plain, ":path", "/x", FieldKind::kNeverIndexed),
            "10053a7061746802"
            "2f78");
  EXPECT_EQ(plain.tables().entry_count(), 0u);
  // A literal whose Huffman form needs a shorter length prefix than its plain form
  // (127 octets or more plain, fewer coded), and one around that edge.
  for (std::size_t n : {100u, 126u, 127u, 128u, 203u, 204u, 205u, 400u}) {
    SCOPED_TRACE(n);
    hpack::Encoder e(4096, hpack::Encoder::kModeIndexing);
    hpack::Decoder d(4096);
    const std::string text(n, 'a');  // 5 bits each
    Buffer out;
    e.Encode(*Field("x", text, FieldKind::kWithoutIndexing), out);
    EXPECT_EQ(out.size(), 1u + 2 + (n * 5 + 7) / 8 + ((n * 5 + 7) / 8 >= 127 ? 2 : 1));
    EXPECT_EQ(FieldsOf(*d.Decode({out.data(), out.size()})), (Fields{{"x", text}}));
  }
  // Huffman only when strictly shorter: "307" is 3 octets either way.
  hpack::Encoder huffman(4096, hpack::Encoder::kModeIndexing);
  EXPECT_EQ(EncodeField(huffman, ":status", "307", FieldKind::kWithoutIndexing), "0803333037");
}

TEST(HpackEncoder, LowerLimitStartsTheNextBlockWithTheUpdates) {
  struct Case {
    std::vector<std::uint32_t> limits;  // granted one after another before the block
    const char* prefix;                 // the updates the block starts with
    std::uint32_t table;
  };
  const Case cases[] = {
      {{1024}, "3fe107", 1024},
      {{4096}, "", 4096},
      {{8192}, "", 4096},  // raising allows more, the table stays
      {{0, 4096},
       "20"
       "3fe11f",
       4096},  // the smallest, then the size used
      {{100, 2000},
       "3f45"
       "3fb10f",
       2000},
      {{2000, 100}, "3f45", 100},
      {{100, 8192},
       "3f45"
       "3fe11f",
       4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    hpack::Encoder encoder(4096, hpack::Encoder::kModeIndexing);
    EXPECT_EQ(EncodeBlock(encoder, {{"x-a", "1"}}).substr(0, 2), "40");
    for (std::uint32_t limit : c.limits) encoder.SetTableSizeLimit(limit);
    const std::string block = EncodeBlock(encoder, {{":method", "GET"}});
    EXPECT_EQ(block, std::string(c.prefix) + "82");
    EXPECT_EQ(encoder.tables().max_size(), c.table);
    EXPECT_EQ(EncodeBlock(encoder, {{":method", "GET"}}), "82");  // once only
  }
}

TEST(HpackEncoder, SizeUpdatesAreCappedAndNeverFollowAField) {
  hpack::Encoder encoder(4096, hpack::Encoder::kModeIndexing);
  Buffer out;
  encoder.BeginBlock(out);
  encoder.SetTableSize(8192, out);  // above what the peer allows
  EXPECT_EQ(ToHex(out), "3fe11f");
  encoder.Encode(*Field(":method", "GET"), out);
  encoder.SetTableSize(0, out);  // after a field: the next block's
  EXPECT_EQ(ToHex(out), "3fe11f82");
  EXPECT_EQ(encoder.tables().max_size(), 4096u);
  Buffer next;
  encoder.BeginBlock(next);
  encoder.Encode(*Field(":method", "GET"), next);
  EXPECT_EQ(ToHex(next), "2082");
  EXPECT_EQ(encoder.tables().max_size(), 0u);
}

TEST(HpackDecoder, MalformedBlocksAreCompressionErrors) {
  struct Case {
    const char* hex;
    const char* file;
    int line;
  };
  const Case cases[] = {
      {"80", "hpack_tables", 110},                  // index 0
      {"be", "hpack_tables", 110},                  // 62 in an empty table
      {"82ff", "hpack_coder_detail", 109},          // cut inside the index
      {"ff81ffffff0f", "hpack_coder_detail", 113},  // an index of 2^32
      {"7e0161", "hpack_tables", 135},              // name 62 in an empty table
      {"40", "hpack_coder_detail", 132},            // no name
      {"4003616263", "hpack_coder_detail", 132},    // no value
      {"400361", "hpack_coder_detail", 137},        // name cut short
      {"4081ff0161", "huffman", 125},               // 8 padding bits in the name
      {"0481fe", "huffman", 124},                   // padding with a 0
      {"8220", "hpack_coder", 57},                  // a size update after a field
      {"3fe21f", "hpack_coder", 59},                // 4097: above the size granted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    hpack::Decoder decoder(4096);
    ExpectCompressionError([&] { Decode(decoder, c.hex); }, c.file, c.line);
    // Failed once, failed for good: the table may be out of step with the peer's.
    ExpectCompressionError([&] { Decode(decoder, "82"); }, "hpack_coder", 41);
  }
}

TEST(HpackDecoder, SizeUpdatesRunAtTheStartUpToTheLimit) {
  hpack::Decoder decoder(4096);
  Decode(decoder, "400161016e");  // an entry "a: n"
  ASSERT_EQ(decoder.tables().entry_count(), 1u);
  // Any run of updates at the start; 0 empties the table. The run stays in the block as its
  // smallest size and its last one, which have the same effect.
  auto header = Decode(decoder,
                       "20"
                       "3f45"
                       "3fe11f"
                       "82");
  EXPECT_EQ(decoder.tables().entry_count(), 0u);
  EXPECT_EQ(decoder.tables().max_size(), 4096u);
  EXPECT_EQ(AsHeader(header).codings().size(), 3u);
  EXPECT_EQ(header->GetFieldCount(), 1u);
  EXPECT_EQ(AsHeader(Decode(decoder, "20")).codings().size(), 1u);
  EXPECT_EQ(decoder.tables().max_size(), 0u);
  // A larger grant allows larger updates; lowering it again leaves the table as it is.
  decoder.SetTableSizeLimit(8192);
  Decode(decoder, "3fe13f");
  EXPECT_EQ(decoder.tables().max_size(), 8192u);
  decoder.SetTableSizeLimit(4096);
  EXPECT_EQ(decoder.tables().max_size(), 8192u);
  ExpectCompressionError([&] { Decode(decoder, "3fe13f"); }, "hpack_coder", 59);
}

TEST(HpackDecoder, DecodedHeaderListIsBounded) {
  // One entry of the whole table (4096 octets), then blocks that index it again and again.
  const std::string value(4096 - 32 - 1, 'x');
  Buffer first;
  hpack::Encoder encoder(4096, 0);
  hpack::WriteInteger(0x40, 63, 0, first);
  hpack::WriteString("a", false, first);
  hpack::WriteString(value, false, first);
  hpack::Decoder decoder(4096);
  decoder.Decode({first.data(), first.size()});
  ASSERT_EQ(decoder.tables().size(), 4096u);
  const std::size_t fit = hpack::Decoder::kMaxHeaderListSize / 4096;  // 256
  const std::vector<std::uint8_t> at_bound(fit, 0xBE);
  EXPECT_EQ(decoder.Decode(ExactBytes(at_bound).span())->GetFieldCount(), fit);
  const std::vector<std::uint8_t> past(fit + 1, 0xBE);
  ExpectCompressionError([&] { decoder.Decode(ExactBytes(past).span()); }, "hpack_coder", 75);
}

TEST(HpackDecoder, EveryCutOfABlockDecodesOrFailsCleanly) {
  // Each prefix of the RFC 7541 C.6 blocks in an exact-size copy, after the earlier blocks.
  const char* blocks[] = {
      "488264025885aec3771a4b6196d07abe941054d444a8200595040b8166e082a62d1bff6e919d29ad171863c78f0b97c8e9ae82ae43d3",
      "4883640effc1c0bf",
      "88c16196d07abe941054d444a8200595040b8166e084a62d1bffc05a839bd9ab77ad94e7821dd7f2e6c7b335dfdfcd5b3960d5af27087f"
      "3672c1ab270fb5291f9587316065c003ed4ee5b1063d5007",
  };
  for (std::size_t b = 0; b < std::size(blocks); ++b) {
    const std::vector<std::uint8_t> wire = FromHex(blocks[b]);
    for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
      SCOPED_TRACE(::testing::Message() << b << " " << cut);
      hpack::Decoder decoder(256);
      for (std::size_t i = 0; i < b; ++i) Decode(decoder, blocks[i]);
      const ExactBytes part(wire.data(), cut);
      try {
        decoder.Decode(part.span());
      } catch (const traffic_processing::protocollers::http::ConnectionError& e) {
        EXPECT_EQ(e.GetErrorCode(), 9u);
      }
    }
  }
}

TEST(HpackDecoder, FieldsKeepTheirKindAndBlocksReencodeItemForItem) {
  hpack::Decoder decoder(4096);
  // Size update, indexed, with indexing (static name), without indexing, never indexed.
  const char* block =
      "3fe107"
      "82"
      "41"
      "0161"
      "04"
      "022f78"
      "10"
      "0170"
      "0173";
  const auto header = Decode(decoder, block);
  const Fields expected = {{":method", "GET"}, {":authority", "a"}, {":path", "/x"}, {"p", "s"}};
  EXPECT_EQ(FieldsOf(*header), expected);
  const hpack::Header& h = AsHeader(header);
  ASSERT_EQ(h.fields().size(), 4u);
  EXPECT_EQ(h.fields()[0]->kind(), FieldKind::kWithIndexing);
  EXPECT_EQ(h.fields()[1]->kind(), FieldKind::kWithIndexing);
  EXPECT_EQ(h.fields()[2]->kind(), FieldKind::kWithoutIndexing);
  EXPECT_EQ(h.fields()[3]->kind(), FieldKind::kNeverIndexed);
  // A field's entry in the field list is its coding item, seen through the other interface.
  EXPECT_EQ(dynamic_cast<const hpack::ICoding*>(h.fields()[1]), h.codings()[2].get());
  // An encoder in the same state as the peer's writes the same block (mode 0: no Huffman).
  hpack::Encoder encoder(4096, 0);
  Buffer out;
  header->Encode(encoder, out);
  EXPECT_EQ(ToHex(out),
            "3fe107"
            "82"
            "01"
            "0161"
            "04"
            "022f78"
            "10"
            "0170"
            "0173");
  EXPECT_EQ(header->GetEncodedSize(), 3u + 13 + 14 + 10 + 5);  // each field: name + value + 3
}

TEST(HpackDecoder, SizeUpdateItemsKnowTheirExactEncodedSize) {
  for (std::uint32_t size :
       {0u, 30u, 31u, 158u, 159u, 16414u, 16415u, 2097182u, 2097183u, 268435486u, 268435487u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(size);
    Buffer wire;
    hpack::WriteInteger(0x20, 31, size, wire);
    hpack::Decoder decoder(4096);
    decoder.SetTableSizeLimit(0xFFFFFFFFu);
    const auto header = decoder.Decode({wire.data(), wire.size()});
    EXPECT_EQ(AsHeader(header).codings()[0]->EncodedSize(), wire.size());
    EXPECT_EQ(header->GetEncodedSize(), wire.size());
  }
}

TEST(HpackHeader, NameQueriesFoldCaseAndHostAnswersForAuthority) {
  hpack::Decoder decoder(4096);
  // :method GET, :authority a, host b, cookie x, Content-Length 42, cookie y
  const auto h = Decode(decoder,
                        "82"
                        "0101"
                        "61"
                        "0004686f737401"
                        "62"
                        "0006636f6f6b696501"
                        "78"
                        "000e436f6e74656e742d4c656e677468023432"
                        "0006636f6f6b696501"
                        "79");
  EXPECT_TRUE(h->HasField("HOST"));
  EXPECT_TRUE(h->HasField("content-length"));
  EXPECT_FALSE(h->HasField("accept"));
  EXPECT_EQ(h->GetField("Host"), "b");  // the Host field before ":authority"
  EXPECT_EQ(h->GetField("COOKIE"), "x");
  EXPECT_EQ(h->GetField("accept"), "");
  traffic_processing::protocollers::http::http_parser::FieldValues values;
  values.push_back("kept");
  h->GetFieldValues("host", values);
  ASSERT_EQ(values.size(), 3u);  // appended
  EXPECT_EQ(values[1], "b");
  EXPECT_EQ(values[2], "a");
  std::string_view name, value;
  h->GetFieldByIndex(4, name, value);
  EXPECT_EQ(name, "Content-Length");  // names as they came
  EXPECT_THROW(h->GetFieldByIndex(6, name, value), traffic_processing::Exception);

  const auto only_authority = Decode(decoder,
                                     "0101"
                                     "61");
  EXPECT_TRUE(only_authority->HasField("Host"));
  EXPECT_EQ(only_authority->GetField("host"), "a");

  using traffic_processing::protocollers::http::http_parser::GetHpackFieldNumber;
  std::uint64_t n = 7;
  EXPECT_TRUE(GetHpackFieldNumber(*h, "content-length", n));
  EXPECT_EQ(n, 42u);
  EXPECT_FALSE(GetHpackFieldNumber(*h, "accept", n));
  const auto bad = Decode(decoder,
                          "000178023478"
                          "00017900");  // x: 4x, y: (empty)
  EXPECT_THROW(GetHpackFieldNumber(*bad, "x", n),
               traffic_processing::protocollers::http::http_parser::HeaderFieldCastError);
  EXPECT_FALSE(GetHpackFieldNumber(*bad, "y", n));
  EXPECT_EQ(n, 42u);
}

}  // namespace
