// The head parser: where a head ends, what it consumes, its errors, and that none of it
// depends on how the bytes were split.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/http1/header_parser.h"
#include "head_test_util.h"

namespace {

namespace hp = traffic_processing::protocollers::http::http_parser;
using http1_test::Direction;
using http1_test::EveryByte;
using http1_test::ExactCopy;
using http1_test::Fields;
using http1_test::Outcome;
using http1_test::Feed;
using http1_test::FeedWhole;
using namespace std::string_view_literals;

constexpr std::string_view kGet = "GET /a HTTP/1.1\r\nHost: example.com\r\nAccept: */*\r\n\r\n";

TEST(Http1HeaderParser, ByteByByteReturnsOnTheLastLf) {
  auto parser = hp::Http1HeaderParser::CreateForRequest();
  for (std::size_t i = 0; i < kGet.size(); ++i) {
    ExactCopy byte(kGet.substr(i, 1));
    std::string_view range = byte.view();
    auto head = parser->Parse(range);
    EXPECT_TRUE(range.empty());
    if (i + 1 < kGet.size()) {
      ASSERT_FALSE(head) << i;
      EXPECT_EQ(parser->TakeBuffered(), kGet.substr(0, i + 1));
    } else {
      ASSERT_TRUE(head);
      EXPECT_EQ(head->GetStartLine(), "GET /a HTTP/1.1");
      EXPECT_EQ(head->GetField("host"), "example.com");
      EXPECT_TRUE(parser->TakeBuffered().empty());
    }
  }
}

TEST(Http1HeaderParser, ConsumesOnlyTheHead) {
  const std::string bytes = std::string(kGet) + "BODY";
  Outcome o = FeedWhole(Direction::kRequest, bytes);
  ASSERT_TRUE(o.complete);
  EXPECT_EQ(o.rest, "BODY");
  EXPECT_EQ(o.serialized, kGet);
  EXPECT_FALSE(o.modified);

  // CR LF ending one call and CR LF starting the next: only those two bytes are taken.
  const std::size_t cut = kGet.size() - 2;
  o = Feed(Direction::kRequest, bytes, {cut});
  ASSERT_TRUE(o.complete);
  EXPECT_EQ(o.rest, "BODY");
}

TEST(Http1HeaderParser, HeadEndsAtTheFirstEmptyLine) {
  // A bare LF ends a line too (RFC 9112 section 2.2); a head with one goes out rebuilt, every
  // line ending in CR LF.
  const std::pair<std::string_view, std::string_view> heads[] = {
      {"GET / HTTP/1.1\nHost: a\n\n", "GET / HTTP/1.1\r\nHost: a\r\n\r\n"},
      {"GET / HTTP/1.1\nHost: a\n\r\n", "GET / HTTP/1.1\r\nHost: a\r\n\r\n"},
      {"GET / HTTP/1.1\r\nHost: a\r\n\n", "GET / HTTP/1.1\r\nHost: a\r\n\r\n"},
      {"GET / HTTP/1.1\r\nHost: a\n\r\n", "GET / HTTP/1.1\r\nHost: a\r\n\r\n"},
      {"GET / HTTP/1.1\n\n", "GET / HTTP/1.1\r\n\r\n"},
      {"GET / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\n\r\n"},
  };
  for (auto [head, sent] : heads) {
    SCOPED_TRACE(testing::PrintToString(head));
    Outcome o = FeedWhole(Direction::kRequest, std::string(head) + "X");
    EXPECT_TRUE(o.complete);
    EXPECT_EQ(o.rest, "X");
    EXPECT_EQ(o.serialized, sent);
    EXPECT_EQ(o.modified, head != sent);
  }
}

TEST(Http1HeaderParser, StartLineThatIsNotHttpFailsBeforeAnyLf) {
  auto parser = hp::Http1HeaderParser::CreateForRequest();
  ExactCopy bytes("\x16\x03\x01\x02\x00");  // a TLS record
  std::string_view range = bytes.view();
  try {
    parser->Parse(range);
    FAIL() << "expected an error";
  } catch (const hp::IHttp1HeaderParser::Error& e) {
    EXPECT_EQ(e.result(), 0xA5531259u);
    EXPECT_EQ(e.line(), 61);
    EXPECT_STREQ(e.file(),
                 "component/traffic_processing/protocollers/http/http_parser/source/http1/header_parser/header_parser");
    EXPECT_EQ(std::u16string_view(e.message().data(), e.message().size()), u"Incorrect HTTP header");
  }
  // The bytes of that call count as consumed and stay with the parser.
  EXPECT_TRUE(range.empty());
  EXPECT_EQ(parser->TakeBuffered(), bytes.view());

  Outcome o = Feed(Direction::kResponse, "HTTP/1.1 20 OK\r\nA: b\r\n\r\n", {5});
  EXPECT_EQ(o.error, "not-http a5531259 61");
}

TEST(Http1HeaderParser, DetectorIsDroppedAfterTheFirstHead) {
  auto parser = hp::Http1HeaderParser::CreateForRequest();
  ExactCopy two("GET /1 HTTP/1.1\r\n\r\nNOT-A-METHOD /2 HTTP/1.1\r\nA: b\r\n\r\n");
  std::string_view range = two.view();
  auto first = parser->Parse(range);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetStartLine(), "GET /1 HTTP/1.1");
  auto second = parser->Parse(range);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->GetStartLine(), "NOT-A-METHOD /2 HTTP/1.1");
  EXPECT_TRUE(range.empty());
}

