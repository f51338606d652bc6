// A field that is a whole static table entry encodes as that entry's index, exactly as the
// same name and value given as a literal would, whatever the mode, the size updates due and
// the dynamic table hold.
#include <gtest/gtest.h>

#include <string>

#include "component/traffic_processing/protocollers/http/http_parser/http2/header_coder.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_tables.h"
#include "hpack_test_util.h"

namespace {

using namespace hpack_test;
using hpack::FieldKind;

TEST(HpackEncoder, StaticEntriesEncodeAsTheLiteralOfTheSameField) {
  for (const std::uint32_t mode : {0u, hpack::Encoder::kModeIndexing}) {
    SCOPED_TRACE(mode);
    hpack::Encoder by_entry(4096, mode);
    hpack::Encoder by_literal(4096, mode);
    for (hpack::Encoder* e : {&by_entry, &by_literal}) {
      Buffer warm;
      // Entries of static names with other values in the dynamic table, and a size update due.
      for (std::uint32_t i = 1; i <= hpack::kStaticTableSize; ++i) {
        e->Encode(*Field(hpack::Tables::GetStaticEntry(i).name, "x", FieldKind::kWithIndexing), warm);
      }
      e->SetTableSizeLimit(2048);
      e->BeginBlock(warm);
      e->SetTableSizeLimit(1024);
    }
    Buffer entry_out;
    Buffer literal_out;
    by_entry.BeginBlock(entry_out);
    by_literal.BeginBlock(literal_out);
    for (std::uint32_t i = 1; i <= hpack::kStaticTableSize; ++i) {
      const hpack::TableEntry entry = hpack::Tables::GetStaticEntry(i);
      const auto field = hpack::FieldStatic::Create(i);
      EXPECT_EQ(field->static_entry(), i);
      by_entry.Encode(*field, entry_out);
      by_literal.Encode(*Field(entry.name, entry.value, FieldKind::kWithIndexing), literal_out);
    }
    EXPECT_EQ(ToHex(entry_out), ToHex(literal_out));
    EXPECT_EQ(by_entry.tables().size(), by_literal.tables().size());
  }
  EXPECT_EQ(hpack::FieldNameStatic::Create(2, "GET", FieldKind::kWithIndexing)->static_entry(), 0u);
}

}  // namespace
