// Which fault the receive check reports when a list has several: a malformed field anywhere
// in the list comes first, then the first of the other faults in field order.
#include <gtest/gtest.h>

#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"
#include "header_objects_util.h"

namespace {

using namespace header_test;

// The lines the check's faults are reported at.
constexpr std::int32_t kMalformed = 380;
// These numbers are compared with StreamError::line(), so an edit that moves a throw in the
// checking code fails the rows even when the order of faults is unchanged; the constants must then
// follow the throws.
constexpr std::int32_t kConnectionSpecific = 396;
constexpr std::int32_t kPseudoField = 402;
constexpr std::int32_t kNoStartLine = 417;

TEST(CheckReceivedFields, MalformedFieldsComeBeforeEveryOtherFault) {
  struct Row {
    const char* what;
    hp::ReceivedBlock kind;
    Fields fields;
    std::int32_t line;  // 0: accepted
  };
  using enum hp::ReceivedBlock;
  // In the first row "connection" stands before "Bad", so a check that stopped at the first fault
  // would give kConnectionSpecific; kMalformed shows that the later name still wins. Without a
  // malformed field the position decides: ":foo" stands before "upgrade", which gives
  // kPseudoField. A missing start line part comes last: ":method" with "keep-alive" lacks a path
  // too, yet gives kConnectionSpecific.
  const Row rows[] = {
      {"a connection field, then an upper-case name",
       kRequestHead,
       {{":method", "GET"}, {":scheme", "http"}, {":path", "/"}, {"connection", "close"}, {"Bad", "x"}},
       kMalformed},
      {"a repeated pseudo-header field, then a value with CR",
       kRequestHead,
       {{":method", "GET"}, {":method", "GET"}, {"a", "1\r2"}},
       kMalformed},
      {"an unknown pseudo-header field, then one after a regular field",
       kRequestHead,
       {{":foo", "1"}, {"a", "1"}, {":path", "/"}},
       kMalformed},
      {"an unknown pseudo-header field, then a connection field",
       kRequestHead,
       {{":method", "GET"}, {":foo", "1"}, {"upgrade", "h2c"}},
       kPseudoField},
      {"a connection field, then a repeated pseudo-header field",
       kRequestHead,
       {{":method", "GET"}, {":path", "/"}, {":path", "/"}, {"te", "gzip"}},
       kPseudoField},
      {"a connection field first", kRequestHead, {{"te", "gzip"}, {"a", "1"}}, kConnectionSpecific},
      {"a connection field, then no start line",
       kRequestHead,
       {{":method", "GET"}, {"keep-alive", "5"}},
       kConnectionSpecific},
      {"no start line", kRequestHead, {{":method", "GET"}, {":scheme", "http"}}, kNoStartLine},
      {"a request field in a response", kResponseHead, {{":status", "200"}, {":path", "/"}}, kPseudoField},
      {"two statuses, then a bad name", kResponseHead, {{":status", "200"}, {":status", "204"}, {"B", "1"}}, kMalformed},
      {":status in a request", kRequestHead, {{":status", "200"}, {":method", "GET"}}, kPseudoField},
      {"a pseudo-header field in trailers", kTrailers, {{":status", "200"}}, kPseudoField},
      {"trailers with a connection field, then a bad value",
       kTrailers,
       {{"transfer-encoding", "x"}, {"a", " 1"}},
       kMalformed},
      {"a well-formed request", kRequestHead, {{":method", "GET"}, {":scheme", "http"}, {":path", "/"}}, 0},
      {"a well-formed response", kResponseHead, {{":status", "200"}, {"te", "trailers"}}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::shared_ptr<hpack::IHeader> list = Decoded(row.fields);
    // Stays 0 unless the check throws, so a faulty list that is let through fails its row just as
    // a good list that is refused does.
    std::int32_t line = 0;
    try {
      // The kind decides which pseudo-header fields may appear: ":status" passes in a response
      // head but is a kPseudoField fault in a request head and in trailers. Only StreamError is
      // caught, so any other exception fails the test.
      hp::CheckReceivedFields(*list, 3, row.kind);
    } catch (const traffic_processing::protocollers::http::StreamError& e) {
      line = e.line();
      EXPECT_EQ(e.GetStreamId(), 3u);
      EXPECT_EQ(e.GetErrorCode(), hp::kProtocolError);
    }
    // Compared outside the try block, so that accepted and refused lists are both judged.
    EXPECT_EQ(line, row.line);
  }
}

}  // namespace