TEST(Http1HeaderParser, EmptyOrIndentedFirstLineIsMalformed) {
  // Peers skip different amounts of what comes before a start line, so a head must begin
  // with one; the processors skip leading line breaks first (SkipLeadingLineBreaks). Refused
  // at the first byte, by every parser, whole or split.
  for (Direction d : {Direction::kRequest, Direction::kResponse, Direction::kNone}) {
    for (std::string_view head : {"\r\nA: b\r\n\r\n"sv, "\r\n\r\n"sv, "\n\n"sv, "  \r\nGET / HTTP/1.1\r\n\r\n"sv,
                                  " GET / HTTP/1.1\r\n\r\n"sv, "\tHTTP/1.1 200 OK\r\n\r\n"sv, "\r"sv}) {
      SCOPED_TRACE(testing::PrintToString(head));
      EXPECT_EQ(FeedWhole(d, head).error, "malformed a5533001 92");
      EXPECT_EQ(Feed(d, head, EveryByte(head.size())).error, "malformed a5533001 92");
    }
  }
  // What the request check skips, SkipLeadingLineBreaks skips: the rest parses.
  std::string_view skipped = "  \r\nGET / HTTP/1.1\r\n\r\n";
  hp::SkipLeadingLineBreaks(skipped);
  EXPECT_TRUE(FeedWhole(Direction::kRequest, skipped).complete);
}

TEST(Http1HeaderParser, HeadIsBoundedWholeAndSplit) {
  const std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
  std::string big = "GET / HTTP/1.1\r\n";
  while (big.size() + line.size() + 2 <= hp::kMaxHeadBytes) big += line;
  const std::string at_bound = big + "Y: " + std::string(hp::kMaxHeadBytes - big.size() - 7, 'g') + "\r\n\r\n";
  ASSERT_EQ(at_bound.size(), hp::kMaxHeadBytes);
  Outcome o = FeedWhole(Direction::kRequest, at_bound);
  EXPECT_TRUE(o.complete);

  const std::string over = at_bound.substr(0, at_bound.size() - 2) + "h\r\n\r\n";
  const std::string expected = "not-http a5531259 66";
  EXPECT_EQ(FeedWhole(Direction::kRequest, over).error, expected);
  std::vector<std::size_t> cuts;
  for (std::size_t k = 1460; k < over.size(); k += 1460) cuts.push_back(k);
  o = Feed(Direction::kRequest, over, cuts);
  EXPECT_EQ(o.error, expected);
  EXPECT_EQ(o.rest, over);  // held and unconsumed bytes: nothing lost

  // A line without its end is bounded too.
  const std::string endless = "GET /" + std::string(hp::kMaxHeadBytes, 'a');
  EXPECT_EQ(Feed(Direction::kRequest, endless, {5, 700000}).error, expected);
}

