// HTTP/1 message sinks: the exact bytes each sequence of calls sends, and that a standard
// parser (picohttpparser) reads them as exactly one message with the expected framing.
#include "component/traffic_processing/protocollers/http/pipeline/http1/message_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/malformed_message_error.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/transfer_decoder.h"
#include "component/traffic_processing/traffic_monitor/connection_controller_wrapper.h"
#include "testhost/connection_controller.h"
#include "testhost/tracer.h"
#include "tests/http1_bodies/body_test_util.h"
#include "tests/reference/picohttpparser.h"

namespace {

namespace hp = traffic_processing::protocollers::http::http_parser;
namespace http = traffic_processing::protocollers::http;
namespace pl = traffic_processing::protocollers::http::pipeline;
namespace tm = traffic_processing::traffic_monitor;

// 16 MiB, passed to both assembler factories as their limit; the bodies in the table stay far
// below it.
constexpr std::uint64_t kLimit = 16777216;

// How picohttpparser, with the body rules of RFC 9112 section 6, delimits the one message.
enum class Framing { kUnchecked, kNoBody, kLength, kChunked, kUntilClose };

// The defaults are the result for a head that cannot be parsed: not whole, and with no framing
// decided.
struct StandardRead {
  bool whole = false;  // one message, ending exactly at the end of the bytes
  Framing framing = Framing::kUnchecked;
  std::string body;
};

// The framing fields as picohttpparser splits them.
Framing FramingFields(const phr_header* fields, std::size_t count, std::string_view& length) {
  // Stays like this when neither framing field is present; the caller then decides between no body
  // and a body that runs until close.
  Framing framing = Framing::kNoBody;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view name(fields[i].name, fields[i].name_len), value(fields[i].value, fields[i].value_len);
    // Transfer-Encoding returns at once and so wins over Content-Length whichever comes first.
    // Content-Length only notes its value and lets the search go on.
    if (hp::EqualsIgnoreCase(name, "Transfer-Encoding")) return Framing::kChunked;
    if (hp::EqualsIgnoreCase(name, "Content-Length")) {
      framing = Framing::kLength;
      length = value;
    }
  }
  return framing;
}

// Reads the sent bytes independently of the code under test. It parses the head, decides from
// side, method, status and fields how the body ends, and sets "whole" only if nothing is missing
// and nothing is left over.
StandardRead ReadStandard(const std::string& bytes, bool request, std::string_view method) {
  StandardRead read;
  phr_header fields[64];
  // Capacity on the way in, number of fields found on the way out. A head with more than 64 fields
  // would be refused by the parser.
  std::size_t count = 64;
  int minor = 0, status = 0;
  int n;
  if (request) {
    const char *m, *path;
    std::size_t m_len, path_len;
    n = phr_parse_request(bytes.data(), bytes.size(), &m, &m_len, &path, &path_len, &minor, fields, &count, 0);
  } else {
    const char* msg;
    std::size_t msg_len;
    n = phr_parse_response(bytes.data(), bytes.size(), &minor, &status, &msg, &msg_len, fields, &count, 0);
  }
  // Negative results cover both a malformed head and an incomplete one; neither counts as a
  // message.
  if (n < 0) return read;
  std::string_view length;
  read.framing = FramingFields(fields, count, length);
  // These responses have no body whatever their fields say, so this is decided before the framing
  // fields are used. A HEAD answer with Content-Length: 100 is whole only if nothing follows its
  // head.
  const bool no_body = !request && (hp::EqualsIgnoreCase(method, "HEAD") || status / 100 == 1 || status == 204 ||
                                    status == 304 || (hp::EqualsIgnoreCase(method, "CONNECT") && status == 200));
  const std::string rest = bytes.substr(static_cast<std::size_t>(n));
  if (no_body) {
    read.framing = Framing::kNoBody;
    read.whole = rest.empty();
  } else if (read.framing == Framing::kChunked) {
    // The decoder works in place and overwrites its input, hence the copy.
    std::string body = rest;
    phr_chunked_decoder decoder;
    // The decoder has to start from an all-zero state.
    std::memset(&decoder, 0, sizeof decoder);
    // With this set the decoder also consumes the trailers and the final empty line. A result of 0
    // then means that the message ends exactly at the last byte; a positive one counts bytes left
    // over, and a negative one means broken or unfinished.
    decoder.consume_trailer = 1;
    std::size_t size = body.size();
    read.whole = phr_decode_chunked(&decoder, body.data(), &size) == 0;
    read.body = body.substr(0, size);
  } else if (read.framing == Framing::kLength) {
    // Compared as text, so the length must be written in plain decimal: 5 body bytes match "5" but
    // not "05".
    read.whole = std::to_string(rest.size()) == length;
    read.body = rest;
  } else if (!request) {
    // A response without framing fields lasts until the connection closes, so whatever follows the
    // head is its body and it cannot be too long.
    read.framing = Framing::kUntilClose;
    read.whole = true;
    read.body = rest;
  } else {
    // A request cannot be ended by closing, so without framing fields it has no body and any
    // further byte belongs to something else.
    read.whole = rest.empty();
  }
  return read;
}

