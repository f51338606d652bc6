// Which request heads the receive check lets through: the ones a start line and a URL can be
// built from (RFC 9113 sections 8.3.1 and 8.5, RFC 8441 section 4).
#include <gtest/gtest.h>

#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"
#include "header_objects_util.h"

namespace {

using namespace header_test;

TEST(CheckReceivedFields, RequestHeadNeedsWhatItsStartLineIsBuiltFrom) {
  struct Row {
    const char* what;
    Fields fields;
    bool accepted;
  };
  // The method decides which parts are needed. A plain CONNECT passes with nothing but a non-empty
  // ":authority", while one with ":protocol" needs ":path" as GET does. The row with "connect" in
  // lower case is held to the rules of ordinary methods and fails, having neither scheme nor path.
  // An empty part counts as a missing one, and the order of the parts does not matter.
  const Row rows[] = {
      {"GET", {{":method", "GET"}, {":scheme", "https"}, {":path", "/"}, {":authority", "h"}}, true},
      {"GET without authority", {{":method", "GET"}, {":scheme", "https"}, {":path", "/"}}, true},
      {"fields in another order", {{":path", "/"}, {":authority", "h"}, {":scheme", "http"}, {":method", "GET"}}, true},
      {"no method", {{":scheme", "https"}, {":path", "/"}, {":authority", "h"}}, false},
      {"empty method", {{":method", ""}, {":scheme", "https"}, {":path", "/"}}, false},
      {"no scheme", {{":method", "GET"}, {":path", "/"}, {":authority", "h"}}, false},
      {"empty scheme", {{":method", "GET"}, {":scheme", ""}, {":path", "/"}}, false},
      {"no path", {{":method", "GET"}, {":scheme", "https"}, {":authority", "h"}}, false},
      {"empty path", {{":method", "GET"}, {":scheme", "https"}, {":path", ""}}, false},
      {"CONNECT", {{":method", "CONNECT"}, {":authority", "h:443"}}, true},
      {"CONNECT without authority", {{":method", "CONNECT"}, {"a", "1"}}, false},
      {"CONNECT with an empty authority", {{":method", "CONNECT"}, {":authority", ""}}, false},
      {"extended CONNECT",
       {{":method", "CONNECT"}, {":protocol", "websocket"}, {":scheme", "https"}, {":path", "/c"}, {":authority", "h"}},
       true},
      {"extended CONNECT without path",
       {{":method", "CONNECT"}, {":protocol", "websocket"}, {":scheme", "https"}, {":authority", "h"}},
       false},
      {"method compared as it stands", {{":method", "connect"}, {":authority", "h:443"}}, false},
      {"path as a regular field", {{":method", "GET"}, {":scheme", "https"}, {"path", "/"}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::shared_ptr<hpack::IHeader> list = Decoded(row.fields);
    bool accepted = true;
    try {
      // The kind has to be given: called without it, as other tests do, the check accepts a list
      // that holds just one regular field.
      hp::CheckReceivedFields(*list, 5, hp::ReceivedBlock::kRequestHead);
    } catch (const traffic_processing::protocollers::http::StreamError& e) {
      accepted = false;
      EXPECT_EQ(e.GetStreamId(), 5u);
      EXPECT_EQ(e.GetErrorCode(), hp::kProtocolError);
    }
    // Checked after the try block, so a row that expects a refusal also fails when nothing is
    // thrown.
    EXPECT_EQ(accepted, row.accepted);
    // What passes makes a start line.
    if (accepted) {
      // This goes by what the check really answered, not by row.accepted, so a head let through by
      // mistake is tried as well. Refused lists are not passed on, and nothing is claimed about
      // what Create does with them.
      EXPECT_NO_THROW(hp::Http2Header::Create(hp::Http2Header::kRequest, list));
    }
  }
}

}  // namespace
