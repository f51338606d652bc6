// Lookups skip the search for a name length no field has: through decoding, every kind of
// edit and cloning, they must answer as a plain walk over the fields does.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/http2/header_coder.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "hpack_test_util.h"

namespace {

using namespace hpack_test;
namespace hp = traffic_processing::protocollers::http::http_parser;

// What HasField, FindField and GetFieldValues answer, from GetFieldByIndex alone.
std::vector<std::string> PlainValues(const hpack::IHeader& h, std::string_view name) {
  std::vector<std::string> out;
  auto collect = [&](std::string_view wanted) {
    for (std::size_t i = 0; i < h.GetFieldCount(); ++i) {
      std::string_view n, v;
      h.GetFieldByIndex(i, n, v);
      if (hp::EqualsIgnoreCase(n, wanted)) out.emplace_back(v);
    }
  };
  collect(name);
  if (hp::EqualsIgnoreCase(name, "host")) collect(":authority");
  return out;
}

void ExpectLookupsAsPlainWalk(const hpack::IHeader& h, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::vector<std::string> expected = PlainValues(h, name);
    std::string_view value = "unset";
    ASSERT_EQ(h.FindField(name, value), !expected.empty()) << name;
    EXPECT_EQ(value, expected.empty() ? "" : expected.front()) << name;
    EXPECT_EQ(h.HasField(name), !expected.empty()) << name;
    EXPECT_EQ(h.GetField(name), expected.empty() ? "" : expected.front()) << name;
    hp::FieldValues values;
    h.GetFieldValues(name, values);
    ASSERT_EQ(values.size(), expected.size()) << name;
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], expected[i]) << name;
  }
}

TEST(HpackHeader, LookupsByNameLengthAgreeWithAPlainWalkThroughEdits) {
  // Names of many lengths, 62 to 64 octets among them (the longest ones share one mark).
  std::vector<std::string> names = {"host", "Host", ":authority", ":path", "x", "x-a", "X-A", "content-length",
                                    "cookie", std::string(62, 'a'), std::string(63, 'a'), std::string(64, 'a'),
                                    std::string(64, 'b'), std::string(70, 'a')};
  for (std::size_t n = 1; n <= 20; ++n) names.push_back("n" + std::string(n - 1, 'z'));
  std::mt19937 rng(9113);
  hpack::Encoder encoder(4096, hpack::Encoder::kModeIndexing);
  hpack::Decoder decoder(4096);
  for (int round = 0; round < 60; ++round) {
    // A decoded list of a few fields, then edits of random names, with clones on the way.
    hpack::Codings codings;
    hpack::Fields fields;
    for (unsigned i = rng() % 4; i > 0; --i) {
      auto f = Field(names[rng() % names.size()], std::to_string(rng() % 100));
      fields.push_back(f.get());
      codings.push_back(std::move(f));
    }
    Buffer block;
    hpack::Header::Create(std::move(codings), std::move(fields))->Encode(encoder, block);
    const ExactBytes in(block.data(), block.size());
    std::shared_ptr<hpack::IHeader> h = decoder.Decode(in.span());
    ExpectLookupsAsPlainWalk(*h, names);
    for (int step = 0; step < 12; ++step) {
      const std::string& name = names[rng() % names.size()];
      switch (rng() % 4) {
        case 0:
          h->SetField(name, "set" + std::to_string(step));
          break;
        case 1: {
          hp::FieldValues values;
          for (unsigned v = rng() % 3; v > 0; --v) values.push_back(v == 1 ? "one" : "two");
          h->SetFieldValues(name, values);
          break;
        }
        case 2:
          h->RemoveField(name);
          break;
        default:
          h = h->Clone();
          break;
      }
      ExpectLookupsAsPlainWalk(*h, names);
    }
  }
}

}  // namespace
