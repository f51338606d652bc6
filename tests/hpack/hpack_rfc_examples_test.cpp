// RFC 7541 Appendix C: every example through the decoder, with the dynamic table after each
// block, and through the encoder where one of its modes makes the RFC's choices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/http2/header_coder.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "hpack_test_util.h"

namespace {

using namespace hpack_test;

// Expected state around one header block. The table and its size are cumulative: they describe the
// dynamic table after this block and the earlier blocks of the same Example, not what this block
// alone adds.
struct Block {
  const char* hex;
  Fields fields;
  Fields table;  // newest first
  std::uint32_t table_size;
  // C.6.2 Huffman-codes "307" although that is no shorter (3 octets either way); the
  // encoder uses Huffman only when strictly shorter and writes the plain literal.
  bool huffman_equal_length = false;
};

// The entries in Examples() are filled by position, so the order of these members matters. When
// encodable is false, the mode and kind of that entry are placeholders that the encoder test
// skips.
struct Example {
  const char* name;
  std::uint32_t max_table_size;
  std::vector<Block> blocks;  // in order, through one decoder
  // How our encoder writes these fields: mode, kind; or not at all when no mode does.
  bool encodable;
  std::uint32_t mode;
  hpack::FieldKind kind;
};

const std::string kDate1 = "Mon, 21 Oct 2013 20:13:21 GMT";
// One second later than kDate1, so the third response cannot reuse the stored date. It has to
// insert a new entry, which starts the evictions seen in kResponseTable3.
const std::string kDate2 = "Mon, 21 Oct 2013 20:13:22 GMT";
const std::string kLocation = "https://www.example.com";
const std::string kCookie = "foo=ASDJKHQKBZXOQWEOPIUAXQWEOIU; max-age=3600; version=1";

const Fields kRequest1 = {{":method", "GET"}, {":scheme", "http"}, {":path", "/"}, {":authority", "www.example.com"}};
const Fields kRequest2 = {{":method", "GET"},
                          {":scheme", "http"},
                          {":path", "/"},
                          {":authority", "www.example.com"},
                          {"cache-control", "no-cache"}};
// The authority is sent as bf, index 63, where the second request used be, index 62. Inserting
// cache-control in between moved it one place, because dynamic indices start at 62 with the newest
// entry.
const Fields kRequest3 = {{":method", "GET"},
                          {":scheme", "https"},
                          {":path", "/index.html"},
                          {":authority", "www.example.com"},
                          {"custom-key", "custom-value"}};
// Method, scheme and path match static table entries exactly and go out as bare indices (82, 86,
// 84), so the authority is the one field that enters the dynamic table.
const Fields kTable1 = {{":authority", "www.example.com"}};
const Fields kTable2 = {{"cache-control", "no-cache"}, {":authority", "www.example.com"}};
const Fields kTable3 = {
    {"custom-key", "custom-value"}, {"cache-control", "no-cache"}, {":authority", "www.example.com"}};

const Fields kResponse1 = {{":status", "302"}, {"cache-control", "private"}, {"date", kDate1}, {"location", kLocation}};
const Fields kResponse2 = {{":status", "307"}, {"cache-control", "private"}, {"date", kDate1}, {"location", kLocation}};
const Fields kResponse3 = {{":status", "200"},      {"cache-control", "private"}, {"date", kDate2},
                           {"location", kLocation}, {"content-encoding", "gzip"}, {"set-cookie", kCookie}};
// Entry sizes are 63 + 65 + 52 + 42 = 222, which fits the 256 octets that C.5 and C.6 allow.
const Fields kResponseTable1 = {
    {"location", kLocation}, {"date", kDate1}, {"cache-control", "private"}, {":status", "302"}};
// Adding ":status: 307" (42) to 222 would make 264, over the limit of 256, so the oldest entry,
// ":status: 302" (also 42), is evicted and the size is 222 again.
const Fields kResponseTable2 = {
    {":status", "307"}, {"location", kLocation}, {"date", kDate1}, {"cache-control", "private"}};
// Three insertions with evictions from the old end. The date (65) pushes out cache-control: 222 +
// 65 - 52 = 235. The content-encoding (52) pushes out the old date: 235 + 52 - 65 = 222. The
// cookie (98) pushes out location, leaving 257, still one too many, so the 307 status goes too:
// 215.
const Fields kResponseTable3 = {{"set-cookie", kCookie}, {"content-encoding", "gzip"}, {"date", kDate2}};

// The list is built on the first call, which comes from inside a test, when the constants above
// are already initialised. Both tests share it read-only.
const std::vector<Example>& Examples() {
  using K = hpack::FieldKind;
  static const std::vector<Example> examples = {
      // C.2.1 indexes a plain literal: mode 1 would Huffman-code it, mode 0 would not index.
      {"C.2.1",
       4096,
       {{"400a 6375 7374 6f6d 2d6b 6579 0d63 7573 746f 6d2d 6865 6164 6572",
         {{"custom-key", "custom-header"}},
         {{"custom-key", "custom-header"}},
         55}},
       false,
       0,
       K::kWithIndexing},
      {"C.2.2",
       4096,
       {{"040c 2f73 616d 706c 652f 7061 7468", {{":path", "/sample/path"}}, {}, 0}},
       true,
       0,
       K::kWithoutIndexing},
      {"C.2.3",
       4096,
       {{"1008 7061 7373 776f 7264 0673 6563 7265 74", {{"password", "secret"}}, {}, 0}},
       true,
       0,
       K::kNeverIndexed},
      {"C.2.4", 4096, {{"82", {{":method", "GET"}}, {}, 0}}, true, 1, K::kWithIndexing},
      // C.3 and C.5 index plain literals, which no mode does.
      {"C.3",
       4096,
       {{"8286 8441 0f77 7777 2e65 7861 6d70 6c65 2e63 6f6d", kRequest1, kTable1, 57},
        {"8286 84be 5808 6e6f 2d63 6163 6865", kRequest2, kTable2, 110},
        {"8287 85bf 400a 6375 7374 6f6d 2d6b 6579 0c63 7573 746f 6d2d 7661 6c75 65", kRequest3, kTable3, 164}},
       false,
       0,
       K::kWithIndexing},
      {"C.4",
       4096,
       {{"8286 8441 8cf1 e3c2 e5f2 3a6b a0ab 90f4 ff", kRequest1, kTable1, 57},
        {"8286 84be 5886 a8eb 1064 9cbf", kRequest2, kTable2, 110},
        {"8287 85bf 4088 25a8 49e9 5ba9 7d7f 8925 a849 e95b b8e8 b4bf", kRequest3, kTable3, 164}},
       true,
       1,
       K::kWithIndexing},
      {"C.5",
       256,
       {{"4803 3330 3258 0770 7269 7661 7465 611d 4d6f 6e2c 2032 3120 4f63 7420 3230 3133 2032 303a 3133 3a32 "
         "3120 474d 546e 1768 7474 7073 3a2f 2f77 7777 2e65 7861 6d70 6c65 2e63 6f6d",
         kResponse1, kResponseTable1, 222},
        {"4803 3330 37c1 c0bf", kResponse2, kResponseTable2, 222},
        {"88c1 611d 4d6f 6e2c 2032 3120 4f63 7420 3230 3133 2032 303a 3133 3a32 3220 474d 54c0 5a04 677a 6970 "
         "7738 666f 6f3d 4153 444a 4b48 514b 425a 584f 5157 454f 5049 5541 5851 5745 4f49 553b 206d 6178 2d61 "
         "6765 3d33 3630 303b 2076 6572 7369 6f6e 3d31",
         kResponse3, kResponseTable3, 215}},
       false,
       0,
       K::kWithIndexing},
      {"C.6",
       256,
       {{"4882 6402 5885 aec3 771a 4b61 96d0 7abe 9410 54d4 44a8 2005 9504 0b81 66e0 82a6 2d1b ff6e 919d 29ad "
         "1718 63c7 8f0b 97c8 e9ae 82ae 43d3",
         kResponse1, kResponseTable1, 222},
        {"4883 640e ffc1 c0bf", kResponse2, kResponseTable2, 222, true},
        {"88c1 6196 d07a be94 1054 d444 a820 0595 040b 8166 e084 a62d 1bff c05a 839b d9ab 77ad 94e7 821d d7f2 "
         "e6c7 b335 dfdf cd5b 3960 d5af 2708 7f36 72c1 ab27 0fb5 291f 9587 3160 65c0 03ed 4ee5 b106 3d50 07",
         kResponse3, kResponseTable3, 215}},
       true,
       1,
       K::kWithIndexing},
  };
  return examples;
}

// Snapshot of a dynamic table in a form that compares directly with Block::table. Index 0 must be
// the newest entry for the two orders to agree.
Fields TableOf(const hpack::Tables& tables) {
  Fields out;
  for (std::size_t i = 0; i < tables.entry_count(); ++i) {
    const hpack::TableEntry e = tables.GetDynamicEntry(i);
    // Copied into owned strings, so the snapshot does not depend on what the table does later.
    out.emplace_back(std::string(e.name), std::string(e.value));
  }
  return out;
}

TEST(HpackRfcExamples, DecoderYieldsTheFieldsAndTables) {
  for (const Example& example : Examples()) {
    SCOPED_TRACE(example.name);
    // One decoder for the whole example, since later blocks point at entries that earlier ones
    // stored: be in the second block of C.3 resolves only if the first block put the authority in
    // the table.
    hpack::Decoder decoder(example.max_table_size);
    for (const Block& block : example.blocks) {
      SCOPED_TRACE(block.hex);
      const ExactBytes wire(FromHex(block.hex));
      const auto header = decoder.Decode(wire.span());
      EXPECT_EQ(FieldsOf(*header), block.fields);
      // Correct fields do not prove a correct table: a missed insertion or eviction would
      // otherwise show up only when a later block uses the shifted index.
      EXPECT_EQ(TableOf(decoder.tables()), block.table);
      EXPECT_EQ(decoder.tables().size(), block.table_size);
    }
  }
}

TEST(HpackRfcExamples, EncoderWritesTheRfcOctetsWhereAModeMakesItsChoices) {
  for (const Example& example : Examples()) {
    if (!example.encodable) continue;
    SCOPED_TRACE(example.name);
    // The encoder gets the same limit as the decoder test, so with 256 in C.6 it has to evict at
    // the same points for its indices to match the RFC's.
    hpack::Encoder encoder(example.max_table_size, example.mode);
    for (const Block& block : example.blocks) {
      hpack::Codings codings;
      hpack::Fields fields;
      for (const auto& [name, value] : block.fields) {
        auto field = Field(name, value, example.kind);
        // The raw pointer is taken before the move, since afterwards field no longer holds the
        // object. Both vectors then go to Create together, the owners along with the pointers to
        // them.
        fields.push_back(field.get());
        codings.push_back(std::move(field));
      }
      const auto header = hpack::Header::Create(std::move(codings), std::move(fields));
      Buffer out;
      header->Encode(encoder, out);
      if (block.huffman_equal_length) {
        // The RFC block with the status as a plain literal: 48 names static entry 8 and asks for
        // indexing, 03 is the length without the Huffman bit, and 33 30 37 is "307". The three
        // indices that follow are the same in both forms.
        EXPECT_EQ(ToHex(out), "4803333037c1c0bf");
      } else {
        // Going through FromHex and back drops the blanks between groups, so the texts differ only
        // if the octets do.
        EXPECT_EQ(ToHex(out), ToHex(FromHex(block.hex)));
      }
      // This holds for the plain "307" as well, because entries are stored and sized uncoded,
      // whichever way the string was written.
      EXPECT_EQ(TableOf(encoder.tables()), block.table);
      EXPECT_EQ(encoder.tables().size(), block.table_size);
    }
  }
}

}  // namespace
