// The fields that describe one HTTP/1 connection (RFC 9113 section 8.2.2), in any case, and
// the names of the same length or first octet that are not among them.
#include <gtest/gtest.h>

#include <string_view>

#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"

namespace {

namespace hpack = traffic_processing::protocollers::http::http_parser::hpack;

TEST(HpackConnectionSpecificField, NamesInAnyCaseAndTheirNeighbours) {
  struct Case {
    std::string_view name;
    std::string_view value;
    bool specific;
  };
  const Case cases[] = {
      {"connection", "close", true},
      {"Connection", "", true},
      {"keep-alive", "timeout=5", true},
      {"KEEP-ALIVE", "", true},
      {"proxy-connection", "keep-alive", true},
      {"Proxy-Connection", "", true},
      {"transfer-encoding", "chunked", true},
      {"Transfer-Encoding", "", true},
      {"upgrade", "h2c", true},
      {"UpGrade", "", true},
      {"te", "gzip", true},
      {"TE", "", true},
      {"te", "trailers", false},
      {"Te", "TRAILERS", false},
      // Same length and first octet, or same length only.
      {"connectio", "", false},
      {"connectionx", "", false},
      {"connectiom", "", false},
      {"keep-alivf", "", false},
      {"user-agent", "x", false},
      {":authority", "x", false},
      {"upgradf", "", false},
      {":method", "GET", false},
      {"tf", "", false},
      {"t", "", false},
      {"proxy-connectiox", "", false},
      {"transfer-encodinh", "", false},
      {"trailer", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hpack::IsConnectionSpecificField(c.name, c.value), c.specific) << c.name << ": " << c.value;
  }
}

}  // namespace
