// Fields a decoder makes from its dynamic table are judged by the receive check as the field
// that added the entry was, at every later use: the decoder adds malformed fields too, since
// its table must stay in step with the peer's whatever the check decides.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"
#include "header_objects_util.h"

namespace {

using namespace header_test;
using Octets = std::vector<std::uint8_t>;

// A literal with incremental indexing and a new name (RFC 7541 section 6.2.1), texts of
// fewer than 127 octets, not Huffman coded.
Octets Indexing(std::string_view name, std::string_view value) {
  Octets out{0x40, static_cast<std::uint8_t>(name.size())};
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(static_cast<std::uint8_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

bool Accepted(const hpack::IHeader& list) {
  try {
    hp::CheckReceivedFields(list, 1);
  } catch (const traffic_processing::protocollers::http::StreamError&) {
    return false;
  }
  return true;
}

TEST(CheckReceivedFields, FieldsFromTheDynamicTableAreJudgedAsTheFieldThatAddedThem) {
  struct Row {
    const char* what;
    std::string name;
    std::string value;
    bool added_ok;  // the first block, which adds the field
    Octets use;     // the second block, once the field is the newest entry (index 62)
    bool accepted;
  };
  const Row rows[] = {
      {"well formed, indexed", "a-b", "1 2", true, {0xBE}, true},
      {"upper-case name, indexed", "Bad", "1", false, {0xBE}, false},
      {"value with CR, indexed", "a", "1\r2", false, {0xBE}, false},
      {"value with a leading blank, indexed", "a", " 1", false, {0xBE}, false},
      {"empty name, indexed", "", "1", false, {0xBE}, false},
      {"well formed, indexed twice", "a", "1", true, {0xBE, 0xBE}, true},
      {"well formed, then malformed, indexed", "a", "1", true, {0xBE, 0x40, 0x01, 'B', 0x01, '1', 0xBF}, false},
      // The entry's name with a value of the block's own (RFC 7541 section 6.2.2).
      {"well formed name, bad value", "a", "1", true, {0x0F, 0x2F, 0x01, '\n'}, false},
      {"well formed name, good value", "a", "1", true, {0x0F, 0x2F, 0x01, '2'}, true},
      {"bad name, good value", "A", "1", false, {0x0F, 0x2F, 0x01, '2'}, false},
      {"bad value, its name with a good one", "a", "1\r2", false, {0x0F, 0x2F, 0x01, '2'}, true},
      {"good entry, its name with a blank at the end", "a", "1", true, {0x0F, 0x2F, 0x02, '2', ' '}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto decoder = hpack::Decoder::Create(4096);
    const Octets first = Indexing(row.name, row.value);
    const std::shared_ptr<hpack::IHeader> adding = decoder->Decode(hpack::Bytes(first.data(), first.size()));
    EXPECT_EQ(Accepted(*adding), row.added_ok);
    const std::shared_ptr<hpack::IHeader> using_it = decoder->Decode(hpack::Bytes(row.use.data(), row.use.size()));
    EXPECT_EQ(Accepted(*using_it), row.accepted);
  }
}

}  // namespace
