// Start-line detection: the pure checks, and the request detector fed in pieces.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/http1/start_line_detector.h"
#include "head_test_util.h"

namespace {

namespace hp = traffic_processing::protocollers::http::http_parser;
using http1_test::ExactCopy;
using namespace std::string_view_literals;

// Tests the recognition of HTTP/1 start lines from the bottom up: method prefixes, skipped line
// breaks, line ends, the two whole-line checks and finally the stateful RequestDetector. A check
// answers detected, not HTTP or need more data, and the last is due as long as further bytes could
// still decide the matter. Request and Status run the pure checks on an exactly sized copy, so a
// read past the end leaves the allocation. Request also serves as the reference for the detector,
// which must give the same answer for pieces as the pure check gives for the joined bytes.
hp::DetectResult Request(std::string_view s) {
  ExactCopy c(s);
  return hp::DetectRequestLine(c.view().data(), c.view().data() + c.view().size());
}

// Returning after the copy is destroyed is fine because the result is a plain value with no view
// into it.
hp::DetectResult Status(std::string_view s) {
  ExactCopy c(s);
  return hp::DetectStatusLine(c.view().data(), c.view().data() + c.view().size());
}

TEST(MatchPrefix, MatchesInTableOrderWithCaseFolding) {
  struct Case {
    std::string_view data;
    hp::DetectResult result;
    std::size_t after;  // offset of `after` when detected
  };
  // Entries include their closing space, so "GET\t" is refused while "GET" alone may still grow
  // into a match. Empty input is a prefix of any entry and therefore waits. "VERSION-CONTROL " is
  // 16 bytes long, which is the offset expected for it.
  const Case cases[] = {
      {"GET /", hp::kDetected, 4},       {"get /", hp::kDetected, 4},
      {"GE", hp::kNeedMoreData, 0},      {"", hp::kNeedMoreData, 0},
      {"XGET ", hp::kNotHttp, 0},        {"GET\t", hp::kNotHttp, 0},
      {"VERSION-CONTROL x", hp::kDetected, 16},  // "VERSION " is tried first and fails on '-'
      {"VERSION x", hp::kDetected, 8},   {"VERSION", hp::kNeedMoreData, 0},
      {"gEt x", hp::kDetected, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.data));
    ExactCopy data(c.data);
    // A non-null start value proves that MatchPrefix clears the pointer itself when nothing is
    // detected.
    const char* after = reinterpret_cast<const char*>(1);
    const char* b = data.view().data();
    EXPECT_EQ(hp::MatchPrefix(hp::kRequestMethods, hp::kRequestMethodCount, b, b + c.data.size(), after), c.result);
    if (c.result == hp::kDetected) {
      EXPECT_EQ(after, b + c.after);
    } else {
      EXPECT_EQ(after, nullptr);
    }
  }
  const char* after = nullptr;
  const char text[] = "GET ";
  // With a count of 0 there is no entry to match or to wait for, so even "GET " is not HTTP.
  EXPECT_EQ(hp::MatchPrefix(hp::kRequestMethods, 0, text, text + 4, after), hp::kNotHttp);
}

TEST(MatchPrefix, EveryMethodIsDetected) {
  // This is an ASSERT because index 52 below is valid just when the table has 53 entries. Adding
  // or removing a method means updating these numbers.
  ASSERT_EQ(hp::kRequestMethodCount, 53u);
  EXPECT_EQ(hp::kRequestMethods[0], "GET ");
  EXPECT_EQ(hp::kRequestMethods[52], "RPC_OUT_DATA ");
  for (std::string_view m : hp::kRequestMethods) {
    SCOPED_TRACE(std::string(m));
    // The method already ends in a space, so the target can follow directly.
    EXPECT_EQ(Request(std::string(m) + "/ HTTP/1.1\r\n"), hp::kDetected);
  }
}

