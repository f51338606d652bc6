// Typed field values: numbers and Content-Length, lists, Content-Type, Referer, body rules.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "component/traffic_processing/protocollers/http/http_parser/common/header_helpers.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"
#include "head_test_util.h"

namespace {

namespace hp = traffic_processing::protocollers::http::http_parser;
using http1_test::Direction;
using http1_test::ExactCopy;

std::shared_ptr<hp::IHeader> Head(std::string_view fields, std::string_view start = "GET / HTTP/1.1") {
  auto parser = hp::Http1HeaderParser::CreateWithoutDetector();
  ExactCopy copy(std::string(start) + "\r\n" + std::string(fields) + "\r\n");
  std::string_view range = copy.view();
  auto head = parser->Parse(range);
  EXPECT_TRUE(head);
  return head;
}

std::vector<std::string> Strings(const hp::FieldValues& v) { return {v.begin(), v.end()}; }

TEST(FieldNumber, DigitsOnly) {
  struct Case {
    std::string_view text;
    bool ok;
    std::uint64_t value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {" 42", true, 42},
      {"42 ", true, 42},
      {"007", true, 7},
      {"18446744073709551615", true, 18446744073709551615u},
      {"18446744073709551616", false, 0},
      {"123456789012345678901", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {"4 2", false, 0},
      {"12a", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    if (c.ok) {
      EXPECT_EQ(hp::ParseFieldNumber(c.text, "N"), c.value);
    } else {
      EXPECT_THROW(hp::ParseFieldNumber(c.text, "N"), hp::HeaderFieldCastError);
    }
  }
}

TEST(FieldNumber, CastErrorNamesFieldAndValue) {
  try {
    hp::ParseFieldNumber("12a", "Max-Forwards");
    FAIL() << "expected an error";
  } catch (const hp::HeaderFieldCastError& e) {
    EXPECT_EQ(e.result(), 0x8000004Bu);
    EXPECT_EQ(e.line(), 34);
    EXPECT_EQ(std::u16string_view(e.message().data(), e.message().size()),
              u"String to number cast error: , FieldName: Max-Forwards, FieldValue: 12a");
  }
  std::uint64_t n = 9;
  EXPECT_FALSE(hp::GetFieldNumber(*Head("Max-Forwards:\r\n"), "Max-Forwards", n));
  EXPECT_FALSE(hp::GetFieldNumber(*Head("A: 1\r\n"), "Max-Forwards", n));
  EXPECT_TRUE(hp::GetFieldNumber(*Head("Max-Forwards: 10\r\nMax-Forwards: x\r\n"), "max-forwards", n));
  EXPECT_EQ(n, 10u);
  EXPECT_THROW(hp::GetFieldNumber(*Head("Max-Forwards: x\r\n"), "Max-Forwards", n), hp::HeaderFieldCastError);
}

TEST(ContentLength, ValidOnlyAsOneRunOfDigits) {
  EXPECT_TRUE(hp::HasContentLength(*Head("Content-Length: 0\r\n")));
  EXPECT_FALSE(hp::HasContentLength(*Head("X-Content-Length: 7\r\n")));
  EXPECT_FALSE(hp::HasContentLength(*Head("X-Content-Length: seven\r\n")));
  EXPECT_FALSE(hp::HasContentLength(*Head("A: b\r\n")));
  EXPECT_EQ(hp::ParseContentLength("42, 42"), 42u);
  EXPECT_EQ(hp::ParseContentLength(" 5 "), 5u);
  // Plain digits up to 19 take a shorter path than longer values: both ends of it agree.
  EXPECT_EQ(hp::ParseContentLength("9999999999999999999"), 9999999999999999999u);
  EXPECT_EQ(hp::ParseContentLength("18446744073709551615"), 18446744073709551615u);
  EXPECT_EQ(hp::ParseContentLength("00000000000000000000007"), 7u);
  for (std::string_view bad : {"", "-1", "+1", "1 2", "1,2", "1,", "0x10", "99999999999999999999",
                               "18446744073709551616", "12a"}) {
    EXPECT_THROW(hp::ParseContentLength(bad), hp::MalformedMessageError) << bad;
  }
  // A head whose Content-Length was made invalid after parsing is malformed, never "no length".
  auto h = Head("Content-Length: 3\r\nX-Content-Length: 3\r\n");
  h->SetField("Content-Length", "three");
  EXPECT_THROW(hp::HasContentLength(*h), hp::MalformedMessageError);
  std::uint64_t length = 0;
  EXPECT_THROW(hp::GetContentLength(*h, length), hp::MalformedMessageError);
  hp::SetFieldNumber(*h, "Content-Length", 0);
  EXPECT_EQ(h->GetField("Content-Length"), "0");
  hp::SetFieldNumber(*h, "Content-Length", 18446744073709551615u);
  EXPECT_EQ(h->GetField("Content-Length"), "18446744073709551615");
}

TEST(TokenLists, SplitOutsideQuotes) {
  EXPECT_EQ(Strings(hp::SplitList("\"a, b\",, c ")), (std::vector<std::string>{"\"a, b\"", "c"}));
  EXPECT_EQ(Strings(hp::SplitList("\"unclosed, x")), (std::vector<std::string>{"\"unclosed, x"}));
  EXPECT_EQ(Strings(hp::SplitList("")), std::vector<std::string>{});
  const char text[] = "a\"b,c\"d,e";
  EXPECT_EQ(hp::FindListSeparator(text, text + 9, ',') - text, 7);

  auto h = Head("Transfer-Encoding: gzip, Chunked\r\nA: x,y\r\na: z\r\n");
  EXPECT_EQ(Strings(hp::GetFieldTokens(*h, "a")), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_TRUE(hp::HasFieldToken(*h, "transfer-encoding", "CHUNKED"));
  EXPECT_FALSE(hp::HasFieldToken(*h, "transfer-encoding", "chunk"));

  hp::FieldStrings strings;
  strings.emplace_back(std::string_view("p, q"));
  strings.emplace_back(std::string_view(" r "));
  hp::FieldStrings split = hp::SplitFieldValueStrings(strings);
  ASSERT_EQ(split.size(), 3u);
  EXPECT_EQ(split[2].view(), "r");
}

TEST(TokenLists, JoinAndKeep) {
  hp::FieldValues items;
  items.push_back("a");
  items.push_back("");
  items.push_back("b");
  uvo::types::string_t out(std::string_view("x"));
  hp::JoinFieldValues(items, out);
  EXPECT_EQ(out.view(), "x, a, , b");

  hp::FieldStrings allowed;
  allowed.emplace_back(std::string_view("gzip"));
  allowed.emplace_back(std::string_view("br"));
  hp::FieldValues tokens;
  tokens.push_back("gzip");
  tokens.push_back("sdch");
  tokens.push_back("br");
  uvo::types::string_t kept;
  EXPECT_TRUE(hp::KeepListedTokens(tokens, allowed, kept));
  EXPECT_EQ(kept.view(), "gzip, br");
  hp::FieldValues only_allowed;
  only_allowed.push_back("br");
  uvo::types::string_t untouched(std::string_view("same"));
  EXPECT_FALSE(hp::KeepListedTokens(only_allowed, allowed, untouched));
  EXPECT_EQ(untouched.view(), "same");
  hp::FieldValues upper;
  upper.push_back("GZIP");  // compared exactly
  uvo::types::string_t none;
  EXPECT_TRUE(hp::KeepListedTokens(upper, allowed, none));
  EXPECT_EQ(none.view(), "");
}

TEST(ContentType, MediaTypeAndCharset) {
  struct Case {
    std::string_view text, media, charset;
  };
  const Case cases[] = {
      {"text/html; charset=utf-8", "text/html", "utf-8"},
      {"text/html; Charset=utf-8", "text/html", ""},
      {";; text/plain ;;; x=1; charset= \"koi8-r\" ", "text/plain", "\"koi8-r\""},
      {"text/plain;charset=", "text/plain", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const hp::ContentType t = hp::ParseContentType(c.text);
    EXPECT_EQ(t.media_type, c.media) << c.text;
    EXPECT_EQ(t.charset, c.charset) << c.text;
  }
  EXPECT_EQ(hp::GetContentTypeCharset(*Head("content-type: a/b;charset=x\r\n")).charset, "x");
  EXPECT_EQ(hp::GetContentTypeCharset(*Head("A: b\r\n")).media_type, "");
}

TEST(RefererOrOrigin, PrefersRefererEvenWhenEmpty) {
  EXPECT_EQ(hp::GetRefererOrOrigin(*Head("Origin: https://o\r\nReferer:\r\n")).view(), "");
  EXPECT_EQ(hp::GetRefererOrOrigin(*Head("Origin: https://o\r\n")).view(), "https://o");
  EXPECT_EQ(hp::GetRefererOrOrigin(*Head("A: b\r\n")).view(), "");
  EXPECT_EQ(hp::GetRefererOrOriginOrEmpty(nullptr).view(), "");
}

TEST(BodyRules, RequestHasNoBody) {
  struct Case {
    std::string_view start, fields;
    bool no_body;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1", "A: b\r\n", true},
      {"POST / HTTP/1.1", "Content-Length: 0\r\n", false},
      {"POST / HTTP/1.1", "Transfer-Encoding: gzip, Chunked\r\n", false},
      {"POST / HTTP/1.1", "Transfer-Coding: chunked\r\n", true},
      {"POST / HTTP/1.1", "X-Content-Length: 5\r\n", true},
      {"POST / HTTP/1.1", "Transfer-Encoding: gzip\r\n", false},
      {"CONNECT a:443 HTTP/1.1", "Content-Length: 5\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fields));
    auto request = hp::RequestHeader::Create(Head(c.fields, c.start));
    EXPECT_EQ(hp::RequestHasNoBody(*request), c.no_body);
  }
}

TEST(BodyRules, ResponseHasNoBody) {
  struct Case {
    std::string_view method;
    std::uint16_t status;
    bool no_body;
  };
  const Case cases[] = {
      {"head", 200, true}, {"HEAD", 500, true},    {"GET", 101, true},    {"GET", 100, true},
      {"GET", 199, true},  {"GET", 204, true},     {"GET", 304, true},    {"GET", 200, false},
      {"GET", 205, false}, {"CONNECT", 200, true}, {"CONNECT", 201, false}, {"", 200, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hp::ResponseHasNoBody(c.method, c.status), c.no_body) << c.method << " " << c.status;
  }
}

TEST(Trim, AllFourBlanks) {
  std::string_view s = "\t\r\n a b \n\r\t";
  hp::Trim(s);
  EXPECT_EQ(s, "a b");
  std::string_view left = "  x ";
  hp::TrimLeft(left);
  EXPECT_EQ(left, "x ");
  std::string_view right = " x  ";
  hp::TrimRight(right);
  EXPECT_EQ(right, " x");
  const char text[] = "  y ";
  auto [p, n] = hp::TrimRange(text, 4);
  EXPECT_EQ(std::string_view(p, n), "y");
}

}  // namespace
