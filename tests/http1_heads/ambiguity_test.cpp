// Heads that peers could read differently: the module either refuses them or sends what it
// parsed, and picohttpparser reads the same fields from what it sends. Plus a differential
// test of well-formed heads against picohttpparser.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/response_header.h"
#include "head_test_util.h"
#include "tests/reference/picohttpparser.h"

namespace {

namespace hp = traffic_processing::protocollers::http::http_parser;
using http1_test::Direction;
using http1_test::ExactCopy;
using http1_test::Fields;
using http1_test::Outcome;
using http1_test::FeedWhole;
using namespace std::string_view_literals;

struct PicoHead {
  int result = 0;
  std::string method, target, reason;
  int minor_version = -1;
  int status = 0;
  Fields fields;
};

PicoHead PicoRead(Direction d, std::string_view text) {
  ExactCopy copy(text);
  phr_header headers[100];
  std::size_t count = 100;
  PicoHead out;
  const char* buf = copy.view().data();
  if (d == Direction::kRequest) {
    const char* method = nullptr;
    const char* path = nullptr;
    std::size_t method_len = 0, path_len = 0;
    out.result = phr_parse_request(buf, text.size(), &method, &method_len, &path, &path_len, &out.minor_version,
                                   headers, &count, 0);
    if (out.result > 0) {
      out.method.assign(method, method_len);
      out.target.assign(path, path_len);
    }
  } else {
    const char* msg = nullptr;
    std::size_t msg_len = 0;
    out.result = phr_parse_response(buf, text.size(), &out.minor_version, &out.status, &msg, &msg_len, headers,
                                    &count, 0);
    if (out.result > 0) out.reason.assign(msg, msg_len);
  }
  if (out.result > 0) {
    for (std::size_t i = 0; i < count; ++i) {
      // A continuation line comes back without a name; the module never sends one. This
      // picohttpparser keeps trailing white space in values, which RFC 9112 section 5
      // leaves out of them, as the module does.
      std::string_view value(headers[i].value, headers[i].value_len);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      out.fields.emplace_back(headers[i].name ? std::string(headers[i].name, headers[i].name_len) : "<fold>",
                              std::string(value));
    }
  }
  return out;
}

constexpr std::string_view kStart = "GET /a HTTP/1.1\r\nHost: h\r\n";

struct AmbiguityCase {
  const char* what;
  std::string_view fields;  // after kStart, up to and including the empty line
  const char* error;        // the refusal, or null when the head is accepted
  Fields expected;          // the module's fields when accepted (Host first)
  bool modified;
};

const AmbiguityCase kAmbiguities[] = {
    {"NUL in a line", "X\0Y: 1\r\n\r\n"sv, "malformed a5533001 80", {}, false},
    {"NUL in a value", "X: a\0b\r\n\r\n"sv, "malformed a5533001 80", {}, false},
    {"bare CR in a value", "X: a\rb\r\n\r\n", nullptr, {{"Host", "h"}, {"X", "a b"}}, true},
    {"bare CR before CR LF", "X: a\r\r\n\r\n", nullptr, {{"Host", "h"}, {"X", "a"}}, true},
    {"obs-fold", "X: a\r\n  b\r\n\r\n", nullptr, {{"Host", "h"}, {"X", "a    b"}}, true},
    {"obs-fold after an empty value", "X:\r\n\tb\r\nY: c\r\n\r\n", nullptr, {{"Host", "h"}, {"X", "b"}, {"Y", "c"}}, true},
    {"blank-only line", "X: 1\r\n \r\nY: 2\r\n\r\n", "malformed a5533001 84", {}, false},
    {"blank-only LF line", "X: 1\n \n", "malformed a5533001 84", {}, false},
    {"tab-only line", "X: 1\n\t\n", "malformed a5533001 84", {}, false},
    {"CR CR LF line", "X: 1\n\r\r\nY: 2\r\n\r\n", "malformed a5533001 84", {}, false},
    {"white space before a colon", "X : 1\r\nY\t: 2\r\n\r\n", nullptr, {{"Host", "h"}, {"X", "1"}, {"Y", "2"}}, true},
    {"line without colon", "Content-Length\r\nX: 1\r\n\r\n", nullptr, {{"Host", "h"}, {"X", "1"}}, true},
    {"signed Content-Length", "Content-Length: +1\r\n\r\n", "malformed a5533001 60", {}, false},
    {"negative Content-Length", "Content-Length: -1\r\n\r\n", "malformed a5533001 60", {}, false},
    {"empty Content-Length", "Content-Length: \r\n\r\n", "malformed a5533001 60", {}, false},
    {"Content-Length with a blank inside", "Content-Length: 4 2\r\n\r\n", "malformed a5533001 60", {}, false},
    {"Content-Length overflow", "Content-Length: 18446744073709551616\r\n\r\n", "malformed a5533001 60", {}, false},
    {"listed Content-Length", "Content-Length: 42, 42\r\n\r\n", nullptr, {{"Host", "h"}, {"Content-Length", "42"}}, true},
    {"repeated Content-Length",
     "Content-Length: 42\r\nX: 1\r\ncontent-length: 042\r\n\r\n",
     nullptr,
     {{"Host", "h"}, {"Content-Length", "42"}, {"X", "1"}},
     true},
    {"differing Content-Length list", "Content-Length: 42, 43\r\n\r\n", "malformed a5533001 64", {}, false},
    {"differing repeated Content-Length", "Content-Length: 1\r\nContent-Length: 2\r\n\r\n", "malformed a5533001 64",
     {}, false},
    {"largest Content-Length", "Content-Length: 18446744073709551615\r\n\r\n", nullptr,
     {{"Host", "h"}, {"Content-Length", "18446744073709551615"}}, false},
};

TEST(HeadAmbiguity, RefusedOrSentAsParsed) {
  for (const AmbiguityCase& c : kAmbiguities) {
    SCOPED_TRACE(c.what);
    const std::string bytes = std::string(kStart) + std::string(c.fields);
    const Outcome o = FeedWhole(Direction::kRequest, bytes);
    if (c.error) {
      EXPECT_EQ(o.error, c.error);
      EXPECT_FALSE(o.complete);
      continue;
    }
    ASSERT_TRUE(o.complete) << o.error;
    EXPECT_EQ(o.fields, c.expected);
    EXPECT_EQ(o.modified, c.modified);
    if (!c.modified) {
      EXPECT_EQ(o.serialized, bytes);
    }
    // What goes out, read by an independent parser, has the fields the module parsed.
    const PicoHead pico = PicoRead(Direction::kRequest, o.serialized);
    ASSERT_EQ(pico.result, static_cast<int>(o.serialized.size())) << o.serialized;
    EXPECT_EQ(pico.fields, o.fields);
    // And the module reads it back the same, with nothing left to normalise.
    const Outcome again = FeedWhole(Direction::kRequest, o.serialized);
    EXPECT_EQ(again.fields, o.fields);
    EXPECT_FALSE(again.modified);
  }
}

TEST(HeadAmbiguity, ResponsesFollowTheSameRules) {
  EXPECT_EQ(FeedWhole(Direction::kResponse, "HTTP/1.1 200 OK\r\nA: b\r\n \r\n\r\n").error, "malformed a5533001 84");
  EXPECT_EQ(FeedWhole(Direction::kResponse, "HTTP/1.1 200 OK\r\nContent-Length: 3, 4\r\n\r\n").error,
            "malformed a5533001 64");
  const Outcome o = FeedWhole(Direction::kResponse, "HTTP/1.1 200 OK\r\r\nX: a\r\n b\r\n\r\n");
  ASSERT_TRUE(o.complete);
  EXPECT_EQ(o.start_line, "HTTP/1.1 200 OK ");
  EXPECT_EQ(o.serialized, "HTTP/1.1 200 OK \r\nX: a   b\r\n\r\n");
  EXPECT_EQ(PicoRead(Direction::kResponse, o.serialized).fields, o.fields);
}

// Well-formed heads: the module and picohttpparser agree on every part.
const std::pair<Direction, std::string_view> kWellFormed[] = {
    {Direction::kRequest,
     "GET /search?q=http+parser&lang=en HTTP/1.1\r\nHost: www.example.com\r\n"
     "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0\r\n"
     "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
     "Accept-Language: en-US,en;q=0.5\r\nAccept-Encoding: gzip, deflate, br\r\n"
     "Cookie: session=abc123; theme=dark; _ga=GA1.2.3456789.1234567890\r\nConnection: keep-alive\r\n\r\n"},
    {Direction::kRequest,
     "POST /api/v1/items HTTP/1.1\r\nHost: api.example.com\r\nContent-Type: application/json\r\n"
     "Content-Length: 27\r\nAuthorization: Bearer eyJhbGciOiJIUzI1NiJ9.e30.x\r\n\r\n"},
    {Direction::kRequest, "GET / HTTP/1.0\n\n"},
    {Direction::kRequest, "OPTIONS * HTTP/1.1\nHost: a\nX-Empty:\nX-Tabs:\t v \t\n\n"},
    {Direction::kRequest, "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n"},
    {Direction::kRequest, "get http://a.example/x HTTP/1.1\r\nX-Obs-Text: caf\xc3\xa9 \xff\r\nx-lower: y\r\n\r\n"},
    {Direction::kRequest, "DELETE /items/7 HTTP/1.1\r\nHost: a\r\nA: 1\r\nA: 2\r\nB: x, y , z\r\n\r\n"},
    {Direction::kResponse,
     "HTTP/1.1 200 OK\r\nDate: Mon, 27 Jul 2009 12:28:53 GMT\r\nServer: nginx\r\n"
     "Content-Type: text/html; charset=utf-8\r\nContent-Length: 1234\r\nSet-Cookie: a=b; Path=/; HttpOnly\r\n"
     "Set-Cookie: c=d; Secure\r\nCache-Control: max-age=0\r\n\r\n"},
    {Direction::kResponse, "HTTP/1.0 404 Not Found\nContent-Length: 0\n\n"},
    {Direction::kResponse, "HTTP/1.1 301 Moved Permanently\r\nLocation: https://example.com/\r\n\r\n"},
    {Direction::kResponse, "HTTP/1.1 500 Internal  Server  Error\r\nA:b\r\n\r\n"},
};

TEST(PicoDifferential, WellFormedHeadsReadAlike) {
  for (auto [direction, text] : kWellFormed) {
    SCOPED_TRACE(std::string(text));
    const Outcome o = FeedWhole(direction, text);
    ASSERT_TRUE(o.complete) << o.error;
    const PicoHead pico = PicoRead(direction, text);
    ASSERT_EQ(pico.result, static_cast<int>(text.size()));
    EXPECT_EQ(o.fields, pico.fields);
    // Bare LF line ends go out as CR LF, read alike; every other head goes out as it came.
    bool bare_lf = false;
    for (std::size_t i = 0; i < text.size(); ++i) bare_lf = bare_lf || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'));
    EXPECT_EQ(o.modified, bare_lf);
    if (bare_lf) {
      EXPECT_EQ(o.serialized.find_first_of('\n'), o.serialized.find("\r\n") + 1);
      EXPECT_EQ(PicoRead(direction, o.serialized).fields, pico.fields);
    } else {
      EXPECT_EQ(o.serialized, text);
    }

    auto parser = http1_test::MakeParser(direction);
    ExactCopy copy(text);
    std::string_view range = copy.view();
    auto head = parser->Parse(range);
    ASSERT_TRUE(head);
    if (direction == Direction::kRequest) {
      auto request = hp::RequestHeader::Create(head);
      EXPECT_EQ(request->GetMethod(), pico.method);
      EXPECT_EQ(request->GetTarget(), pico.target);
      EXPECT_EQ(request->GetVersion().substr(0, 7), "HTTP/1.");
      EXPECT_EQ(request->GetVersion().substr(7), std::to_string(pico.minor_version));
    } else {
      auto response = hp::ResponseHeader::Create(head);
      EXPECT_EQ(response->GetStatusCode(), pico.status);
      EXPECT_EQ(response->GetReason(), pico.reason);
      EXPECT_EQ(response->GetVersion(), "HTTP/1." + std::to_string(pico.minor_version));
    }
  }
}

}  // namespace
