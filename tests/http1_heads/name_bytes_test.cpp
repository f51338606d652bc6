// Field names byte by byte: case-insensitive comparison and the token check of the parser,
// held against the one-byte rules at every length and position.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/malformed_message_error.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/header_parser.h"
#include "head_test_util.h"

namespace {

namespace hp = traffic_processing::protocollers::http::http_parser;
using http1_test::ExactCopy;

TEST(NameBytes, EqualsIgnoreCaseFoldsOnlyAsciiLetters) {
  // Every pair of bytes at the first and last position of names of each length the
  // comparison treats differently (byte by byte, two halves, whole and overlapping words).
  for (std::size_t n : {1u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u}) {
    for (std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
      std::string a(n, 'k'), b(n, 'K');
      for (int x = 0; x < 256; ++x) {
        for (int y = 0; y < 256; ++y) {
          a[at] = static_cast<char>(x);
          b[at] = static_cast<char>(y);
          const bool expected = hp::FoldAscii(a[at]) == hp::FoldAscii(b[at]);
          if (hp::EqualsIgnoreCase(a, b) != expected) {
            FAIL() << "length " << n << " at " << at << ": " << x << " against " << y;
          }
        }
      }
    }
  }
  static_assert(hp::EqualsIgnoreCase("Content-Length", "content-length"));
  static_assert(!hp::EqualsIgnoreCase("Content-Length", "Content_Length"));
  EXPECT_FALSE(hp::EqualsIgnoreCase("Host", "Hos"));
}

TEST(NameBytes, FieldNameTokenCheckAtEveryPosition) {
  // Bytes that end or fold a line or split the name at the colon are read before the name's
  // check and are left out; a NUL is refused on its own.
  const std::string_view kStructural("\0\t\n\r :", 6);
  for (std::string_view value : {std::string_view("v"), std::string_view("a value of some length")}) {
    for (std::size_t n = 1; n <= 18; ++n) {
      for (std::size_t at = 0; at < n; ++at) {
        for (int c = 0; c < 256; ++c) {
          if (kStructural.find(static_cast<char>(c)) != std::string_view::npos) continue;
          std::string name(n, 'n');
          name[at] = static_cast<char>(c);
          ExactCopy copy("GET / HTTP/1.1\r\n" + name + ": " + std::string(value) + "\r\n\r\n");
          std::string_view range = copy.view();
          auto parser = hp::Http1HeaderParser::CreateWithoutDetector();
          bool parsed = false;
          try {
            parsed = parser->Parse(range) != nullptr;
          } catch (const hp::MalformedMessageError&) {
          }
          if (parsed != hp::IsTokenChar(static_cast<char>(c))) {
            FAIL() << "name length " << n << " byte " << c << " at " << at << " value " << value;
          }
        }
      }
    }
  }
}

}  // namespace