// What a session does with a sink, one step at a time.
enum class Op {
  kSwitch,    // the data session's switch to original output
  kBody,      // raw body bytes through the transfer decoder, the decoded pieces written unchanged
  kFiltered,  // the same, with the pieces upper-cased by a filter (modified)
  kHold,      // raw body bytes through the decoder while the data session holds: nothing written
  kEnd,       // the end of a body that runs to the end of the connection
  kMessage,   // a replacement: `bytes` is the body, `head` its head (`start` replaces the start line)
  kFlush,
  kDetach,
  kDiscard,   // a filter blocked the message
};

// The views refer to string literals, which outlive the table. A step built from a temporary
// string would dangle by the time the row runs.
struct Step {
  Op op;
  std::string_view bytes = {};
  // With "hello" and a cut of 2 the sink sees "he", "ll" and "o".
  std::size_t cut = 0;  // the size of the pieces; 0 for one piece
  std::string_view head = {};
  std::string_view start = {};
};

// Tells apart how a row ends: without an exception, with a malformed-message error, or with the
// exception of a refused detach, whose result and line are checked as well.
enum class Outcome { kDone, kMalformed, kDetachRefused };

// One scenario: the received head, the steps, and the exact bytes expected. A row that leaves the
// framing out is compared byte by byte only, which suits messages that are cut short or never
// sent.
struct Row {
  const char* name;
  std::string_view head;  // the received head; a request head when `method` is empty
  std::string_view method;  // for a response: the method of the request answered
  std::vector<Step> steps;
  std::string_view sent;
  Framing framing = Framing::kUnchecked;
  std::string_view body = {};
  Outcome outcome = Outcome::kDone;
  std::int32_t line = 0;  // of the refused detach
};

// The message objects and the sink of one row; the sink's template follows the side.
struct Message {
  // Declared before the sink and so destroyed after it, because a response sink is given a bare
  // pointer to this request. Moving the Message moves only the shared pointer; the request stays
  // where it is.
  std::shared_ptr<hp::IRequestHeader> request;
  std::shared_ptr<hp::IResponseHeader> response;
  std::unique_ptr<hp::ITransferDecoder> decoder;
  // The order of the alternatives matters: SinkTable asks for index 0 to recognise a request sink.
  std::variant<std::unique_ptr<pl::Http1RequestSink>, std::unique_ptr<pl::Http1ResponseSink>> sink;
};

