// Fields that are whole static table entries: one shared object per entry, which encodes as
// that entry's index exactly as the same name and value given as a literal would, and which
// a header list edits as it would separate objects.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/http2/header_coder.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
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

// The same edits on a list whose static entries are the shared objects (some of them twice)
// and on one made of literals give the same list, text and encoding at every step.
TEST(HpackHeader, SharedStaticEntriesEditLikeSeparateFields) {
  // 32 "cookie" "", 16 "accept-encoding" "gzip, deflate", 2 ":method" "GET", 8 ":status" "200".
  const std::vector<std::uint32_t> entries = {2, 32, 16, 32, 8, 16, 32};
  auto make = [&](bool shared) {
    hpack::Codings codings;
    hpack::Fields fields;
    for (const std::uint32_t i : entries) {
      const hpack::TableEntry entry = hpack::Tables::GetStaticEntry(i);
      std::unique_ptr<hpack::IFieldCoding> field;
      if (shared) {
        field = hpack::FieldStatic::Create(i);
      } else {
        field = Field(entry.name, entry.value, FieldKind::kWithIndexing);
      }
      fields.push_back(field.get());
      codings.push_back(std::move(field));
    }
    return hpack::Header::Create(std::move(codings), std::move(fields));
  };
  const std::shared_ptr<hpack::Header> shared = make(true);
  const std::shared_ptr<hpack::Header> literal = make(false);
  {
    const auto a = hpack::FieldStatic::Create(32);
    const auto b = hpack::FieldStatic::Create(32);
    EXPECT_EQ(a.get(), b.get());
  }
  auto text = [](const hpack::IHeader& h) {
    Buffer out;
    h.Serialize(out);
    return ToHex(out);
  };
  hpack::Encoder shared_encoder(4096, hpack::Encoder::kModeIndexing);
  hpack::Encoder literal_encoder(4096, hpack::Encoder::kModeIndexing);
  auto same = [&](const char* step) {
    SCOPED_TRACE(step);
    ASSERT_EQ(shared->GetFieldCount(), literal->GetFieldCount());
    for (std::size_t i = 0; i < shared->GetFieldCount(); ++i) {
      std::string_view a_name, a_value, b_name, b_value;
      shared->GetFieldByIndex(i, a_name, a_value);
      literal->GetFieldByIndex(i, b_name, b_value);
      EXPECT_EQ(a_name, b_name);
      EXPECT_EQ(a_value, b_value);
    }
    EXPECT_EQ(text(*shared), text(*literal));
    Buffer a, b;
    shared->Encode(shared_encoder, a);
    literal->Encode(literal_encoder, b);
    EXPECT_EQ(ToHex(a), ToHex(b));
    EXPECT_EQ(text(*shared->Clone()), text(*literal->Clone()));
  };
  same("as made");
  for (const std::shared_ptr<hpack::Header>& h : {shared, literal}) {
    traffic_processing::protocollers::http::http_parser::FieldValues one;
    one.push_back("a=1");
    h->SetFieldValues("cookie", one);
  }
  same("first cookie replaced");
  for (const std::shared_ptr<hpack::Header>& h : {shared, literal}) h->RemoveField("accept-encoding");
  same("both accept-encoding removed");
  for (const std::shared_ptr<hpack::Header>& h : {shared, literal}) {
    traffic_processing::protocollers::http::http_parser::FieldValues four;
    for (const char* v : {"b=2", "c=3", "d=4", "e=5"}) four.push_back(v);
    h->SetFieldValues("cookie", four);
    h->SetField(":path", "/");
  }
  same("cookies replaced and added, a pseudo field added");
  for (const std::shared_ptr<hpack::Header>& h : {shared, literal}) h->RemoveField("cookie");
  same("cookies removed");
  // Still the entries they were.
  const auto field = hpack::FieldStatic::Create(16);
  EXPECT_EQ(field->name(), "accept-encoding");
  EXPECT_EQ(field->value(), "gzip, deflate");
}

}  // namespace
