// Transfer decoders: chunked framing and its bounds, plain bodies, the choice from the heads,
// and that nothing but the multipart terminator depends on how the bytes were split.
#include "component/traffic_processing/protocollers/http/http_parser/http1/transfer_decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "body_test_util.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/malformed_message_error.h"

namespace {

namespace hp = traffic_processing::protocollers::http::http_parser;
using bodies_test::Request;
using bodies_test::Response;
using namespace std::literals;

struct Outcome {
  std::string body;
  bool complete = false;
  std::string rest;
  std::string trailers;
  bool malformed = false;
  std::string error;

  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "{body=" << testing::PrintToString(o.body) << " complete=" << o.complete
            << " rest=" << testing::PrintToString(o.rest) << " trailers=" << testing::PrintToString(o.trailers)
            << " error=" << o.error << "}";
}

// Feeds the pieces in order, each from a heap block of its exact size that is freed after the
// call, so a decoder that keeps pointers into the caller's bytes shows up under ASan.
Outcome Feed(hp::ITransferDecoder& decoder, const std::vector<std::string>& pieces) {
  Outcome out;
  try {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (out.complete) {
        out.rest += pieces[i];
        continue;
      }
      auto block = std::make_unique<char[]>(pieces[i].size() + 1);
      std::copy(pieces[i].begin(), pieces[i].end(), block.get());
      std::string_view input(block.get(), pieces[i].size());
      std::string_view output;
      out.complete = decoder.Decode(input, output);
      out.body.append(output);
      if (out.complete) {
        out.rest.append(input);
      } else {
        EXPECT_TRUE(input.empty());
      }
    }
    out.trailers = std::string(decoder.TakeRest());
  } catch (const hp::MalformedMessageError& e) {
    // What came out before the error does not matter: the connection ends.
    out = Outcome{};
    out.malformed = true;
    out.error = std::to_string(e.line());
  }
  return out;
}

std::vector<std::string> Split(std::string_view text, std::size_t step) {
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < text.size(); i += step) pieces.emplace_back(text.substr(i, step));
  return pieces;
}

Outcome Chunked(std::string_view text, std::size_t step = 0) {
  hp::ChunkedDecoder decoder;
  return Feed(decoder, step ? Split(text, step) : std::vector<std::string>{std::string(text)});
}

Outcome Done(std::string body, std::string trailers = "\r\n", std::string rest = "") {
  Outcome o;
  o.body = std::move(body);
  o.complete = true;
  o.trailers = std::move(trailers);
  o.rest = std::move(rest);
  return o;
}

Outcome Fails(int line) {
  Outcome o;
  o.malformed = true;
  o.error = std::to_string(line);
  return o;
}

Outcome Waits(std::string body = "") {
  Outcome o;
  o.body = std::move(body);
  return o;
}

