// The encoder copies out what it wrote for a field before while its table is unchanged: the
// copies must stay what the table says, through additions, evictions and size updates.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/http2/header_coder.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "hpack_test_util.h"

namespace {

using namespace hpack_test;
using hpack::FieldKind;

void ExpectSameTables(const hpack::Tables& a, const hpack::Tables& b) {
  ASSERT_EQ(a.entry_count(), b.entry_count());
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.entry_count(); ++i) {
    EXPECT_EQ(a.GetDynamicEntry(i).name, b.GetDynamicEntry(i).name);
    EXPECT_EQ(a.GetDynamicEntry(i).value, b.GetDynamicEntry(i).value);
  }
}

TEST(HpackEncoderMemo, RepeatedFieldsDecodeAsSentThroughEvictionsAndSizeUpdates) {
  // Texts of 39, 40 and 41 octets in all: the longest remembered and the first that is not.
  const std::vector<std::string> names = {":path", "user-agent", "x-a", "content-length", std::string(30, 'n')};
  const std::vector<std::string> values = {"/", "/resource", "42", "", "bench/1.0", std::string(9, 'v'),
                                           std::string(10, 'v'), std::string(11, 'v')};
  const FieldKind kinds[] = {FieldKind::kWithIndexing, FieldKind::kWithoutIndexing, FieldKind::kNeverIndexed};
  std::mt19937 rng(7541);
  for (std::uint32_t mode : {hpack::Encoder::kModeIndexing, 0u}) {
    hpack::Encoder encoder(256, mode);
    hpack::Decoder decoder(256);
    for (int block = 0; block < 1500; ++block) {
      if (rng() % 13 == 0) {
        const auto limit = static_cast<std::uint32_t>(rng() % 400);
        encoder.SetTableSizeLimit(limit);
        decoder.SetTableSizeLimit(limit);
      }
      Buffer out;
      encoder.BeginBlock(out);
      if (rng() % 17 == 0) encoder.SetTableSize(static_cast<std::uint32_t>(rng() % 300), out);
      Fields sent;
      for (unsigned n = 1 + rng() % 6; n > 0; --n) {
        sent.emplace_back(names[rng() % names.size()], values[rng() % values.size()]);
        encoder.Encode(*Field(sent.back().first, sent.back().second, kinds[rng() % 3]), out);
      }
      const ExactBytes in(out.data(), out.size());
      ASSERT_EQ(FieldsOf(*decoder.Decode(in.span())), sent) << "block " << block;
      ExpectSameTables(encoder.tables(), decoder.tables());
    }
  }
}

TEST(HpackEncoderMemo, AFieldRememberedAsIndexedIsWrittenAgainAfterAnEviction) {
  hpack::Encoder encoder(4096, hpack::Encoder::kModeIndexing);
  auto encode = [&](std::uint32_t size_update) {
    Buffer out;
    encoder.BeginBlock(out);
    if (size_update != UINT32_MAX) encoder.SetTableSize(size_update, out);
    encoder.Encode(*Field("x-a", "1"), out);
    return ToHex(out);
  };
  const std::string literal = encode(UINT32_MAX);  // added as 62
  EXPECT_EQ(encode(UINT32_MAX), "be");
  EXPECT_EQ(encode(UINT32_MAX), "be");
  // Emptied: the field is a literal again, and one no table of size 0 keeps.
  EXPECT_EQ(encode(0), "20" + literal);
  EXPECT_EQ(encode(UINT32_MAX), literal);
  // Grown again: added once more, then indexed.
  EXPECT_EQ(encode(4096), "3fe11f" + literal);
  EXPECT_EQ(encode(UINT32_MAX), "be");
}

}  // namespace
