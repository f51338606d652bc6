// Splitting start lines, and the request and response views over a parsed head.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/response_header.h"
#include "head_test_util.h"

namespace {

namespace hp = traffic_processing::protocollers::http::http_parser;
using http1_test::Direction;
using http1_test::ExactCopy;
using http1_test::Serialized;

// Checks how start lines are cut into parts, first with the two split functions alone and then
// through the RequestHeader and ResponseHeader views over a parsed head. The tables pin the
// outputs of failed splits too, since callers can see the parts found before the failure. The
// views write through to the head they wrap and must split again after a start line change,
// because their parts refer to its text. Parse feeds them heads whose source buffer no longer
// exists.
std::shared_ptr<hp::IHeader> Parse(Direction d, std::string_view text) {
  auto parser = http1_test::MakeParser(d);
  ExactCopy copy(text);
  std::string_view range = copy.view();
  return parser->Parse(range);
}

TEST(SplitRequestLine, Table) {
  struct Case {
    std::string_view line;
    bool ok;
    std::string_view method, target, version;
  };
  // Runs of spaces separate the parts, and a part counts once a space follows it: "GET /a" yields
  // the method but no target. Versions 2.0 and 3.0 split here although DetectRequestLine refuses
  // 2.0, so a successful split does not mean that the line would be detected.
  const Case cases[] = {
      {"GET   /a   HTTP/1.1", true, "GET", "/a", "HTTP/1.1"},
      {"get /a http/1.0", true, "get", "/a", "http/1.0"},
      {"PRI * HTTP/2.0", true, "PRI", "*", "HTTP/2.0"},
      {"GET /a HTTP/3.0", true, "GET", "/a", "HTTP/3.0"},
      {"GET /a ICY", false, "GET", "/a", ""},
      {"GET /a HTTP/0.9", false, "GET", "/a", ""},
      {"GET /a HTTP/1.1 ", false, "GET", "/a", ""},  // trailing blank: the version is not whole
      {"GET /a", false, "GET", "", ""},
      {"GET /a b HTTP/1.1", false, "GET", "/a", ""},  // a space inside the target
      {"GET", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    // The range ends where the buffer ends, so a split that looks past its end pointer reads
    // outside the allocation.
    ExactCopy copy(c.line);
    std::string_view method, target, version;
    const char* b = copy.view().data();
    EXPECT_EQ(hp::SplitRequestLine(b, b + c.line.size(), method, target, version), c.ok);
    EXPECT_EQ(method, c.method);
    EXPECT_EQ(target, c.target);
    EXPECT_EQ(version, c.version);
  }
}

TEST(SplitStatusLine, Table) {
  struct Case {
    std::string_view line;
    bool ok;
    std::string_view version;
    std::uint16_t code;
    std::string_view reason;
  };
  // A missing or zero code reads as 200. Larger numbers keep their low 16 bits, so 70000 becomes
  // 4464. This is looser than DetectStatusLine, which insists on three digits. The code must be
  // followed by a space or the end of the line, which is why "200OK" fails.
  const Case cases[] = {
      {"HTTP/1.1 200 OK", true, "HTTP/1.1", 200, "OK"},
      {"HTTP/1.1 500 Internal  Server Error", true, "HTTP/1.1", 500, "Internal  Server Error"},
      {"HTTP/1.1 204", true, "HTTP/1.1", 204, ""},
      {"HTTP/1.1 204 ", true, "HTTP/1.1", 204, ""},
      {"HTTP/1.1", true, "HTTP/1.1", 200, ""},
      {"ICY", true, "ICY", 200, ""},
      {"icy 200 OK", true, "icy", 200, "OK"},
      {"HTTP/1.1 000 Zero", true, "HTTP/1.1", 200, "Zero"},
      {"HTTP/1.1 70000 Big", true, "HTTP/1.1", 70000 & 0xFFFF, "Big"},  // the low 16 bits
      {"HTTP/1.1 +201 Signed", true, "HTTP/1.1", 201, "Signed"},
      {"HTTP/1.1 200OK", false, "HTTP/1.1", 200, ""},
      {"HTTP/1.1 OK", false, "HTTP/1.1", 200, ""},
      {"HTTP/0.9 200 OK", false, "HTTP/0.9", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    ExactCopy copy(c.line);
    std::string_view version, reason;
    // Starting from 0 shows that the split itself supplies the default: a bare "HTTP/1.1" turns it
    // into 200, while the refused "HTTP/0.9" leaves 0.
    std::uint16_t code = 0;
    const char* b = copy.view().data();
    EXPECT_EQ(hp::SplitStatusLine(b, b + c.line.size(), version, code, reason), c.ok);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(reason, c.reason);
  }
}

TEST(RequestHeader, FollowsStartLineChangesMadeThroughIt) {
  auto head = Parse(Direction::kRequest, "POST  /old  HTTP/1.0\r\nHost: a\r\n\r\n");
  auto request = hp::RequestHeader::Create(head);
  EXPECT_EQ(request->GetMethod(), "POST");
  EXPECT_EQ(request->GetTarget(), "/old");
  EXPECT_EQ(request->GetVersion(), "HTTP/1.0");
  // The new line is joined with single spaces, whatever spacing the parsed one had, and reaches
  // the wrapped head itself, as the next check shows.
  request->SetRequestLine("GET", "/", "HTTP/1.1");
  EXPECT_EQ(head->GetStartLine(), "GET / HTTP/1.1");
  EXPECT_EQ(request->GetMethod(), "GET");
  EXPECT_EQ(request->GetTarget(), "/");
  // This line is longer than the parsed one, so the text may have to move; parts still pointing at
  // the old place would be stale.
  request->SetRequestLine("OPTIONS", "/a-much-longer-target-than-before", "HTTP/1.1");
  EXPECT_EQ(request->GetTarget(), "/a-much-longer-target-than-before");
  EXPECT_EQ(Serialized(*request), "OPTIONS /a-much-longer-target-than-before HTTP/1.1\r\nHost: a\r\n\r\n");

  // The copy is again a request view with its own split parts, where a plain Clone would give just
  // a head.
  auto copy = request->CloneRequest();
  EXPECT_EQ(copy->GetMethod(), "OPTIONS");
  EXPECT_EQ(copy->GetField("Host"), "a");

  // A line that does not split leaves no view into the text it replaced.
  request->SetStartLine("PUT /x");
  EXPECT_EQ(request->GetMethod(), "");
  EXPECT_EQ(request->GetTarget(), "");
  EXPECT_EQ(request->GetVersion(), "");
  // An empty target must read back as empty and not pick up the version that follows it.
  request->SetRequestLine("GET", "", "HTTP/1.1");
  EXPECT_EQ(request->GetTarget(), "");
}

TEST(RequestHeader, CreateRefusesAStartLineThatDoesNotSplit) {
  auto head = Parse(Direction::kNone, "GET /a HTTP/0.9\r\n\r\n");
  try {
    hp::RequestHeader::Create(head);
    // FAIL() returns from the test and throws nothing, so the handler below cannot swallow it; the
    // response half is then skipped.
    FAIL() << "expected an error";
  } catch (const uvo::CheckFailedException& e) {
    // Pinning line() keeps a failure raised by some other check from passing as this one.
    EXPECT_EQ(e.line(), 21);
  }
  try {
    // "2x" fails for the same reason as "200OK" in the table: the digits run straight into other
    // text.
    hp::ResponseHeader::Create(Parse(Direction::kNone, "HTTP/1.1 2x\r\n\r\n"));
    FAIL() << "expected an error";
  } catch (const uvo::CheckFailedException& e) {
    EXPECT_EQ(e.line(), 25);
  }
}

TEST(ResponseHeader, SetStatusLineWritesTheCodeInDecimal) {
  auto response = hp::ResponseHeader::Create(Parse(Direction::kResponse, "HTTP/1.1 200 OK\r\nA: b\r\n\r\n"));
  EXPECT_EQ(response->GetStatusCode(), 200);
  response->SetStatusLine("HTTP/1.1", 404, "Not Found");
  EXPECT_EQ(response->GetStartLine(), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(response->GetStatusCode(), 404);
  EXPECT_EQ(response->GetReason(), "Not Found");
  // Zero is written as given, and the space before the empty reason stays. Reading it back yields
  // 200, so the code in the text and GetStatusCode() differ here.
  response->SetStatusLine("HTTP/1.0", 0, "");
  EXPECT_EQ(response->GetStartLine(), "HTTP/1.0 0 ");
  EXPECT_EQ(response->GetStatusCode(), 200);
  // Clone of the head part is the wrapped head's clone, not a decorator.
  EXPECT_EQ(dynamic_cast<hp::IResponseHeader*>(response->Clone().get()), nullptr);
  EXPECT_EQ(response->CloneResponse()->GetReason(), "");
}

}  // namespace
