// Start lines are joined from their parts with word-wide copies: every length of method,
// target and status, around each copy's bounds, must give the plain concatenation.
#include <gtest/gtest.h>

#include <string>

#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"
#include "header_objects_util.h"

namespace {

using namespace header_test;

// Octets that differ from place to place, so that a copy from the wrong offset shows.
std::string Text(char first, std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>(first + i % 23));
  return text;
}

TEST(Http2Header, StartLinesJoinPartsOfEveryShortLength) {
  for (std::size_t m = 1; m <= 20; ++m) {
    for (std::size_t t = 1; t <= 40; ++t) {
      SCOPED_TRACE(testing::Message() << "method " << m << ", target " << t);
      const std::string method = Text('A', m);
      const std::string target = "/" + Text('a', t - 1);
      auto head = hp::Http2Header::Create(
          hp::Http2Header::kRequest, Decoded({{":method", method}, {":scheme", "https"}, {":path", target}}));
      EXPECT_EQ(head->GetStartLine(), method + " " + target + " HTTP/2.0");
    }
  }
  for (std::size_t s = 1; s <= 40; ++s) {
    SCOPED_TRACE(testing::Message() << "status " << s);
    const std::string status = Text('0', s);
    auto head = hp::Http2Header::Create(hp::Http2Header::kResponse, Decoded({{":status", status}}));
    EXPECT_EQ(head->GetStartLine(), "HTTP/2.0 " + status);
  }
}

}  // namespace
