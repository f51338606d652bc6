// The HPACK tables: static entries, the dynamic table's sizes and eviction, and the lookups
// of the encoder and decoder.
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_tables.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "hpack_test_util.h"

namespace {

using namespace hpack_test;

TEST(HpackTables, StaticEntriesAndTheirIndexErrors) {
  struct Case {
    std::uint32_t index;
    const char* name;
    const char* value;
  };
  const Case cases[] = {{1, ":authority", ""}, {2, ":method", "GET"},  {16, "accept-encoding", "gzip, deflate"},
                        {33, "date", ""},      {55, "set-cookie", ""}, {61, "www-authenticate", ""}};
  for (const Case& c : cases) {
    const hpack::TableEntry e = hpack::Tables::GetStaticEntry(c.index);
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.value, c.value);
  }
  for (std::uint32_t bad : {0u, 62u, 0xFFFFFFFFu}) {
    ExpectCompressionError([&] { hpack::Tables::GetStaticEntry(bad); }, "hpack_tables", 28);
  }
}

TEST(HpackTables, AddEvictsTheOldestUntilTheEntryFits) {
  hpack::Tables t(100);
  t.Add("a", "1");    // 34
  t.Add("bb", "22");  // 36
  EXPECT_EQ(t.size(), 70u);
  t.Add("ccc", "");  // 35: "a" goes
  EXPECT_EQ(t.size(), 71u);
  ASSERT_EQ(t.entry_count(), 2u);
  EXPECT_EQ(t.GetDynamicEntry(0).name, "ccc");
  EXPECT_EQ(t.GetDynamicEntry(1).name, "bb");
  // Exactly the maximum fits, alone.
  t.Add(std::string(30, 'n'), std::string(38, 'v'));
  EXPECT_EQ(t.size(), 100u);
  EXPECT_EQ(t.entry_count(), 1u);
  // One octet more empties the table, the entry included.
  t.Add(std::string(30, 'n'), std::string(39, 'v'));
  EXPECT_EQ(t.size(), 0u);
  EXPECT_EQ(t.entry_count(), 0u);

  hpack::Tables big(4096);
  big.Add("x", "y");
  big.Add(std::string(4000, 'n'), std::string(65, 'v'));  // 4097 octets
  EXPECT_EQ(big.entry_count(), 0u);
  EXPECT_EQ(big.size(), 0u);
}

TEST(HpackTables, AddCopiesTextOfTheEntryItEvicts) {
  // RFC 7541 section 4.4: a new entry may take its name from the entry that it pushes out.
  hpack::Tables t(64);
  t.Add("name", "value");  // 41
  const hpack::TableEntry old = t.GetDynamicEntry(0);
  t.Add(old.name, old.value);  // 41 more: the old entry goes before the new one goes in
  ASSERT_EQ(t.entry_count(), 1u);
  EXPECT_EQ(t.GetDynamicEntry(0).name, "name");
  EXPECT_EQ(t.GetDynamicEntry(0).value, "value");
}

TEST(HpackTables, SetMaxSizeEvictsAndZeroEmpties) {
  hpack::Tables t(4096);
  for (int i = 0; i < 10; ++i) t.Add("k" + std::to_string(i), "v");  // 35 each
  t.SetMaxSize(100);
  ASSERT_EQ(t.entry_count(), 2u);
  EXPECT_EQ(t.GetDynamicEntry(0).name, "k9");
  EXPECT_EQ(t.GetDynamicEntry(1).name, "k8");
  EXPECT_EQ(t.max_size(), 100u);
  t.SetMaxSize(0);
  EXPECT_EQ(t.entry_count(), 0u);
  EXPECT_EQ(t.size(), 0u);
}

TEST(HpackTables, IndicesFollowTheNewestThroughManyEvictions) {
  // Many more entries than fit, so the storage wraps around many times.
  hpack::Tables t(20 * 35);  // "k0" "v": 35 octets
  for (int i = 0; i < 1000; ++i) {
    t.Add("k" + std::to_string(i % 10), "v");
    const std::size_t expected = std::min(i + 1, 20);
    ASSERT_EQ(t.entry_count(), expected);
    for (std::size_t p = 0; p < expected; ++p) {
      ASSERT_EQ(t.GetDynamicEntry(p).name, "k" + std::to_string((i - static_cast<int>(p)) % 10));
    }
  }
  // Growing the table again keeps the order.
  t.SetMaxSize(200 * 36);
  for (int i = 0; i < 150; ++i) t.Add("n" + std::to_string(i), "v");
  ASSERT_EQ(t.entry_count(), 170u);
  EXPECT_EQ(t.GetDynamicEntry(0).name, "n149");
  EXPECT_EQ(t.GetDynamicEntry(149).name, "n0");
  EXPECT_EQ(t.GetDynamicEntry(150).name, "k9");
}

