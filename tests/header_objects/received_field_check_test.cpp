// The well-formedness check of received fields reads whole static table entries without
// looking at their octets: they must pass it as any other object holding the same text does,
// and still count for the order of pseudo-header and regular fields.
#include <gtest/gtest.h>

#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_tables.h"
#include "header_objects_util.h"

namespace {

using namespace header_test;

bool Accepted(const hpack::IHeader& list) {
  try {
    hp::CheckReceivedFields(list, 3);
  } catch (const traffic_processing::protocollers::http::StreamError& e) {
    EXPECT_EQ(e.GetStreamId(), 3u);
    EXPECT_EQ(e.GetErrorCode(), hp::kProtocolError);
    return false;
  }
  return true;
}

std::shared_ptr<hpack::IHeader> DecodedBytes(std::vector<std::uint8_t> block) {
  hpack::Decoder decoder(4096);
  return decoder.Decode(hpack::Bytes(block.data(), block.size()));
}

TEST(CheckReceivedFields, StaticEntriesPassAsTheirTextDoes) {
  // Every entry, pseudo-header fields first as the table has them: as literal copies, whose
  // octets are checked, and as the shared entries an indexed field decodes to.
  hpack::Codings codings;
  hpack::Fields fields;
  std::vector<std::uint8_t> indexed;
  for (std::uint32_t i = 1; i <= hpack::kStaticTableSize; ++i) {
    const hpack::TableEntry entry = hpack::Tables::GetStaticEntry(i);
    auto f = hpack::LiteralField::Create(entry.name, entry.value, hpack::FieldKind::kWithIndexing);
    fields.push_back(f.get());
    codings.push_back(std::move(f));
    indexed.push_back(static_cast<std::uint8_t>(0x80 | i));
  }
  EXPECT_TRUE(Accepted(*hpack::Header::Create(std::move(codings), std::move(fields))));
  const auto shared = DecodedBytes(indexed);
  ASSERT_EQ(shared->GetFieldCount(), hpack::kStaticTableSize);
  EXPECT_TRUE(Accepted(*shared));

  // 0x82 ":method GET", 0x93 "accept" "", then a literal whose name has an upper-case letter.
  EXPECT_FALSE(Accepted(*DecodedBytes({0x82, 0x93, 0x00, 0x01, 'A', 0x00})));
  // A static pseudo-header field after a regular field.
  EXPECT_FALSE(Accepted(*DecodedBytes({0x93, 0x82})));
  EXPECT_TRUE(Accepted(*DecodedBytes({0x82, 0x93})));
}

}  // namespace