TEST(Http1HeaderParser, FieldSyntaxErrorLosesNoBytes) {
  const std::string bytes = "GET / HTTP/1.1\r\nbad one\r\nbad two\r\n\r\nBODY";
  auto parser = hp::Http1HeaderParser::CreateForRequest();
  ExactCopy copy(bytes);
  std::string_view range = copy.view();
  try {
    parser->Parse(range);
    FAIL() << "expected an error";
  } catch (const traffic_processing::Exception& e) {
    EXPECT_EQ(e.result(), 0x80000040u);
    EXPECT_EQ(e.line(), 131);
    EXPECT_EQ(std::u16string_view(e.message().data(), e.message().size()), u"Failed to parse header field name");
  }
  EXPECT_EQ(std::string(parser->TakeBuffered()) + std::string(range), bytes);
}

TEST(HeadText, EndIsTheFirstEmptyLineAndAlternativesAreOnlyFound) {
  struct Case {
    std::string_view text;
    std::ptrdiff_t end;   // FindHeaderEnd, -1 for none
    std::ptrdiff_t past;  // SkipHeaderTerminator at that end
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nA: b\r\n\r\nBODY", 20, 24},
      {"GET / HTTP/1.1\nA: b\n\nBODY", 19, 21},
      {"GET / HTTP/1.1\r\n\r\n", 14, 18},
      {"\r\n\r\n", 0, 4},                     // the first line is empty; the second ends it
      {"GET / HTTP/1.1\r\nA: b\n \n", -1, 0},  // an alternative is no end
      {"GET / HTTP/1.1\r\nA: b\r\n\r", -1, 0},
  };
  for (const Case& c : cases) {
    ExactCopy copy(c.text);
    const char* b = copy.view().data();
    const char* e = b + c.text.size();
    const char* end = hp::FindHeaderEnd(b, e);
    EXPECT_EQ(end == e ? -1 : end - b, c.end) << c.text;
    if (end != e) {
      EXPECT_EQ(hp::SkipHeaderTerminator(end, e) - b, c.past) << c.text;
    }
  }
  ExactCopy alt("A: b\n\tx\n \nC\n\r\r\n");
  const char* b = alt.view().data();
  EXPECT_EQ(hp::FindAlternativeHeaderEnd(b, b + alt.view().size()) - b, 7);
  EXPECT_EQ(hp::SkipHeaderTerminator(b + 7, b + alt.view().size()) - b, 10);  // the alternative is longer
}

TEST(HeadLineChecker, TrailerSectionsFollowTheHeadRules) {
  using Section = hp::HeadLineChecker::Section;
  auto run = [](Section section, std::string_view text) -> std::string {
    hp::HeadLineChecker checker(section);
    ExactCopy copy(text);
    const char* p = copy.view().data();
    const char* end = p + text.size();
    try {
      while (const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) {
        if (checker.OnLine(p, lf)) return "end after " + std::to_string(checker.lines()) + " lines";
        p = lf + 1;
      }
    } catch (const hp::MalformedMessageError& e) {
      return "malformed " + std::to_string(e.line());
    }
    return "incomplete";
  };
  EXPECT_EQ(run(Section::kTrailers, "\r\n"), "end after 1 lines");
  EXPECT_EQ(run(Section::kTrailers, "X: 1\r\nY: 2\n\n"), "end after 3 lines");
  EXPECT_EQ(run(Section::kTrailers, " X: 1\r\n\r\n"), "malformed 88");
  EXPECT_EQ(run(Section::kTrailers, "X: 1\n \n\n"), "malformed 84");
  EXPECT_EQ(run(Section::kTrailers, "X: \0\r\n\r\n"sv), "malformed 80");
  EXPECT_EQ(run(Section::kHead, "\r\n\r\n"), "end after 2 lines");  // a start line never ends a head
  EXPECT_EQ(run(Section::kHead, "GET / HTTP/1.1\r\n\tX: 1\r\n"), "malformed 88");
  EXPECT_EQ(run(Section::kHead, "GET / HTTP/1.1\r\nX: 1\r\n"), "incomplete");
}