TEST(MatchRequestMethod, AnswersAsTheScanOfAllMethods) {
  // Every method and each of its prefixes, in both cases, whole and with each byte replaced,
  // and every possible first byte alone and before a method's tail.
  std::vector<std::string> inputs;
  for (std::string_view m : hp::kRequestMethods) {
    // Lengths run from nothing to the method plus one byte of target. "GET " gives "", "G", "GE",
    // "GET", "GET " and "GET /", which covers waiting, the exact match and a match with text after
    // it.
    for (std::size_t len = 0; len <= m.size() + 1; ++len) {
      std::string s = std::string(m) + "/";
      s.resize(len);
      inputs.push_back(s);
      std::string lower = s;
      for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      inputs.push_back(lower);
    }
    for (std::size_t i = 0; i < m.size(); ++i) {
      // '\xC5' is 'E' with the top bit set, so a comparison that drops or ignores that bit would
      // take it for the letter. Replacing a byte by itself, such as the 'E' in "GET ", leaves a
      // valid method in the set too.
      for (char c : {'\0', ' ', '-', 'E', 'x', '\xC5'}) {
        std::string s(m);
        s[i] = c;
        inputs.push_back(s + "x");
      }
    }
  }
  for (int b = 0; b < 256; ++b) {
    inputs.push_back(std::string(1, static_cast<char>(b)));
    // Of these 256 inputs the one starting with 'G' and the one starting with 'g' spell GET; the
    // others show how an unexpected first byte is treated when a plausible tail follows.
    inputs.push_back(static_cast<char>(b) + std::string("ET /"));
  }
  for (const std::string& in : inputs) {
    // PrintToString keeps inputs with NUL or high bytes readable in a failure message.
    SCOPED_TRACE(testing::PrintToString(in));
    ExactCopy data(in);
    const char* b = data.view().data();
    const char* after_scan = reinterpret_cast<const char*>(1);
    const char* after = reinterpret_cast<const char*>(1);
    EXPECT_EQ(hp::MatchRequestMethod(b, b + in.size(), after),
              hp::MatchPrefix(hp::kRequestMethods, hp::kRequestMethodCount, b, b + in.size(), after_scan));
    // Comparing the pointers as well as the verdicts holds the fast match to the same end
    // position, and to null where the scan gives null.
    EXPECT_EQ(after, after_scan);
  }
}

TEST(SkipLeadingLineBreaks, SkipsWhatTheRequestLineCheckSkips) {
  // Line breaks, then one run of spaces with the line breaks right after it.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\r\n\r\nGET", "GET"}, {"   GET", "GET"},  {"  \r\nGET", "GET"},     {"\r\n  \nX", "X"},
      {"", ""},               {"\r\n\n", ""},    {"\tGET", "\tGET"},      {"\n \n", ""},
      {"  \r\n  GET", "  GET"}, {"\n \n \n", " \n"},
  };
  for (auto [in, out] : cases) {
    ExactCopy c(in);
    std::string_view range = c.view();
    hp::SkipLeadingLineBreaks(range);
    EXPECT_EQ(range, out) << testing::PrintToString(in);
  }
  // "  \r\n" before a request line is detected, and skipped, alike.
  EXPECT_EQ(Request("  \r\nGET / HTTP/1.1\r\n"), hp::kDetected);
  EXPECT_EQ(Request("  \r\n  GET / HTTP/1.1\r\n"), hp::kNotHttp);
}

TEST(FindLineEnd, FindsCrOfPairOrLoneLf) {
  // Without a line end the answer is the end of the range. A final CR is not yet a line end, so
  // "abc\r" gives 4. In "a\r\r\n" just the CR next to the LF belongs to the ending, which gives 2.
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"abc\r\n", 3}, {"abc\n", 3}, {"abc", 3}, {"abc\r", 4}, {"\n", 0}, {"a\rb\n", 3}, {"a\r\r\n", 2}, {"", 0},
  };
  for (auto [in, at] : cases) {
    ExactCopy c(in);
    const char* b = c.view().data();
    EXPECT_EQ(hp::FindLineEnd(b, b + in.size()) - b, static_cast<std::ptrdiff_t>(at)) << in;
  }
  // A CR before the range does not count: an LF at the start yields the start.
  const char text[] = "\r\n";
  EXPECT_EQ(hp::FindLineEnd(text + 1, text + 2), text + 1);
}

