// The hpack-test-case stories: every story decoded in order as recorded, and every story's
// header lists encoded by the module and decoded by libnghttp2, and the other way round.
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <memory>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/http2/header_coder.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "hpack_test_util.h"
#include "nghttp2_inflate.h"
#include "tests/reference/nghttp2_hd.h"

namespace {

using namespace hpack_test;

struct InflaterDeleter {
  void operator()(nghttp2_hd_inflater* p) const { nghttp2_hd_inflate_del(p); }
};
struct DeflaterDeleter {
  void operator()(nghttp2_hd_deflater* p) const { nghttp2_hd_deflate_del(p); }
};
using Inflater = std::unique_ptr<nghttp2_hd_inflater, InflaterDeleter>;
using Deflater = std::unique_ptr<nghttp2_hd_deflater, DeflaterDeleter>;

Inflater NewInflater() {
  nghttp2_hd_inflater* p = nullptr;
  EXPECT_EQ(nghttp2_hd_inflate_new(&p), 0);
  return Inflater(p);
}

Deflater NewDeflater(std::size_t table_size) {
  nghttp2_hd_deflater* p = nullptr;
  EXPECT_EQ(nghttp2_hd_deflate_new(&p, table_size), 0);
  return Deflater(p);
}

bool Inflate(nghttp2_hd_inflater* inflater, const Buffer& block, Fields& out) {
  return InflateBlock(inflater, block.data(), block.size(), out);
}

using nghttp2_reference::Deflate;

std::shared_ptr<hpack::Header> MakeHeader(const Fields& list) {
  hpack::Codings codings;
  hpack::Fields fields;
  for (const auto& [name, value] : list) {
    auto field = Field(name, value);
    fields.push_back(field.get());
    codings.push_back(std::move(field));
  }
  return hpack::Header::Create(std::move(codings), std::move(fields));
}

const std::vector<Story>& Stories(std::string_view folder) {
  static const std::vector<Story> nghttp2 = LoadStories("nghttp2");
  static const std::vector<Story> python = LoadStories("python-hpack");
  return folder == "nghttp2" ? nghttp2 : python;
}

TEST(HpackStories, EveryRecordedStoryDecodesToItsHeaderLists) {
  std::size_t blocks = 0;
  for (const char* folder : {"nghttp2", "python-hpack"}) {
    ASSERT_FALSE(Stories(folder).empty()) << folder;
    for (const Story& story : Stories(folder)) {
      SCOPED_TRACE(story.name);
      hpack::Decoder decoder(hpack::kDefaultTableSize);
      for (std::size_t i = 0; i < story.cases.size(); ++i) {
        const StoryCase& c = story.cases[i];
        SCOPED_TRACE(i);
        if (c.has_table_size) decoder.SetTableSizeLimit(c.table_size);
        const ExactBytes wire(c.wire);
        ASSERT_EQ(FieldsOf(*decoder.Decode(wire.span())), c.headers);
        ++blocks;
      }
    }
  }
  EXPECT_GT(blocks, 6000u);
}

TEST(HpackStories, ModuleEncodingDecodesInLibnghttp2AndInTheModule) {
  for (std::uint32_t mode : {0u, hpack::Encoder::kModeIndexing}) {
    SCOPED_TRACE(mode);
    for (const Story& story : Stories("nghttp2")) {
      SCOPED_TRACE(story.name);
      hpack::Encoder encoder(hpack::kDefaultTableSize, mode);
      hpack::Decoder decoder(hpack::kDefaultTableSize);
      const Inflater inflater = NewInflater();
      for (std::size_t i = 0; i < story.cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Fields& headers = story.cases[i].headers;
        Buffer block;
        MakeHeader(headers)->Encode(encoder, block);
        Fields theirs;
        ASSERT_TRUE(Inflate(inflater.get(), block, theirs));
        ASSERT_EQ(theirs, headers);
        ASSERT_EQ(FieldsOf(*decoder.Decode({block.data(), block.size()})), headers);
      }
    }
  }
}

TEST(HpackStories, Libnghttp2EncodingDecodesInTheModule) {
  for (const Story& story : Stories("nghttp2")) {
    SCOPED_TRACE(story.name);
    const Deflater deflater = NewDeflater(hpack::kDefaultTableSize);
    hpack::Decoder decoder(hpack::kDefaultTableSize);
    for (std::size_t i = 0; i < story.cases.size(); ++i) {
      SCOPED_TRACE(i);
      const ExactBytes wire(Deflate(deflater.get(), story.cases[i].headers));
      ASSERT_EQ(FieldsOf(*decoder.Decode(wire.span())), story.cases[i].headers);
    }
  }
}

// The grants change between blocks, as SETTINGS_HEADER_TABLE_SIZE would: lowered (the
// encoder must say so at the start of the next block, which libnghttp2 insists on), lowered
// twice in a row, and raised again (the encoder then grows back through a size update).
const std::uint32_t kGrants[] = {4096, 4096, 512, 0, 4096, 1024, 256, 2048, 100, 8192, 4096};

TEST(HpackStories, TableSizeGrantsChangingBetweenBlocksKeepBothEndsInStep) {
  for (const Story& story : Stories("nghttp2")) {
    SCOPED_TRACE(story.name);
    // Module encoder to libnghttp2 inflater.
    hpack::Encoder encoder(hpack::kDefaultTableSize, hpack::Encoder::kModeIndexing);
    const Inflater inflater = NewInflater();
    // libnghttp2 deflater to module decoder.
    const Deflater deflater = NewDeflater(8192);
    hpack::Decoder decoder(hpack::kDefaultTableSize);
    for (std::size_t i = 0; i < story.cases.size(); ++i) {
      SCOPED_TRACE(i);
      const std::uint32_t grant = kGrants[i % std::size(kGrants)];
      const std::uint32_t next = kGrants[(i + 1) % std::size(kGrants)];
      const Fields& headers = story.cases[i].headers;

      encoder.SetTableSizeLimit(grant);
      ASSERT_EQ(nghttp2_hd_inflate_change_table_size(inflater.get(), grant), 0);
      Buffer block;
      if (i % 2 == 0) {
        // Use all that is granted; on odd blocks only the encoder's own updates go out.
        encoder.BeginBlock(block);
        encoder.SetTableSize(grant, block);
      }
      MakeHeader(headers)->Encode(encoder, block);
      Fields theirs;
      ASSERT_TRUE(Inflate(inflater.get(), block, theirs)) << ToHex(block);
      ASSERT_EQ(theirs, headers);

      // A grant is raised when sent and lowered when acknowledged; here both at once.
      decoder.SetTableSizeLimit(grant);
      ASSERT_EQ(nghttp2_hd_deflate_change_table_size(deflater.get(), grant), 0);
      const ExactBytes wire(Deflate(deflater.get(), headers));
      ASSERT_EQ(FieldsOf(*decoder.Decode(wire.span())), headers);

      // A grant lowered without a block in between must still be seen by the peer.
      if (next < grant && i % 3 == 0) {
        encoder.SetTableSizeLimit(0);
        ASSERT_EQ(nghttp2_hd_inflate_change_table_size(inflater.get(), 0), 0);
      }
    }
  }
}

}  // namespace
