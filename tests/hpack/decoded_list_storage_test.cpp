// Where a decoded list keeps its items: the first ones inside the list's own object (its
// pointer lists inline, its fields in an arena), the rest on the heap. Lists of every size
// must read, edit, clone and encode alike, and free everything (the leak checker runs these).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/http2/header_coder.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/inline_vector.h"
#include "hpack_test_util.h"

namespace {

using namespace hpack_test;
using hpack::FieldKind;

TEST(HpackInlineVector, KeepsOrderAcrossTheInlineCapacity) {
  hpack::InlineVector<std::unique_ptr<int>, 4> v;
  std::vector<int> model;
  auto same = [&](const char* step) {
    SCOPED_TRACE(step);
    ASSERT_EQ(v.size(), model.size());
    for (std::size_t i = 0; i < model.size(); ++i) EXPECT_EQ(*v[i], model[i]);
  };
  for (int i = 0; i < 3; ++i) {
    v.push_back(std::make_unique<int>(i));
    model.push_back(i);
  }
  same("inline");
  for (int i = 3; i < 11; ++i) {
    v.push_back(std::make_unique<int>(i));
    model.push_back(i);
  }
  same("grown twice");
  v.erase(v.begin() + 2, v.begin() + 5);
  model.erase(model.begin() + 2, model.begin() + 5);
  same("middle erased");
  std::rotate(v.begin() + 1, v.end() - 1, v.end());
  std::rotate(model.begin() + 1, model.end() - 1, model.end());
  same("last rotated to the front");
  uvo::types::vector_t<std::unique_ptr<int>> more;
  more.push_back(std::make_unique<int>(100));
  more.push_back(std::make_unique<int>(101));
  v.TakeAll(more);
  model.push_back(100);
  model.push_back(101);
  EXPECT_TRUE(more.empty());
  same("taken from a vector");
  v.erase(v.begin(), v.end());
  model.clear();
  same("all erased");
  v.push_back(std::make_unique<int>(7));
  model.push_back(7);
  same("used again");
}

// A list of `count` fields, each value `value_size` octets: encoded, its names are static,
// repeated and new, so that decoding makes every kind of field object.
std::vector<std::pair<std::string, std::string>> ListOf(std::size_t count, std::size_t value_size) {
  std::vector<std::pair<std::string, std::string>> list = {{":method", "GET"}, {":path", "/"}};
  for (std::size_t i = 0; list.size() < count; ++i) {
    const std::string value(value_size, static_cast<char>('a' + i % 26));
    if (i % 3 == 0) list.emplace_back("x-field-" + std::to_string(i), value);
    if (i % 3 == 1) list.emplace_back("user-agent", value);
    if (i % 3 == 2) list.emplace_back("x-field-" + std::to_string(i - 2), value);
  }
  return list;
}

std::shared_ptr<hpack::Header> LiteralList(const std::vector<std::pair<std::string, std::string>>& list) {
  hpack::Codings codings;
  hpack::Fields fields;
  for (const auto& [n, v] : list) {
    auto f = hpack::LiteralField::Create(n, v, FieldKind::kWithIndexing);
    fields.push_back(f.get());
    codings.push_back(std::move(f));
  }
  return hpack::Header::Create(std::move(codings), std::move(fields));
}

TEST(HpackDecoder, ListsOfEverySizeReadEditAndCloneAlike) {
  struct Row {
    std::size_t count;
    std::size_t value_size;
  };
  const Row rows[] = {{2, 1}, {5, 10}, {12, 1}, {13, 1}, {8, 60}, {40, 30}, {4, 700}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.count << " fields of " << row.value_size);
    const auto list = ListOf(row.count, row.value_size);
    // Twice through one encoder and decoder: the second block indexes what the first added.
    hpack::Encoder encoder(4096, hpack::Encoder::kModeIndexing);
    hpack::Decoder decoder(4096);
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass);
      Buffer wire;
      LiteralList(list)->Encode(encoder, wire);
      const ExactBytes bytes(wire.data(), wire.size());
      std::shared_ptr<hpack::IHeader> decoded = decoder.Decode(bytes.span());
      const std::shared_ptr<hpack::Header> expected = LiteralList(list);
      auto same = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(FieldsOf(*decoded), FieldsOf(*expected));
        Buffer a, b;
        decoded->Serialize(a);
        expected->Serialize(b);
        EXPECT_EQ(ToHex(a), ToHex(b));
        EXPECT_EQ(FieldsOf(*decoded->Clone()), FieldsOf(*expected->Clone()));
      };
      same("decoded");
      for (hpack::IHeader* h : {decoded.get(), static_cast<hpack::IHeader*>(expected.get())}) {
        traffic_processing::protocollers::http::http_parser::FieldValues values;
        values.push_back("one");
        values.push_back("two");
        h->SetFieldValues("user-agent", values);
        h->RemoveField("x-field-0");
        h->SetField(":authority", "example.com");
      }
      same("edited");
      std::shared_ptr<hpack::IHeader> clone = decoded->Clone();
      decoded.reset();
      EXPECT_EQ(FieldsOf(*clone), FieldsOf(*expected->Clone()));
    }
  }
}

// A block that fails after fields were placed frees them with the list it was filling.
TEST(HpackDecoder, FailedBlockFreesTheFieldsItPlaced) {
  Buffer wire;
  hpack::Encoder encoder(4096, 0);
  LiteralList(ListOf(20, 20))->Encode(encoder, wire);
  // An indexed field past both tables.
  const std::uint8_t bad[] = {0xFF, 0x7F};
  wire.Append(bad, bad + 2);
  const ExactBytes bytes(wire.data(), wire.size());
  hpack::Decoder decoder(4096);
  ExpectCompressionError([&] { decoder.Decode(bytes.span()); }, "hpack_tables", 110);
}

}  // namespace