TEST(DetectRequestLine, Table) {
  // A wrong method or a control byte is refused before the line is complete, whereas a correct
  // beginning waits. The byte 0x7f is not treated as a control byte here, so "GET /a\x7f" still
  // waits for more. A CR at the very end waits too, since the LF may follow.
  const std::pair<std::string_view, hp::DetectResult> cases[] = {
      {"GET / HTTP/1.1\r\n", hp::kDetected},
      {"get /x http/1.0\n", hp::kDetected},
      {"GET    /x     HTTP/1.1\r\n", hp::kDetected},
      {"GET / HTTP/1.1 \r\n", hp::kNotHttp},  // nothing between the version and the line end
      {"GET / HTTP/2.0\r\n", hp::kNotHttp},
      {"GET\r\n", hp::kNotHttp},
      {"GET\t/ HTTP/1.1\r\n", hp::kNotHttp},
      {"FOO / HTTP/1.1\r\n", hp::kNotHttp},
      {"M-SEARCH * HTTP/1.1\r\n", hp::kNotHttp},
      {"\r\n\r\nGET / HTTP/1.1\r\n", hp::kDetected},
      {"   GET / HTTP/1.1\r\n", hp::kDetected},
      {"  \r\n\nGET / HTTP/1.1\r\n", hp::kDetected},
      {" \r\n GET / HTTP/1.1\r\n", hp::kNotHttp},  // spaces after the breaks are not skipped again
      {"GET /\x80\xff HTTP/1.1\r\n", hp::kDetected},
      {"GET /a\x01", hp::kNotHttp},  // a control byte in the target is decisive at once
      {"GET /a\x7f", hp::kNeedMoreData},
      {"", hp::kNeedMoreData},
      {"\r\n", hp::kNeedMoreData},
      {"G", hp::kNeedMoreData},
      {"GET", hp::kNeedMoreData},
      {"GET ", hp::kNeedMoreData},
      {"GET /ind", hp::kNeedMoreData},
      {"GET /index.html ", hp::kNeedMoreData},
      {"GET /index.html HTTP/1.", hp::kNeedMoreData},
      {"GET / HTTP/1.1\r", hp::kNeedMoreData},
  };
  for (auto [in, result] : cases) EXPECT_EQ(Request(in), result) << in;
}

TEST(DetectStatusLine, Table) {
  // The version prefix is judged at once, so "XYZ" is refused and "HT" waits. What follows it is
  // judged when the line end has arrived: "HTTP/1.1 2x" waits, though "HTTP/1.1 20x OK" with its
  // line end is refused.
  const std::pair<std::string_view, hp::DetectResult> cases[] = {
      {"HTTP/1.1 200 OK\r\n", hp::kDetected},
      {"http/1.0 404 not found\n", hp::kDetected},
      {"ICY 200 OK\r\n", hp::kDetected},
      {"HTTP/1.1 200\r\n", hp::kDetected},
      {"HTTP/1.1\r\n", hp::kDetected},  // a version alone on its line
      {"HTTP/1.1   \r\n", hp::kDetected},
      {"HTTP/1.1 200 OK\r\r\n", hp::kDetected},  // CRs at the end of the reason are stripped
      {"HTTP/1.1 200 \xff\r\n", hp::kDetected},
      {"HTTP/1.1 20 OK\r\n", hp::kNotHttp},
      {"HTTP/1.1 2000 OK\r\n", hp::kNotHttp},
      {"HTTP/1.1 20x OK\r\n", hp::kNotHttp},
      {"HTTP/1.1 20\r\n", hp::kNotHttp},
      {"HTTP/1.1 200x\r\n", hp::kNotHttp},
      {"HTTP/1.10 200 OK\r\n", hp::kNotHttp},
      {"HTTP/1.1 200 O\x01K\r\n", hp::kNotHttp},
      {"HTTP/1.1 200 O\rK\r\n", hp::kNotHttp},
      {"HTTP/2 200\r\n", hp::kNotHttp},
      {"XYZ", hp::kNotHttp},
      {"HT", hp::kNeedMoreData},
      {"", hp::kNeedMoreData},
      {"HTTP/1.1 200 OK", hp::kNeedMoreData},
      {"HTTP/1.1 2x", hp::kNeedMoreData},  // no verdict before the line is whole
  };
  for (auto [in, result] : cases) EXPECT_EQ(Status(in), result) << in;
}

// Feeds the pieces and checks each answer against DetectRequestLine over all bytes so far.
void ExpectDetectorFollowsPureCheck(std::string_view bytes, const std::vector<std::size_t>& cuts) {
  auto detector = hp::RequestDetector::Create();
  std::string so_far;
  std::size_t from = 0;
  // There is one more piece than there are cuts, the last one running to the end of the bytes. The
  // cuts must ascend and stay within the size, or the unsigned to - from wraps.
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : bytes.size();
    // Each piece has its own buffer, freed at the end of the round, so the detector has to copy
    // whatever it needs from earlier pieces.
    ExactCopy piece(bytes.substr(from, to - from));
    so_far += piece.view();
    const int got = detector->Detect(piece.view().data(), piece.view().data() + piece.view().size());
    ASSERT_EQ(got, Request(so_far)) << "after " << to << " bytes of " << bytes;
    // The comparison ends at the first verdict; what the detector answers to further pieces after
    // that is not covered here.
    if (got != hp::kNeedMoreData) return;
    from = to;
  }
}