TEST(ChunkedDecoder, ChunkLinesAndTrailers) {
  struct Case {
    std::string_view text;
    Outcome expected;
  };
  const Case cases[] = {
      {"5\r\nhello\r\n0\r\n\r\n", Done("hello")},
      {"5\nhello\n0\n\n", Done("hello", "\n")},
      {"A\r\n0123456789\r\n0\r\n\r\n", Done("0123456789")},
      {"a\r\n0123456789\r\n0\r\n\r\n", Done("0123456789")},
      {"0005\r\nhello\r\n000\r\n\r\n", Done("hello")},
      {"5;name=value\r\nhello\r\n0;x\r\n\r\n", Done("hello")},
      {"5 \t;ext\r\nhello\r\n0\r\n\r\n", Done("hello")},
      {"5\r\nhello\r\n0\r\nA: 1\r\nB: 2\r\n\r\n", Done("hello", "A: 1\r\nB: 2\r\n\r\n")},
      {"5\r\nhello\r\n0\r\n\r\nGET / HTTP/1.1\r\n", Done("hello", "\r\n", "GET / HTTP/1.1\r\n")},
      {"3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", Done("abcde")},
      // Sizes that peers read differently are refused, never read as something else.
      {"0x5\r\nhello\r\n0\r\n\r\n", Fails(120)},
      {"+5\r\nhello\r\n0\r\n\r\n", Fails(120)},
      {"-5\r\nhello\r\n0\r\n\r\n", Fails(120)},
      {" 5\r\nhello\r\n0\r\n\r\n", Fails(120)},
      {"5 \r\nhello\r\n0\r\n\r\n", Fails(120)},
      {"\r\nhello\r\n0\r\n\r\n", Fails(120)},
      {"5g\r\nhello\r\n0\r\n\r\n", Fails(120)},
      {"5;a\rb\r\nhello\r\n0\r\n\r\n", Fails(120)},
      {"8000000000000000\r\n", Fails(120)},
      {"10000000000000005\r\nhello\r\n0\r\n\r\n", Fails(120)},
      {"7fffffffffffffff\r\n", Fails(120)},
      // The size comes from its own line only.
      {"\r\n5\r\nhello\r\n0\r\n\r\n", Fails(120)},
      // Data not followed directly by its line end.
      {"3\r\nhello\r\n0\r\n\r\n", Fails(126)},
      {"5\r\nhello\rX0\r\n\r\n", Fails(126)},
      // Trailer sections end as heads do: ambiguous ends are refused.
      {"0\r\nA: 1\r\n \r\n", Fails(80)},
      {"0\r\nA: 1\n\r\r\n", Fails(80)},
      {"0\r\n B: 1\r\n\r\n", Fails(80)},
      {"0\r\nA: 1\rB: 2\r\n\r\n", Fails(140)},
      {"0\r\nA: 1\r\r\n\r\n", Fails(140)},
      {"0\r\nA: 1\0\r\n\r\n"sv, Fails(80)},
      {"5\r\nhel", Waits("hel")},
      {"5\r\nhello\r\n0\r\nA: 1\r\n", Waits("hello")},
  };
  for (const Case& c : cases) {
    for (std::size_t step : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
      SCOPED_TRACE(testing::PrintToString(std::string(c.text)) + " step " + std::to_string(step));
      Outcome got = Chunked(c.text, step);
      Outcome want = c.expected;
      if (want.malformed && std::string_view(want.error) == "80") {
        // The trailer line checks are the head's, with its own source line.
        EXPECT_TRUE(got.malformed);
        continue;
      }
      EXPECT_EQ(got, want);
    }
  }
}

TEST(ChunkedDecoder, CompletesOnTheLastByteOfTheEmptyLine) {
  const std::string text = "5\r\nhello\r\n0\r\n\r\n";
  hp::ChunkedDecoder decoder;
  std::string body;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view input(text.data() + i, 1), output;
    const bool complete = decoder.Decode(input, output);
    body.append(output);
    EXPECT_EQ(complete, i + 1 == text.size()) << i;
  }
  EXPECT_EQ(body, "hello");
}

// Data of one chunk comes back where it lies in the caller's bytes; data of two chunks in one
// delivery is joined into the decoder's own buffer, and the next call starts afresh.
TEST(ChunkedDecoder, HandsBackOneRunInPlaceAndJoinsTwo) {
  hp::ChunkedDecoder decoder;
  const std::string first = "5\r\nhello\r\n3\r\nabc";
  std::string_view input(first), output;
  EXPECT_FALSE(decoder.Decode(input, output));
  EXPECT_EQ(output, "helloabc");
  EXPECT_FALSE(output.data() >= first.data() && output.data() < first.data() + first.size());
  const std::string second = "\r\n4\r\nwxyz";
  input = second;
  EXPECT_FALSE(decoder.Decode(input, output));
  EXPECT_EQ(output, "wxyz");
  EXPECT_EQ(output.data(), second.data() + second.size() - 4);
  const std::string last = "\r\n0\r\n\r\nNEXT";
  input = last;
  EXPECT_TRUE(decoder.Decode(input, output));
  EXPECT_TRUE(output.empty());
  EXPECT_EQ(input, "NEXT");
}

// One bound for every chunk line, whether it arrives whole or in pieces.
TEST(ChunkedDecoder, ChunkLineBoundDoesNotDependOnSplit) {
  const std::string head = "5;";
  auto line_of = [&](std::size_t total) {  // a chunk line of `total` bytes with its CR LF
    return head + std::string(total - head.size() - 2, 'x') + "\r\n";
  };
  for (std::size_t step : {std::size_t{0}, std::size_t{1}, std::size_t{255}, std::size_t{4096}}) {
    SCOPED_TRACE(step);
    EXPECT_EQ(Chunked(line_of(hp::kMaxChunkLineBytes) + "hello\r\n0\r\n\r\n", step), Done("hello"));
    EXPECT_EQ(Chunked(line_of(hp::kMaxChunkLineBytes + 1) + "hello\r\n0\r\n\r\n", step), Fails(109));
  }
  // Waiting is allowed up to the bound; beyond it the line can never be accepted.
  EXPECT_EQ(Chunked(std::string(300, 'a')), Waits());
  EXPECT_EQ(Chunked(std::string(hp::kMaxChunkLineBytes + 1, 'a')), Fails(109));
}