// An empty method means the row is about a request. Decoder, assembler and sink all use the same
// head object, so they agree on the framing.
Message MakeMessage(const Row& row, testhost::TracerImpl* tracer, tm::IConnectionController* controller) {
  Message m;
  if (row.method.empty()) {
    m.request = hp::RequestHeader::Create(bodies_test::ParseHead(row.head));
    m.decoder = hp::CreateRequestTransferDecoder(*m.request);
    m.sink = std::make_unique<pl::Http1RequestSink>(
        tracer, tm::kToServer, controller, hp::RequestAssemblerFactory::Create(tracer, m.request, kLimit));
  } else {
    // A response cannot be framed without knowing what it answers, so a minimal request with the
    // row's method is built first. It makes the answer to HEAD bodiless for decoder and sink
    // alike.
    m.request = hp::RequestHeader::Create(bodies_test::ParseHead(std::string(row.method) + " / HTTP/1.1\r\n\r\n"));
    m.response = hp::ResponseHeader::Create(bodies_test::ParseHead(row.head));
    m.decoder = hp::CreateResponseTransferDecoder(*m.request, *m.response);
    m.sink = std::make_unique<pl::Http1ResponseSink>(
        tracer, tm::kToClient, controller,
        hp::ResponseAssemblerFactory::Create(tracer, m.response, *m.request, kLimit), m.request.get());
  }
  return m;
}

// Keeps the length of the text, so a modified body differs from the original in its bytes but not
// in its size. The cast to unsigned char is needed because toupper is undefined for negative
// values.
std::string Upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

const std::uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

template <class Sink>
void Feed(Sink& sink, hp::ITransferDecoder& decoder, const Step& step) {
  // The step is at least 1, so the loop below always advances; empty input simply gives no piece.
  const std::size_t cut = step.cut ? step.cut : std::max<std::size_t>(step.bytes.size(), 1);
  for (std::size_t at = 0; at < step.bytes.size(); at += cut) {
    // Each piece lives in a buffer of its own size, as a delivery of the host would.
    const std::string piece(step.bytes.substr(at, cut));
    std::string_view input(piece), decoded;
    // Decode moves the front of input past what it consumed and sets decoded to the body bytes
    // found. For chunked input a piece may hold only framing, which leaves decoded empty.
    const bool complete = decoder.Decode(input, decoded);
    bool commit_failed = false;
    {
      // The extra braces matter: the guard does its work on leaving them, after the calls on the
      // sink, and only then is commit_failed meaningful.
      pl::ScopedCommiter commit(nullptr, sink, &commit_failed);
      // Only the consumed part is recorded as original: the size of the piece minus what Decode
      // left in input.
      sink.AddOriginal(Bytes(piece), Bytes(piece) + (piece.size() - input.size()));
      // Set before the write that carries complete, because that write ends the body and has to
      // send the trailers with it.
      if (complete) sink.SetTrailers(decoder.TakeRest());
      // While holding, the raw bytes are recorded but no decoded data is written. They are what a
      // later Flush or Detach can still send.
      if (step.op != Op::kHold) {
        const std::string written = step.op == Op::kFiltered ? Upper(decoded) : std::string(decoded);
        // The last two arguments say that the bytes differ from the original and that the body
        // ends here. The first forces new framing, the second closes it.
        sink.WriteData(Bytes(written), Bytes(written) + written.size(), step.op == Op::kFiltered, complete);
      }
    }
    // Leaves Feed only; the remaining steps of the row still run, but the test is already marked
    // as failed.
    ASSERT_FALSE(commit_failed);
  }
}

template <class Sink, class H>
void Replace(Sink& sink, testhost::TracerImpl* tracer, const Step& step) {
  const auto parsed = bodies_test::ParseHead(step.head);
  // Counted reference to the caller's tracer, which the header objects are created with.
  const uvo::ref_ptr<uvo::ITracer> counted(tracer);
  uvo::ref_ptr<H> header;
  // H selects the side at compile time, since request and response heads have different types and
  // only the matching branch would compile against the sink.
  if constexpr (std::is_same_v<H, http::IRequestMessageHeader>) {
    auto head = hp::RequestHeader::Create(parsed);
    header = uvo::ref_ptr<H>::adopt(http::RequestMessageHeader::Create(counted, head));
  } else {
    auto head = hp::ResponseHeader::Create(parsed);
    header = uvo::ref_ptr<H>::adopt(http::ResponseMessageHeader::Create(counted, head));
  }
  // A start line that no head parser takes, as a filter's header object may give it.
  if (!step.start.empty()) parsed->SetStartLine(step.start);
  sink.WriteMessage(header.get(), Bytes(step.bytes), Bytes(step.bytes) + step.bytes.size());
}

