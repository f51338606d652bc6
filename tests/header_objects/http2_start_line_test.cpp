// The start line of an HTTP/2 head is kept in the head object when it is short and on the
// heap when not: lines of every length, built, set and rebuilt across that bound, read alike.
#include <gtest/gtest.h>

#include <string>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"
#include "header_objects_util.h"

namespace {

using namespace header_test;

std::string Line(const std::string& path) { return "GET " + path + " HTTP/2.0"; }

void ExpectLine(const hp::IHeader& head, const std::string& line) {
  EXPECT_EQ(head.GetStartLine(), line);
  traffic_processing::helpers::Buffer out;
  head.Serialize(out);
  EXPECT_EQ(out.size(), head.GetSerializedSize());
  EXPECT_EQ(Text(out).substr(0, line.size() + 2), line + "\r\n");
}

TEST(Http2Header, StartLinesOfEveryLengthReadAlike) {
  // "GET " and " HTTP/2.0" are 13 characters: paths of 35 and 36 make lines of 48 and 49.
  const std::size_t lengths[] = {1, 34, 35, 36, 37, 300};
  for (const std::size_t built : lengths) {
    for (const std::size_t set : lengths) {
      SCOPED_TRACE(testing::Message() << built << " then " << set);
      const std::string path = "/" + std::string(built - 1, 'a');
      auto head = hp::Http2Header::Create(
          hp::Http2Header::kRequest, Decoded({{":method", "GET"}, {":scheme", "https"}, {":path", path}}));
      ExpectLine(*head, Line(path));
      const std::string other = "/" + std::string(set - 1, 'b');
      head->SetStartLine(Line(other));
      ExpectLine(*head, Line(other));
      EXPECT_EQ(head->GetField(":path"), other);
      // Set from its own text, then rebuilt by an edit of the path.
      head->SetStartLine(head->GetStartLine());
      ExpectLine(*head, Line(other));
      head->SetField(":path", path);
      ExpectLine(*head, Line(path));
      ExpectLine(*head->Clone(), Line(path));
    }
  }
}

}  // namespace