// Heads, well-formed and malformed, whose outcome must not depend on the split.
const std::pair<Direction, std::string_view> kCorpus[] = {
    {Direction::kRequest, "GET /a HTTP/1.1\r\nHost: example.com\r\nAccept: */*\r\n\r\nBODY"},
    {Direction::kRequest, "\r\n\r\nPOST /p HTTP/1.0\nContent-Length: 3\n\nabc"},
    {Direction::kRequest, "GET / HTTP/1.1\r\nA: 1\r\nA: 2\r\n\r\nGET /next HTTP/1.1\r\n\r\n"},
    {Direction::kRequest, "GET / HTTP/1.1\r\nX: a\r\n  b\r\n\tc\r\n\r\n"},
    {Direction::kRequest, "GET / HTTP/1.1\r\nName  :  v  \r\n\r\n"},
    {Direction::kRequest, "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n"},
    {Direction::kRequest, "GET / HTTP/1.1\r\nno colon\r\nA: b\r\n\r\n"},
    {Direction::kRequest, "GET / HTTP/1.1\r\nno colon\r\nnor here\r\n\r\n"},
    {Direction::kRequest, "GET / HTTP/1.1\r\nA: b\n \nC: d\r\n\r\n"},
    {Direction::kRequest, "GET / HTTP/1.1\r\nA: b\n\r\r\nC: d\r\n\r\n"},
    {Direction::kRequest, "GET / HTTP/1.1\r\nA: b\n\t\n\n"},
    {Direction::kRequest, "GET / HTTP/1.1\r\n Host: a\r\n\r\n"},
    {Direction::kRequest, "GET / HTTP/1.1\r\nX: a\0b\r\n\r\n"sv},
    {Direction::kRequest, "GET /\0 HTTP/1.1\r\n\r\n"sv},
    {Direction::kRequest, "GET / HTTP/1.1\r\nContent-Length: 42, 42\r\n\r\n"},
    {Direction::kRequest, "GET / HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\n"},
    {Direction::kRequest, "GET / HTTP/1.1\r\nContent-Length: +4\r\n\r\n"},
    {Direction::kRequest, "BREW /pot HTTP/1.1\r\n\r\n"},
    {Direction::kResponse, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhello"},
    {Direction::kResponse, "HTTP/1.1 204 No Content\n\n"},
    {Direction::kResponse, "ICY 200 OK\r\nicy-name: x\r\n\r\n"},
    {Direction::kResponse, "HTTP/1.1 200 OK\r\r\nA: b\r\n\r\n"},
    {Direction::kResponse, "HTTP/1.1 2000 OK\r\n\r\n"},
    {Direction::kResponse, "HTTP/1.1 200 OK\r\nA: b\n \n"},
    {Direction::kNone, "ANYTHING\r\nA: b\r\n\r\n"},
};

TEST(Http1HeaderParser, OutcomeDoesNotDependOnTheSplit) {
  std::mt19937 random(20240601);
  for (auto [direction, bytes] : kCorpus) {
    SCOPED_TRACE(std::string(bytes));
    const Outcome whole = FeedWhole(direction, bytes);
    if (!whole.error.empty()) {
      EXPECT_EQ(whole.rest, bytes) << "an error loses no bytes";
    }
    for (std::size_t k = 1; k < bytes.size(); ++k) ASSERT_EQ(Feed(direction, bytes, {k}), whole) << "cut at " << k;
    ASSERT_EQ(Feed(direction, bytes, EveryByte(bytes.size())), whole) << "byte by byte";
    for (int round = 0; round < 20; ++round) {
      std::vector<std::size_t> cuts;
      for (std::size_t at = 0;;) {
        at += 1 + random() % 7;
        if (at >= bytes.size()) break;
        cuts.push_back(at);
      }
      ASSERT_EQ(Feed(direction, bytes, cuts), whole);
    }
  }
}

}  // namespace
