// The receive check reads names and values four octets a round: every octet, at every place
// of texts shorter and longer than a round, must be judged as that octet alone is.
#include <gtest/gtest.h>

#include <string>

#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"
#include "header_objects_util.h"

namespace {

using namespace header_test;

bool Accepted(std::string_view name, std::string_view value) {
  hpack::Codings codings;
  hpack::Fields fields;
  auto f = hpack::LiteralField::Create(name, value, hpack::FieldKind::kWithoutIndexing);
  fields.push_back(f.get());
  codings.push_back(std::move(f));
  try {
    hp::CheckReceivedFields(*hpack::Header::Create(std::move(codings), std::move(fields)), 1);
  } catch (const traffic_processing::protocollers::http::StreamError&) {
    return false;
  }
  return true;
}

// RFC 9113 section 8.2.1 for one octet, with names held to lower-case tokens.
bool NameOctetOk(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}
bool ValueOctetOk(unsigned char c) { return c != '\r' && c != '\n' && c != '\0'; }

TEST(CheckReceivedFields, EveryOctetAtEveryPlaceOfNamesAndValues) {
  for (std::size_t length : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 13u}) {
    for (std::size_t at = 0; at < length; ++at) {
      for (unsigned c = 0; c < 256; ++c) {
        const auto octet = static_cast<unsigned char>(c);
        std::string name(length, 'x');
        name[at] = static_cast<char>(c);
        // A ':' in front makes a pseudo-header name, checked from the octet behind it.
        const bool pseudo = at == 0 && c == ':';
        ASSERT_EQ(Accepted(name, "v"), pseudo ? length > 1 : NameOctetOk(octet))
            << "name of " << length << ", octet " << c << " at " << at;
        ASSERT_EQ(Accepted(":" + name, "v"), NameOctetOk(octet))
            << "pseudo name of " << length << ", octet " << c << " at " << at;
        std::string value(length, 'v');
        value[at] = static_cast<char>(c);
        const bool blank_end = (c == ' ' || c == '\t') && (at == 0 || at + 1 == length);
        ASSERT_EQ(Accepted("x", value), ValueOctetOk(octet) && !blank_end)
            << "value of " << length << ", octet " << c << " at " << at;
      }
    }
  }
}

}  // namespace