TEST(ChunkedDecoder, TrailerSectionIsBounded) {
  const std::string field = "T: " + std::string(1000, 'v') + "\r\n";
  std::string fits = "0\r\n";
  while (fits.size() - 3 + field.size() + 2 <= hp::kMaxTrailerSectionBytes) fits += field;
  std::string over = fits + field;
  fits += "\r\n";
  over += "\r\n";
  EXPECT_TRUE(Chunked(fits).complete);
  EXPECT_TRUE(Chunked(fits, 65536).complete);
  EXPECT_EQ(Chunked(over), Fails(140));
  EXPECT_EQ(Chunked(over, 65536), Fails(140));
  // A section that never ends is refused once it passes the bound.
  EXPECT_EQ(Chunked("0\r\n" + std::string(hp::kMaxTrailerSectionBytes + 1, 'a')), Fails(140));
}

// A generated chunked body (with extensions, LF-only lines, trailers and a pipelined rest),
// and mutations of it, decode to the same outcome under every split.
TEST(ChunkedDecoder, OutcomeDoesNotDependOnSplit) {
  std::mt19937 random(12345);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const std::string alphabet = "0123456789abcdefABCDEF;= \t\r\nxX-+:\0";
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (std::size_t chunks = pick(4); chunks--;) {
      const std::size_t size = 1 + pick(40);
      char hex[20];
      std::snprintf(hex, sizeof hex, pick(2) ? "%zx" : "%zX", size);
      text += hex;
      if (pick(3) == 0) text += ";ext=" + std::string(pick(10), 'e');
      const std::string eol = pick(4) ? "\r\n" : "\n";
      text += eol + std::string(size, static_cast<char>('a' + pick(26))) + eol;
    }
    text += "0\r\n";
    if (pick(2)) text += "Trailer-Field: v\r\n";
    text += "\r\n";
    if (pick(2)) text += "GET /next HTTP/1.1\r\n\r\n";
    // Mutate a few rounds into error or waiting cases.
    if (round % 3 == 0) {
      const std::size_t at = pick(text.size());
      text[at] = alphabet[pick(alphabet.size())];
    }
    SCOPED_TRACE(testing::PrintToString(text));
    const Outcome whole = Chunked(text);
    for (std::size_t step = 1; step <= 9; ++step) EXPECT_EQ(Chunked(text, step), whole) << "step " << step;
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t n = 1 + pick(20);
      pieces.push_back(text.substr(i, n));
      i += n;
    }
    hp::ChunkedDecoder decoder;
    EXPECT_EQ(Feed(decoder, pieces), whole) << "random pieces";
  }
}

TEST(ChunkedDecoder, EmptyInputsWaitWithoutEffect) {
  hp::ChunkedDecoder decoder;
  EXPECT_EQ(Feed(decoder, {"", "5\r\nhe", "", "llo\r\n0\r\n", "", "\r\nrest"}), Done("hello", "\r\n", "rest"));
}

TEST(PlainDecoder, DeclaredLengthAndOpenEnd) {
  hp::PlainDecoder exact(5, true);
  EXPECT_EQ(Feed(exact, {"he", "llo", "GET"}), Done("hello", "", "GET"));
  hp::PlainDecoder zero(0, true);
  EXPECT_EQ(Feed(zero, {"next"}), Done("", "", "next"));
  hp::PlainDecoder open(hp::PlainDecoder::kOpenEnded, false);
  EXPECT_FALSE(open.IsLengthKnown());
  EXPECT_EQ(Feed(open, {"a", "b"}), Waits("ab"));
  // The caller's bytes are handed back, not copied.
  hp::PlainDecoder view(3, true);
  const std::string text = "abcdef";
  std::string_view input(text), output;
  EXPECT_TRUE(view.Decode(input, output));
  EXPECT_EQ(output.data(), text.data());
  EXPECT_EQ(input.data(), text.data() + 3);
}

