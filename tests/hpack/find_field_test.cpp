// FindField answers in one pass what HasField and GetField answer together: a field that is
// there with an empty value is found, and "host" falls back to ":authority" as both do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "hpack_test_util.h"

namespace {

using namespace hpack_test;

TEST(HpackHeader, FindFieldAgreesWithHasFieldAndGetField) {
  hpack::Codings codings;
  hpack::Fields fields;
  const std::vector<std::pair<std::string, std::string>> list = {
      {":authority", "a.example"}, {":path", ""}, {"x-one", "1"}, {"x-one", "2"}, {"Accept", "*/*"}};
  for (const auto& [n, v] : list) {
    auto f = hpack::LiteralField::Create(n, v, hpack::FieldKind::kWithoutIndexing);
    fields.push_back(f.get());
    codings.push_back(std::move(f));
  }
  const auto header = hpack::Header::Create(std::move(codings), std::move(fields));
  struct Row {
    const char* name;
    bool found;
    const char* value;
  };
  const Row rows[] = {{":path", true, ""},     {"X-One", true, "1"},   {"accept", true, "*/*"},
                      {"host", true, "a.example"}, {":status", false, ""}, {"x-on", false, ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string_view value = "unchanged";
    EXPECT_EQ(header->FindField(row.name, value), row.found);
    EXPECT_EQ(value, row.value);
    EXPECT_EQ(header->HasField(row.name), row.found);
    EXPECT_EQ(header->GetField(row.name), row.value);
  }
}

}  // namespace