template <class Sink, class H>
void Run(Sink& sink, hp::ITransferDecoder& decoder, testhost::TracerImpl* tracer, const Row& row) {
  // An exception from any step leaves the loop, so later steps of that row do not run; Check then
  // compares what had been sent up to that point.
  for (const Step& step : row.steps) {
    switch (step.op) {
      case Op::kSwitch: sink.SwitchToOriginalDataOutput(); break;
      case Op::kBody:
      case Op::kFiltered:
      case Op::kHold: Feed(sink, decoder, step); break;
      // An empty range with the end mark: no new bytes, only the end of the message. Bodies read
      // until close need it, because the decoder cannot know their end, and so does the bodiless
      // GET.
      case Op::kEnd: sink.WriteData(nullptr, nullptr, false, true); break;
      case Op::kMessage: Replace<Sink, H>(sink, tracer, step); break;
      case Op::kFlush: sink.Flush(); break;
      case Op::kDetach: sink.Detach(); break;
      case Op::kDiscard: sink.DiscardOriginal(); break;
    }
  }
}

// The length of 5 fits the "hello" used by the rows. Rows with other bodies show whether the field
// is kept, corrected or replaced.
constexpr std::string_view kPost = "POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n";
constexpr std::string_view kChunkedPost = "POST /up HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
constexpr std::string_view kGet = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
constexpr std::string_view kChunkedOk = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// Expected bytes show which framing is chosen. An HTTP/1.1 answer changed by a filter turns
// chunked, and pieces of 2, 2 and 1 bytes become chunks "2 HE", "2 LL" and "1 O" before the
// closing 0. A changed request with Content-Length is held until its end and then sent with its
// counted length. A replacement always gets the length of its own body: "denied" turns a stated
// 100 into 6, except for HEAD answers and 304, whose fields stay and whose body is dropped.
const std::vector<Row>& Rows() {
  // Built once and kept for the whole run. In the bare LF row the chunk of 5 is "hel", a line feed
  // and "l": that line feed is data and stays as it is, while those ending the size, chunk and
  // trailer lines go out as CR LF.
  static const std::vector<Row> rows = {
      // No filter action: the received bytes, byte for byte, head included.
      {"unchanged, Content-Length, in 2-byte pieces", kPost, "", {{Op::kSwitch}, {Op::kBody, "hello", 2}},
       "POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello", Framing::kLength, "hello"},
      {"unchanged, chunked with trailers, in 3-byte pieces", kChunkedPost, "",
       {{Op::kSwitch}, {Op::kBody, "5;x=1\r\nhello\r\n0\r\nX-T: 1\r\n\r\n", 3}},
       "POST /up HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n0\r\nX-T: 1\r\n\r\n",
       Framing::kChunked, "hello"},
      {"unchanged, chunked with bare LF lines: CR LF goes out", kChunkedPost, "",
       {{Op::kSwitch}, {Op::kBody, "5\nhel\nl\n0\nX-T: 1\n\n", 1}},
       "POST /up HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel\nl\r\n0\r\nX-T: 1\r\n\r\n",
       Framing::kChunked, "hel\nl"},
      {"unchanged, read until close", "HTTP/1.0 200 OK\r\nServer: s\r\n\r\n", "GET",
       {{Op::kSwitch}, {Op::kBody, "streamed bytes", 4}, {Op::kEnd}},
       "HTTP/1.0 200 OK\r\nServer: s\r\n\r\nstreamed bytes", Framing::kUntilClose, "streamed bytes"},
      {"unchanged, empty GET at once", kGet, "", {{Op::kSwitch}, {Op::kEnd}}, kGet, Framing::kNoBody},
      // A filter changed the body: re-framed.
      {"modified, HTTP/1.1 answer: chunked", kOk, "GET", {{Op::kFiltered, "hello", 2}},
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nHE\r\n2\r\nLL\r\n1\r\nO\r\n0\r\n\r\n",
       Framing::kChunked, "HELLO"},
      {"modified, HTTP/1.0 request: held, then its length", "POST /up HTTP/1.0\r\nContent-Length: 5\r\n\r\n", "",
       {{Op::kFiltered, "hello", 2}}, "POST /up HTTP/1.0\r\nContent-Length: 5\r\n\r\nHELLO", Framing::kLength,
       "HELLO"},
      {"modified, chunked request keeps its trailers", kChunkedPost, "",
       {{Op::kFiltered, "5\r\nhello\r\n0\r\nX-T: 1\r\n\r\n"}},
       "POST /up HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nHELLO\r\n0\r\nX-T: 1\r\n\r\n",
       Framing::kChunked, "HELLO"},
      {"a switch after the first write is ignored", kPost, "",
       {{Op::kFiltered, "hel"}, {Op::kSwitch}, {Op::kFiltered, "lo"}},
       "POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nHELLO", Framing::kLength, "HELLO"},
      // Flush and Detach.
      {"Flush with nothing written: the original head", kGet, "", {{Op::kFlush}}, kGet, Framing::kNoBody},
      {"Flush while held: the head and the pending raw bytes", kChunkedPost, "",
       {{Op::kHold, "5\r\nhello\r\n0\r\n\r\n", 4}, {Op::kFlush}},
       "POST /up HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       Framing::kChunked, "hello"},
      {"Flush after a framed start cannot be followed by raw bytes", kOk, "GET",
       {{Op::kFiltered, "he"}, {Op::kHold, "llo"}, {Op::kFlush}},
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nHE\r\n", Framing::kUnchecked, {},
       Outcome::kMalformed},
      {"Detach after a modified head is refused", kChunkedOk, "GET",
       {{Op::kFiltered, "2\r\nhe\r\n"}, {Op::kDetach}},
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nHE\r\n", Framing::kUnchecked, {},
       Outcome::kDetachRefused, 122},
      {"Detach before anything was sent: the pending original bytes, lines put right", kChunkedPost, "",
       {{Op::kHold, "5\nhel", 2}, {Op::kDetach}},
       "POST /up HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel"},
      {"Detach in original output after some bytes went", kPost, "",
       {{Op::kSwitch}, {Op::kBody, "he"}, {Op::kHold, "ll"}, {Op::kDetach}},
       "POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhell"},
      // Replacements go out as one message framed by their body.
      {"WriteMessage, empty-bodied GET: as it is", kPost, "",
       {{Op::kMessage, "", 0, "GET /r HTTP/1.1\r\nHost: h\r\n\r\n"}}, "GET /r HTTP/1.1\r\nHost: h\r\n\r\n",
       Framing::kNoBody},
      {"WriteMessage, request with an empty body and a stale length", kPost, "",
       {{Op::kMessage, "", 0, "POST /r HTTP/1.1\r\nContent-Length: 9\r\n\r\n"}},
       "POST /r HTTP/1.1\r\nContent-Length: 0\r\n\r\n", Framing::kLength, ""},
      {"WriteMessage, request body without a length", kPost, "",
       {{Op::kMessage, "abc", 0, "POST /r HTTP/1.1\r\nHost: h\r\n\r\n"}},
       "POST /r HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc", Framing::kLength, "abc"},
      {"WriteMessage, empty body", kOk, "GET", {{Op::kMessage, "", 0, "HTTP/1.1 403 Forbidden\r\nServer: s\r\n\r\n"}},
       "HTTP/1.1 403 Forbidden\r\nServer: s\r\nContent-Length: 0\r\n\r\n", Framing::kLength, ""},
      {"WriteMessage, missing Content-Length", kOk, "GET",
       {{Op::kMessage, "denied", 0, "HTTP/1.1 403 Forbidden\r\nServer: s\r\n\r\n"}},
       "HTTP/1.1 403 Forbidden\r\nServer: s\r\nContent-Length: 6\r\n\r\ndenied", Framing::kLength, "denied"},
      {"WriteMessage, wrong Content-Length", kOk, "GET",
       {{Op::kMessage, "denied", 0, "HTTP/1.1 403 Forbidden\r\nContent-Length: 100\r\nServer: s\r\n\r\n"}},
       "HTTP/1.1 403 Forbidden\r\nContent-Length: 6\r\nServer: s\r\n\r\ndenied", Framing::kLength, "denied"},
      {"WriteMessage, Transfer-Encoding", kOk, "GET",
       {{Op::kMessage, "denied", 0, "HTTP/1.1 403 Forbidden\r\nTransfer-Encoding: chunked\r\n\r\n"}},
       "HTTP/1.1 403 Forbidden\r\nContent-Length: 6\r\n\r\ndenied", Framing::kLength, "denied"},
      {"WriteMessage, HEAD answer: fields as they are, no body", kOk, "HEAD",
       {{Op::kMessage, "dropped", 0, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"}},
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", Framing::kNoBody},
      {"WriteMessage, 304: fields as they are, no body", kOk, "GET",
       {{Op::kMessage, "dropped", 0, "HTTP/1.1 304 Not Modified\r\nETag: \"e\"\r\n\r\n"}},
       "HTTP/1.1 304 Not Modified\r\nETag: \"e\"\r\n\r\n", Framing::kNoBody},
      {"WriteMessage, held original bytes never follow", kPost, "",
       {{Op::kHold, "hel"}, {Op::kMessage, "x", 0, "POST /r HTTP/1.1\r\n\r\n"}, {Op::kFlush}},
       "POST /r HTTP/1.1\r\nContent-Length: 1\r\n\r\nx", Framing::kLength, "x"},
      {"WriteMessage, a head that does not parse: nothing sent", kPost, "",
       {{Op::kMessage, "x", 0, "GET /r HTTP/1.1\r\n\r\n", "GET /r HTTP/1.1 x"}}, "", Framing::kUnchecked, {},
       Outcome::kMalformed},
      // A blocked message: nothing of it goes out any more.
      {"discarded: Flush sends nothing", kPost, "",
       {{Op::kHold, "he"}, {Op::kDiscard}, {Op::kHold, "llo"}, {Op::kFlush}}, ""},
      {"discarded: Detach is refused", kPost, "", {{Op::kHold, "he"}, {Op::kDiscard}, {Op::kDetach}}, "",
       Framing::kUnchecked, {}, Outcome::kDetachRefused, 126},
  };
  return rows;
}

// Found by the test framework through the namespace of Row; without it a failing row would be
// printed as raw object bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class SinkTable : public testing::TestWithParam<Row> {};

template <class Sink, class H>
void Check(Sink& sink, hp::ITransferDecoder& decoder, testhost::TracerImpl* tracer, const Row& row,
           testhost::ConnectionControllerImpl& controller) {
  // Each way out is matched against the row's outcome, so a row expecting an error fails if the
  // steps run through, and the other way round.
  try {
    Run<Sink, H>(sink, decoder, tracer, row);
    EXPECT_EQ(row.outcome, Outcome::kDone);
  } catch (const hp::MalformedMessageError&) {
    EXPECT_EQ(row.outcome, Outcome::kMalformed);
  } catch (const traffic_processing::Exception& e) {
    EXPECT_EQ(row.outcome, Outcome::kDetachRefused);
    EXPECT_EQ(e.result(), uvo::eUnspecified);
    EXPECT_EQ(e.line(), row.line);
  }
  const std::uint32_t direction = std::is_same_v<H, http::IRequestMessageHeader> ? tm::kToServer : tm::kToClient;
  const std::string sent = controller.sent(direction);
  // Compared after failures too, so a refused or malformed step must leave exactly the bytes sent
  // before it and nothing more.
  EXPECT_EQ(sent, row.sent);
  // The sink's own flag has to agree with what the controller really received, in both directions.
  EXPECT_EQ(sink.IsDataSent(), !sent.empty());
  // After a discard the sink must not keep bytes that it will never send, even if more arrive
  // later, as in the row that holds "llo" after the discard.
  if (sink.IsOriginalDiscarded()) {
    EXPECT_EQ(sink.held_original_bytes(), 0u);
  }
  if (row.framing == Framing::kUnchecked) return;
  // The method is empty exactly for request rows, so the same field selects the parser and, for
  // responses, the body rules.
  const StandardRead read = ReadStandard(sent, row.method.empty(), row.method);
  EXPECT_TRUE(read.whole);
  EXPECT_EQ(read.framing, row.framing);
  EXPECT_EQ(read.body, row.body);
}

TEST_P(SinkTable, SendsOneWellFramedMessage) {
  const Row& row = GetParam();
  auto tracer = testhost::make<testhost::TracerImpl>();
  auto controller = testhost::make<testhost::ConnectionControllerImpl>();
  Message m = MakeMessage(row, tracer.get(), controller.get());
  // Index 0 is the request sink. The header interface passed along with it also decides in which
  // direction Check looks for the sent bytes.
  if (auto* request = std::get_if<0>(&m.sink)) {
    Check<pl::Http1RequestSink, http::IRequestMessageHeader>(**request, *m.decoder, tracer.get(), row, *controller);
  } else {
    Check<pl::Http1ResponseSink, http::IResponseMessageHeader>(*std::get<1>(m.sink), *m.decoder, tracer.get(), row,
                                                               *controller);
  }
}

// Test names may contain only letters, digits and underscores, so each other character becomes an
// underscore: "WriteMessage, 304: fields" turns into "WriteMessage__304__fields". Two rows that
// differ in punctuation alone would end up with the same name, which the framework rejects.
std::string RowName(const testing::TestParamInfo<Row>& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Http1MessageSink, SinkTable, testing::ValuesIn(Rows()), RowName);

TEST(Http1MessageSink, SwitchIsTracedAndAFailedSendLeavesNothingSent) {
  auto tracer = testhost::make<testhost::TracerImpl>();
  auto controller = testhost::make<testhost::ConnectionControllerImpl>();
  auto request = hp::RequestHeader::Create(bodies_test::ParseHead(kGet));
  pl::Http1RequestSink sink(tracer.get(), tm::kToServer, controller.get(),
                            hp::RequestAssemblerFactory::Create(tracer.get(), request, kLimit));
  sink.SwitchToOriginalDataOutput();
  EXPECT_EQ(tracer->texts(uvo::kTraceInfo).back(), "Switched to original data output");
  // Queued after the switch and before the only write, so it is the send of the request head that
  // fails.
  controller->QueueResult(testhost::ControllerOp::SendData, 0x80000999);
  try {
    // Ending the bodiless GET makes the sink send its head; the failure must come out as an
    // exception carrying the controller's own result.
    sink.WriteData(nullptr, nullptr, false, true);
    ADD_FAILURE() << "no exception";
  } catch (const tm::ConnectionControllerException& e) {
    EXPECT_EQ(e.result(), 0x80000999u);
    EXPECT_EQ(e.line(), tm::ConnectionControllerWrapper::kSendDataLine);
  }
  // The sink may count data as sent only once the controller has accepted it; a failed first send
  // must still look like an untouched message.
  EXPECT_FALSE(sink.IsDataSent());
}

}  // namespace