TEST(PlainDecoder, MultipartTerminatorAsDelivered) {
  auto response = [](std::string_view boundary) {
    return Response("Content-Type: multipart/byteranges; boundary=" + std::string(boundary) + "\r\n");
  };
  auto request = Request("", "GET / HTTP/1.1");
  {
    auto d = hp::CreateResponseTransferDecoder(*request, *response("XY"));
    EXPECT_EQ(Feed(*d, {"part\r\n--XY--"}), Done("part\r\n--XY--", ""));
  }
  {
    auto d = hp::CreateResponseTransferDecoder(*request, *response("XY"));
    EXPECT_EQ(Feed(*d, {"part\r\n--XY--\r\n"}), Waits("part\r\n--XY--\r\n"));
  }
  {
    auto d = hp::CreateResponseTransferDecoder(*request, *response("XY"));
    EXPECT_EQ(Feed(*d, {"part\r\n--XY--HTTP/1.1 200 OK\r\n"}), Done("part\r\n--XY--", "", "HTTP/1.1 200 OK\r\n"));
  }
  {
    // Split terminators are not recognised, by design.
    auto d = hp::CreateResponseTransferDecoder(*request, *response("XY"));
    EXPECT_EQ(Feed(*d, {"part\r\n--X", "Y--"}), Waits("part\r\n--XY--"));
  }
  {
    auto d = hp::CreateResponseTransferDecoder(*request, *response("\"q\""));
    EXPECT_EQ(Feed(*d, {"\r\n--\"q\"--"}), Done("\r\n--\"q\"--", ""));
  }
}

// Which decoder the heads choose, and the framing cases that end the connection.
TEST(TransferDecoderChoice, Requests) {
  struct Case {
    std::string_view start, fields, body;
    Outcome expected;
  };
  const Case cases[] = {
      {"POST / HTTP/1.1", "Content-Length: 5\r\n", "helloGET", Done("hello", "", "GET")},
      {"POST / HTTP/1.1", "Content-Length: 0\r\n", "GET", Done("", "", "GET")},
      {"POST / HTTP/1.1", "Content-Length: 5, 5\r\n", "hello", Done("hello", "")},
      {"POST / HTTP/1.1", "Transfer-Encoding: gzip, chunked\r\n", "1\r\na\r\n0\r\n\r\n", Done("a")},
      {"POST / HTTP/1.1", "Transfer-Encoding: CHUNKED\r\n", "1\r\na\r\n0\r\n\r\n", Done("a")},
      {"POST / HTTP/1.1", "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", "1\r\na\r\n0\r\n\r\n", Done("a")},
      // Look-alike fields frame nothing.
      {"POST / HTTP/1.1", "X-Content-Length: 5\r\n", "hello", Done("", "", "hello")},
      {"POST / HTTP/1.1", "Transfer-Coding: chunked\r\n", "1\r\na\r\n0\r\n\r\n", Done("", "", "1\r\na\r\n0\r\n\r\n")},
      {"GET / HTTP/1.1", "", "GET", Done("", "", "GET")},
      {"GET / HTTP/1.1", "Content-Length: 2\r\n", "abGET", Done("ab", "", "GET")},
      // CONNECT has no body: one that announces a body is refused.
      {"CONNECT a:443 HTTP/1.1", "", "tunnel", Done("", "", "tunnel")},
      {"CONNECT a:443 HTTP/1.1", "Transfer-Encoding: chunked\r\n", "1\r\n", Fails(64)},
      {"CONNECT a:443 HTTP/1.1", "Content-Length: 5\r\n", "hello", Fails(64)},
      {"connect a:443 HTTP/1.1", "Content-Length: 0\r\n", "", Fails(64)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " / " + std::string(c.fields));
    auto request = Request(c.fields, c.start);
    std::unique_ptr<hp::ITransferDecoder> d;
    try {
      d = hp::CreateRequestTransferDecoder(*request);
    } catch (const hp::MalformedMessageError&) {
      EXPECT_TRUE(c.expected.malformed);
      continue;
    }
    EXPECT_FALSE(c.expected.malformed);
    EXPECT_EQ(Feed(*d, {std::string(c.body)}), c.expected);
  }
  // Chunked framing wins; the Content-Length does not go out.
  auto both = Request("Transfer-Encoding: chunked\r\nContent-Length: 3\r\n");
  hp::CreateRequestTransferDecoder(*both);
  EXPECT_FALSE(both->HasField("Content-Length"));
  for (std::string_view fields : {"Transfer-Encoding: gzip\r\n", "Transfer-Encoding: chunked, gzip\r\n",
                                  "Transfer-Encoding: xchunked\r\n", "Transfer-Encoding: chunked, chunked\r\n",
                                  "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
                                  "Transfer-Encoding:\r\n", "Transfer-Encoding: \"chunked\"\r\n",
                                  "Content-Length: 5\r\nContent-Length: 6\r\n", "Content-Length: +5\r\n",
                                  "Transfer-Encoding: gzip\r\nContent-Length: 5\r\n"}) {
    SCOPED_TRACE(fields);
    // Some of these the head parser refuses already; either way the connection ends.
    EXPECT_THROW(hp::CreateRequestTransferDecoder(*Request(fields)), hp::MalformedMessageError);
  }
  // Transfer-Encoding in an HTTP/1.0 message is faulty framing, also with a Content-Length.
  for (std::string_view fields : {"Transfer-Encoding: chunked\r\n", "Transfer-Encoding: chunked\r\nContent-Length: 1\r\n"}) {
    SCOPED_TRACE(fields);
    EXPECT_THROW(hp::CreateRequestTransferDecoder(*Request(fields, "POST / HTTP/1.0")), hp::MalformedMessageError);
    auto request = Request("", "GET / HTTP/1.0");
    EXPECT_THROW(hp::CreateResponseTransferDecoder(*request, *Response(fields, "HTTP/1.0 200 OK")),
                 hp::MalformedMessageError);
  }
  // A length a filter made invalid is malformed, also where no body is expected.
  auto head = Request("", "HEAD / HTTP/1.1");
  head->SetField("Content-Length", "x");
  EXPECT_THROW(hp::CreateRequestTransferDecoder(*head), hp::MalformedMessageError);
}

