// Lookups compare names word-wide, settling most of them before folding case: every octet at
// every place of names of 1 to 20 octets must give what the plain case-insensitive comparison
// gives, the octets that differ only in the case bit but are not letters ('@' and '`') too.
#include <gtest/gtest.h>

#include <string>

#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "hpack_test_util.h"

namespace {

using namespace hpack_test;
namespace hp = traffic_processing::protocollers::http::http_parser;

std::shared_ptr<hpack::Header> OneField(const std::string& name) {
  hpack::Codings codings;
  hpack::Fields fields;
  auto f = hpack::LiteralField::Create(name, "v", hpack::FieldKind::kWithoutIndexing);
  fields.push_back(f.get());
  codings.push_back(std::move(f));
  return hpack::Header::Create(std::move(codings), std::move(fields));
}

TEST(HpackHeader, LookupsCompareNamesAsTheCaseInsensitiveRuleDoes) {
  for (std::size_t length = 1; length <= 20; ++length) {
    std::string name;
    for (std::size_t i = 0; i < length; ++i) name.push_back(static_cast<char>("a-Z@x9"[i % 6]));
    const auto list = OneField(name);
    for (std::size_t at = 0; at < length; ++at) {
      for (unsigned c = 0; c < 256; ++c) {
        std::string asked = name;
        asked[at] = static_cast<char>(c);
        std::string_view value;
        const bool expected = hp::EqualsIgnoreCase(name, asked);
        if (list->FindField(asked, value) != expected) {
          ADD_FAILURE() << "length " << length << ", octet " << c << " at " << at;
        }
        EXPECT_EQ(list->HasField(asked), expected);
      }
    }
  }
}

}  // namespace