TEST(RequestDetector, AnswersAsThePureCheckOverEverySplit) {
  const std::string_view lines[] = {
      "GET / HTTP/1.1\r\n",         "\r\n  \r\nPOST /upload HTTP/1.0\n", "UPDATEREDIRECTREF   /a   HTTP/1.1\r\n",
      "GET /a b HTTP/1.1\r\n",      "GET /a\x02 HTTP/1.1\r\n",           "VERSION-CONTROL / http/1.1\r\n",
      "VERSIONX / HTTP/1.1\r\n",    "GET / HTTP/1.1 \r\n",               " \r\n GET / HTTP/1.1\r\n",
      "GET / HTTP/1.2\r\n",         "PUT\r\n",
  };
  for (std::string_view line : lines) {
    ExpectDetectorFollowsPureCheck(line, http1_test::EveryByte(line.size()));
    // {k} is a list holding the single cut k, not a vector of k elements, so the line is tried in
    // two pieces at each inner position.
    for (std::size_t k = 1; k < line.size(); ++k) ExpectDetectorFollowsPureCheck(line, {k});
  }
}

TEST(RequestDetector, FollowsThePureCheckThroughTheLineEnding) {
  // These lines differ around the version and its ending, where a piece may stop between CR and
  // LF. Just the agreement with DetectRequestLine is tested, so a change made to both alike shows
  // up in the tables above and not here.
  const std::string_view lines[] = {
      "GET / HTTP/1.1\n",   "GET / http/1.0\r\n", "GET / HTTP/1.1\r\r\n", "GET / HTTP/1.1\rX",
      "GET / HTTP/1.\n",    "GET / HTTP/1.0\n\n", "GET / HTTP/1.1X\r\n",  "GET / HTTPS/1.1\r\n",
  };
  for (std::string_view line : lines) {
    ExpectDetectorFollowsPureCheck(line, http1_test::EveryByte(line.size()));
    for (std::size_t k = 1; k < line.size(); ++k) ExpectDetectorFollowsPureCheck(line, {k});
  }
}

TEST(RequestDetector, HoldsNothingAfterAVerdictWithoutWaiting) {
  auto detector = hp::RequestDetector::Create();
  const std::string_view bad = "Z";
  // Had the "Z" been kept, the next delivery would be judged as "ZGET / HTTP/1.1" and refused.
  EXPECT_EQ(detector->Detect(bad.data(), bad.data() + 1), hp::kNotHttp);
  // Nothing was held, so the next delivery is judged on its own.
  const std::string_view good = "GET / HTTP/1.1\r\n";
  EXPECT_EQ(detector->Detect(good.data(), good.data() + good.size()), hp::kDetected);
}

TEST(RequestDetector, GivesUpPastTheHeadBound) {
  auto detector = hp::RequestDetector::Create();
  const std::string start = "GET /";
  EXPECT_EQ(detector->Detect(start.data(), start.data() + start.size()), hp::kNeedMoreData);
  // A run of 'a' is a valid, unfinished target, so the content gives no reason to refuse and the
  // size alone must decide.
  const std::string chunk(64 * 1024, 'a');
  std::size_t fed = start.size();
  int verdict = hp::kNeedMoreData;
  // The second condition ends the loop for a detector that never gives up, and the final check
  // then fails. It leaves room for one more delivery after the one that crosses the bound.
  while (verdict == hp::kNeedMoreData && fed <= hp::kMaxHeadBytes + chunk.size()) {
    verdict = detector->Detect(chunk.data(), chunk.data() + chunk.size());
    fed += chunk.size();
    // Up to and including kMaxHeadBytes the detector must go on waiting; giving up early is an
    // error as well.
    if (fed <= hp::kMaxHeadBytes) {
      ASSERT_EQ(verdict, hp::kNeedMoreData);
    }
  }
  EXPECT_EQ(verdict, hp::kNotHttp);
}

}  // namespace