TEST(TransferDecoderChoice, Responses) {
  struct Case {
    std::string_view method, status, fields, body;
    Outcome expected;
    bool length_known = true;
  };
  const Case cases[] = {
      {"GET", "HTTP/1.1 200 OK", "Content-Length: 2\r\n", "abHTTP", Done("ab", "", "HTTP")},
      {"HEAD", "HTTP/1.1 200 OK", "Content-Length: 2\r\n", "HTTP", Done("", "", "HTTP")},
      {"GET", "HTTP/1.1 304 Not Modified", "Transfer-Encoding: chunked\r\n", "HTTP", Done("", "", "HTTP")},
      {"GET", "HTTP/1.1 204 No Content", "", "HTTP", Done("", "", "HTTP")},
      {"GET", "HTTP/1.1 101 Switching", "", "x", Done("", "", "x")},
      {"CONNECT", "HTTP/1.1 200 OK", "Content-Length: 5\r\n", "tunnel", Done("", "", "tunnel")},
      {"CONNECT", "HTTP/1.1 403 No", "Content-Length: 2\r\n", "no", Done("no", "")},
      {"GET", "HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\nContent-Length: 100\r\n", "1\r\na\r\n0\r\n\r\n", Done("a")},
      // Not ending in chunked: the body ends with the connection.
      {"GET", "HTTP/1.1 200 OK", "Transfer-Encoding: chunked, gzip\r\nContent-Length: 1\r\n", "1\r\na", Waits("1\r\na"), false},
      {"GET", "HTTP/1.1 200 OK", "X-Content-Length: 1\r\n", "ab", Waits("ab"), false},
      {"GET", "HTTP/1.1 200 OK", "Transfer-Coding: chunked\r\n", "0\r\n\r\n", Waits("0\r\n\r\n"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " / " + std::string(c.status) + " / " + std::string(c.fields));
    auto request = Request("", std::string(c.method) + " / HTTP/1.1");
    auto response = Response(c.fields, c.status);
    std::unique_ptr<hp::ITransferDecoder> d;
    try {
      d = hp::CreateResponseTransferDecoder(*request, *response);
    } catch (const hp::MalformedMessageError&) {
      EXPECT_TRUE(c.expected.malformed);
      continue;
    }
    EXPECT_FALSE(c.expected.malformed);
    EXPECT_EQ(d->IsLengthKnown(), c.length_known);
    EXPECT_EQ(Feed(*d, {std::string(c.body)}), c.expected);
  }
  // Content-Length on HEAD and 304 answers describes the representation and stays.
  auto head = Response("Content-Length: 10\r\nTransfer-Encoding: chunked\r\n");
  hp::CreateResponseTransferDecoder(*Request("", "HEAD / HTTP/1.1"), *head);
  EXPECT_TRUE(head->HasField("Content-Length"));
}

}  // namespace

namespace {

// Lines that arrive a byte at a time are not searched again from their start on every call
// (a peer could otherwise make each chunk line or trailer line cost its length squared).
TEST(ChunkedDecoder, LongLinesInSmallPiecesStayLinear) {
  const std::string line = "5;" + std::string(hp::kMaxChunkLineBytes - 4, 'x') + "\r\n";
  const std::string trailer = "T: " + std::string(256 * 1024, 'v') + "\r\n\r\n";
  EXPECT_EQ(Chunked(line + "hello\r\n0\r\n" + trailer, 1), Done("hello", trailer));
}

}  // namespace
