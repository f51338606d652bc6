// Field values byte by byte: every byte at every position of lines that cross the line
// scan's block edges, held against what the byte must do to the field.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "component/traffic_processing/protocollers/http/http_parser/common/malformed_message_error.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/header_parser.h"
#include "head_test_util.h"

namespace {

namespace hp = traffic_processing::protocollers::http::http_parser;
using http1_test::ExactCopy;

TEST(ValueBytes, EveryByteInsideAValueAtEveryPosition) {
  for (std::size_t n : {3u, 10u, 11u, 12u, 25u, 26u, 27u, 41u, 42u, 43u, 57u, 58u, 59u, 70u}) {
    for (std::size_t at = 1; at + 1 < n; ++at) {
      for (int c = 0; c < 256; ++c) {
        if (c == '\n') continue;
        std::string value(n, 'v');
        value[at] = static_cast<char>(c);
        ExactCopy copy("GET / HTTP/1.1\r\nName: " + value + "\r\nNext: x\r\n\r\n");
        std::string_view range = copy.view();
        auto parser = hp::Http1HeaderParser::CreateWithoutDetector();
        std::shared_ptr<hp::IHeader> header;
        try {
          header = parser->Parse(range);
        } catch (const hp::MalformedMessageError&) {
        }
        if (c == '\0') {
          // RFC 9110 section 5.5: a NUL is refused.
          if (header) FAIL() << "NUL taken in a value of " << n << " at " << at;
          continue;
        }
        // A bare CR goes out as a blank; every other byte stays where it is.
        std::string expected = value;
        if (c == '\r') expected[at] = ' ';
        if (!header || header->GetFieldCount() != 2 || header->GetField("Name") != expected ||
            header->GetField("Next") != "x") {
          FAIL() << "value length " << n << " byte " << c << " at " << at;
        }
      }
    }
  }
}

}  // namespace