TEST(HpackTables, FindPrefersStaticFullThenDynamicFullThenStaticName) {
  hpack::Tables t(4096);
  t.Add(":method", "PUT");
  t.Add("x-a", "1");
  t.Add("x-a", "2");
  t.Add("x-a", "1");
  // Dynamic now, newest first: 62 x-a 1, 63 x-a 2, 64 x-a 1, 65 :method PUT.
  struct Case {
    std::string_view name;
    std::string_view value;
    std::uint32_t index;
    bool name_only;
  };
  const Case cases[] = {
      {":method", "GET", 2, false},
      {":method", "POST", 3, false},
      {":authority", "", 1, false},  // an empty value is a value
      {"accept-encoding", "gzip, deflate", 16, false},
      {":status", "404", 13, false},
      {":method", "PUT", 65, false},   // a dynamic full match beats the static name
      {":method", "DELETE", 2, true},  // the first static entry of the name
      {"x-a", "1", 62, false},         // the newest full match
      {"x-a", "3", 64, true},          // the oldest name match
      {"X-A", "1", 0, true},           // exact comparison
      {std::string_view("x-a\0", 4), "1", 0, true},
      {"unknown", "", 0, true},
      {"", "", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << ": " << c.value);
    bool name_only = !c.name_only;
    EXPECT_EQ(t.Find(c.name, c.value, name_only), c.index);
    EXPECT_EQ(name_only, c.name_only);
  }
}

// The lookup as a plain walk over both tables, in the order the encoder's choices rest on.
std::uint32_t ReferenceFind(const hpack::Tables& t, std::string_view name, std::string_view value, bool& name_only) {
  std::uint32_t static_name = 0;
  for (std::uint32_t i = 1; i <= hpack::kStaticTableSize; ++i) {
    const hpack::TableEntry e = hpack::Tables::GetStaticEntry(i);
    if (e.name != name) continue;
    if (e.value == value) {
      name_only = false;
      return i;
    }
    if (!static_name) static_name = i;
  }
  std::uint32_t dynamic_full = 0, dynamic_name = 0;
  for (std::size_t p = 0; p < t.entry_count(); ++p) {
    const hpack::TableEntry e = t.GetDynamicEntry(p);
    if (e.name != name) continue;
    const auto index = static_cast<std::uint32_t>(hpack::kFirstDynamicIndex + p);
    if (e.value == value) {
      if (!dynamic_full) dynamic_full = index;
    } else {
      dynamic_name = index;
    }
  }
  if (dynamic_full) {
    name_only = false;
    return dynamic_full;
  }
  name_only = true;
  return static_name ? static_name : dynamic_name;
}

TEST(HpackTables, FindAgreesWithAPlainWalkThroughAddsEvictionsAndResizes) {
  const std::vector<std::string> names = {":path", ":method", "cookie", "x-a", "x-b", "x-longer-custom-name", ""};
  const std::vector<std::string> values = {"/", "GET", "", "1", "2", "a value longer than sixteen octets"};
  std::mt19937 rng(7541);
  hpack::Tables t(512);
  for (int step = 0; step < 3000; ++step) {
    if (step % 97 == 0) {
      t.SetMaxSize(static_cast<std::uint32_t>(rng() % 1024));
    } else {
      t.Add(names[rng() % names.size()], values[rng() % values.size()]);
    }
    for (const std::string& name : names) {
      for (const std::string& value : values) {
        bool expected_name_only = false, name_only = false;
        const std::uint32_t expected = ReferenceFind(t, name, value, expected_name_only);
        ASSERT_EQ(t.Find(name, value, name_only), expected) << step << " " << name << ": " << value;
        ASSERT_EQ(name_only, expected_name_only);
      }
    }
  }
}

TEST(HpackTables, IndexedFieldsAndTheirIndexErrors) {
  hpack::Tables t(4096);
  t.Add("custom-key", "custom-header");
  const auto s = t.GetIndexedField(2);
  EXPECT_EQ(s->name(), ":method");
  EXPECT_EQ(s->value(), "GET");
  EXPECT_EQ(s->kind(), hpack::FieldKind::kWithIndexing);
  EXPECT_NE(dynamic_cast<const hpack::FieldStatic*>(s.get()), nullptr);  // points into the static table
  const auto d = t.GetIndexedField(62);
  EXPECT_EQ(d->name(), "custom-key");
  EXPECT_EQ(d->value(), "custom-header");
  EXPECT_NE(dynamic_cast<const hpack::LiteralField*>(d.get()), nullptr);
  const auto n = t.GetFieldWithName(4, "/x", hpack::FieldKind::kNeverIndexed);
  EXPECT_EQ(n->name(), ":path");
  EXPECT_EQ(n->value(), "/x");
  EXPECT_EQ(n->kind(), hpack::FieldKind::kNeverIndexed);
  EXPECT_NE(dynamic_cast<const hpack::FieldNameStatic*>(n.get()), nullptr);
  const auto dn = t.GetFieldWithName(62, "v", hpack::FieldKind::kWithoutIndexing);
  EXPECT_EQ(dn->name(), "custom-key");
  EXPECT_EQ(dn->value(), "v");
  EXPECT_EQ(dn->kind(), hpack::FieldKind::kWithoutIndexing);
  for (std::uint32_t bad : {0u, 63u, 0xFFFFFFFFu}) {
    ExpectCompressionError([&] { t.GetIndexedField(bad); }, "hpack_tables", 110);
    ExpectCompressionError([&] { t.GetFieldWithName(bad, "v", hpack::FieldKind::kWithIndexing); }, "hpack_tables", 135);
  }
  // Clones are fields of the same class and text, owned anew.
  const auto c = n->Clone();
  EXPECT_NE(dynamic_cast<const hpack::FieldNameStatic*>(c.get()), nullptr);
  EXPECT_EQ(c->value(), "/x");
  EXPECT_EQ(c->kind(), hpack::FieldKind::kNeverIndexed);
  EXPECT_EQ(d->Clone()->value(), "custom-header");
  EXPECT_EQ(s->CloneCoding()->EncodedSize(), s->EncodedSize());
  EXPECT_EQ(d->EncodedSize(), 10u + 13u + 3u);
}

}  // namespace
