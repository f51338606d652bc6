// Message assemblers: the choice from the heads, the exact bytes each one sends, and the
// framing fields that must not go out stale.
#include "component/traffic_processing/protocollers/http/http_parser/http1/message_assembler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "body_test_util.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/malformed_message_error.h"
#include "testhost/tracer.h"

namespace {

namespace hp = traffic_processing::protocollers::http::http_parser;
using bodies_test::Request;
using bodies_test::Response;

// Each test builds a message head from a field string, lets a factory pick an assembler, and
// compares the bytes that come out with literal text. AddBody and AddLastBody take the piece as a
// view and replace it with the bytes to send: empty while the assembler holds the body, and led by
// the head on the first output. Flush gives up what is held when the rest of the received body is
// to follow. Which assembler was picked shows only in the last trace record, so the choice tests
// pass a tracer and the byte tests pass nullptr. The limit, 16777216 bytes, lies between the 1000
// and 20000000 used as declared lengths.
constexpr std::uint64_t kLimit = 16777216;

// The by-value view is the in-out argument: after the call it points at the bytes to send, which
// may be the caller's piece or storage of the assembler. Copying it into a string at once keeps
// the result valid over later calls.
std::string Add(hp::IMessageAssembler& a, std::string_view piece) {
  a.AddBody(piece);
  return std::string(piece);
}

// The trailers argument is the raw trailer section without the zero-size chunk line before it.
// Left empty, it means that there are no trailer fields.
std::string AddLast(hp::IMessageAssembler& a, std::string_view piece, std::string_view trailers = {}) {
  a.AddLastBody(piece, trailers);
  return std::string(piece);
}

// With no record the answer is an empty string, so a missing trace shows up as a failed comparison
// and back() is not called on an empty container.
std::string LastTrace(testhost::TracerImpl& tracer) {
  const auto records = tracer.records();
  return records.empty() ? std::string() : records.back().text;
}

TEST(RequestAssembler, Choice) {
  struct Case {
    std::string_view fields;
    bool modified;
    std::string_view trace;
  };
  // The declared length is held against kLimit: 1000 fits and is collected, 20000000 does not and
  // is passed on, unless the body was changed. The last two rows carry look-alike field names,
  // which must count neither as a length nor as chunked framing.
  const Case cases[] = {
      {"Transfer-Encoding: gzip, chunked\r\n", false, "Chunked request assembler created"},
      {"Content-Length: 20000000\r\n", false, "No request assembler created"},
      {"Content-Length: 1000\r\n", false, "Plain request assembler created"},
      // A changed body too long to hold is re-framed, never sent under its old length.
      {"Content-Length: 20000000\r\n", true, "Chunked request assembler created"},
      {"X-Content-Length: 20000000\r\n", false, "Plain request assembler created"},
      {"Transfer-Coding: chunked\r\n", false, "Plain request assembler created"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    auto tracer = testhost::make<testhost::TracerImpl>();
    auto factory = hp::RequestAssemblerFactory::Create(tracer.get(), Request(c.fields), kLimit);
    // The returned assembler is dropped at once; creating it is enough to write the trace that the
    // next line reads.
    factory->Create(c.modified, false);
    EXPECT_EQ(LastTrace(*tracer), c.trace);
  }
  auto tracer = testhost::make<testhost::TracerImpl>();
  // Under this level cap the creation message must not be recorded at all, so the list stays empty
  // although an assembler is created.
  tracer->SetMaxLevel(600);
  hp::RequestAssemblerFactory::Create(tracer.get(), Request(""), kLimit)->Create(false, false);
  EXPECT_TRUE(tracer->records().empty());
}

TEST(ChunkedAssembler, ExactBytes) {
  auto request = Request("Transfer-Encoding: gzip, chunked\r\nContent-Length: 5\r\nContent-Encoding: gzip\r\n");
  auto codings = std::make_shared<hp::ContentCodingState>();
  // Decoded with no coding kept means that the pieces are plain content, so Content-Encoding has
  // to leave the head. The old Content-Length goes because chunks carry the sizes, and gzip goes
  // from Transfer-Encoding because the new framing applies only chunked.
  codings->decoded = true;
  auto a = hp::RequestAssemblerFactory::Create(nullptr, request, kLimit, codings)->Create(false, false);
  EXPECT_EQ(Add(*a, "hello"), "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n");
  // The chunk size is lower-case hexadecimal: 26 is 1 * 16 + 10, hence 1a.
  EXPECT_EQ(Add(*a, std::string(26, 'x')), "1a\r\n" + std::string(26, 'x') + "\r\n");
  // An empty piece must produce nothing, because a chunk of size 0 is the one that ends a chunked
  // body.
  EXPECT_EQ(Add(*a, ""), "");
  EXPECT_EQ(AddLast(*a, ""), "0\r\n\r\n");
  // After the last piece nothing is held and nothing may follow, so Flush answers empty here
  // instead of throwing as it does in the middle of a chunked body.
  EXPECT_EQ(a->Flush(), "");

  auto b = hp::RequestAssemblerFactory::Create(nullptr, Request("Transfer-Encoding: chunked\r\n"), kLimit)
               ->Create(false, false);
  Add(*b, "a");
  // Data in the last call still gets a chunk of its own, then come the zero-size chunk and the
  // trailer field, closed by a single blank line.
  EXPECT_EQ(AddLast(*b, "bc", "T: 1\r\n\r\n"), "2\r\nbc\r\n0\r\nT: 1\r\n\r\n");
  // The trailer section goes out with CR LF line ends, whatever it was received with.
  for (auto [trailers, sent] : {std::pair{"\n", "0\r\n\r\n"}, {"T: 1\nU: 2\r\n\n", "0\r\nT: 1\r\nU: 2\r\n\r\n"},
                                {"T: 1\r\n\r\n", "0\r\nT: 1\r\n\r\n"}, {"T: 1", "0\r\nT: 1\r\n\r\n"}}) {
    auto t = hp::RequestAssemblerFactory::Create(nullptr, Request("Transfer-Encoding: chunked\r\n"), kLimit)
                 ->Create(false, false);
    // The first call sends the head even when its piece is empty. That leaves only the terminator
    // and the trailers in the output compared below.
    Add(*t, "");
    EXPECT_EQ(AddLast(*t, "", trailers), sent) << testing::PrintToString(trailers);
  }

  // A response to HTTP/1.1 goes out as HTTP/1.1, code and reason kept.
  auto old = Response("Content-Length: 3\r\n", "HTTP/1.0 201 Made It");
  // The version of the request decides whether chunked framing may be used, not the version in the
  // response's own status line. An HTTP/1.0 request would lead to the plain assembler, as the
  // response choice test shows.
  auto req = Request("", "GET / HTTP/1.1");
  auto c = hp::ResponseAssemblerFactory::Create(nullptr, old, *req, kLimit)->Create(true, false);
  EXPECT_EQ(Add(*c, "abc"), "HTTP/1.1 201 Made It\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n");
}

TEST(PlainAssembler, CollectsAndSetsTheLength) {
  auto request = Request("Content-Length: 6\r\nContent-Encoding: gzip\r\n");
  auto codings = std::make_shared<hp::ContentCodingState>();
  codings->decoded = true;
  // For a request, a changed body with a small declared length is collected even though more
  // pieces are to come. The same flags give a chunked assembler for a response.
  auto a = hp::RequestAssemblerFactory::Create(nullptr, request, kLimit, codings)->Create(true, false);
  EXPECT_EQ(Add(*a, "ab"), "");
  EXPECT_EQ(Add(*a, "cd"), "");
  EXPECT_EQ(Add(*a, "ef"), "");
  // Four pieces of two bytes make 8, which replaces the received length of 6. The head can be
  // written only now, because the total is not known before the last piece.
  EXPECT_EQ(AddLast(*a, "gh"), "POST / HTTP/1.1\r\nContent-Length: 8\r\n\r\nabcdefgh");
}

TEST(PlainAssembler, HeadThatOutgrewItsRoom) {
  auto request = Request("Content-Length: 3\r\n");
  auto a = hp::RequestAssemblerFactory::Create(nullptr, request, kLimit)->Create(false, false);
  Add(*a, "ab");
  // The field is added after the first piece is already held. The head must therefore be taken
  // from the request as it stands when the output is built, and a head 100 and more bytes longer
  // must not damage the held body.
  request->SetField("X-Added-By-Filter", std::string(100, 'v'));
  EXPECT_EQ(AddLast(*a, "c"),
            "POST / HTTP/1.1\r\nContent-Length: 3\r\nX-Added-By-Filter: " + std::string(100, 'v') + "\r\n\r\nabc");
  auto b = hp::RequestAssemblerFactory::Create(nullptr, request, kLimit)->Create(false, false);
  Add(*b, "ab");
  // The same growth, now before Flush instead of before the last piece. The search string runs
  // from the new field over the blank line into the body, so it also proves that nothing lies
  // between head and held bytes.
  request->SetField("X-Second", std::string(50, 'w'));
  const std::string flushed(b->Flush());
  EXPECT_NE(flushed.find("X-Second: " + std::string(50, 'w') + "\r\n\r\nab"), std::string::npos);
}

TEST(PlainAssembler, ReservesNoMoreThanTheLimit) {
  // A length declared far beyond what a held body may take reserves only the limit (a block
  // of the declared size would exceed what the allocator can give).
  auto request = Request("Content-Length: 1125899906842624\r\n");
  // The declared length is 2 to the power of 50, while the limit is 1024. A complete, changed body
  // is collected whatever length was declared, and the head then carries the real length, 2.
  auto a = hp::RequestAssemblerFactory::Create(nullptr, request, 1024, nullptr)->Create(true, true);
  Add(*a, "x");
  const std::string out = AddLast(*a, "y");
  EXPECT_EQ(out, "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nxy");
}

TEST(PlainAssembler, Flush) {
  auto request = Request("Content-Length: 4\r\nContent-Encoding: gzip\r\n");
  // Before any piece the head still has to go out, as received.
  auto a = hp::RequestAssemblerFactory::Create(nullptr, request, kLimit)->Create(false, false);
  // Content-Encoding stays because no decoded byte has gone out: the body that follows is still
  // the received, gzip-coded one.
  EXPECT_EQ(a->Flush(), "POST / HTTP/1.1\r\nContent-Length: 4\r\nContent-Encoding: gzip\r\n\r\n");
  // Held received bytes go out under the head as received; the rest follows unchanged.
  auto b = hp::RequestAssemblerFactory::Create(nullptr, request, kLimit)->Create(false, false);
  Add(*b, "ab");
  // Only two of the four declared bytes are sent here. The length of 4 stays correct because the
  // other two follow as received.
  EXPECT_EQ(b->Flush(), "POST / HTTP/1.1\r\nContent-Length: 4\r\nContent-Encoding: gzip\r\n\r\nab");
  // A held decoded or filtered body cannot be followed by received bytes.
  auto codings = std::make_shared<hp::ContentCodingState>();
  codings->decoded = true;
  auto c = hp::RequestAssemblerFactory::Create(nullptr, request, kLimit, codings)->Create(false, false);
  Add(*c, "decoded");
  // Sending the decoded bytes and then the rest of the gzip data would mix two forms of the body
  // under one head, so the only way out is to end the message with an error.
  EXPECT_THROW(c->Flush(), hp::MalformedMessageError);
  auto d = hp::RequestAssemblerFactory::Create(nullptr, request, kLimit)->Create(true, false);
  Add(*d, "filtered");
  EXPECT_THROW(d->Flush(), hp::MalformedMessageError);
}

TEST(ResponseAssembler, ChoiceAndNoBodyResponses) {
  struct Case {
    std::string_view method, status, fields;
    bool modified, last;
    std::string_view trace;
  };
  // A changed response is chunked while more pieces are to come, since its final length is unknown
  // when the head goes out. Once the last piece is in hand the length is known, so the plain
  // assembler serves even where 20000000 exceeds the limit. Status 204 and the HEAD method come
  // before these rules, as such responses carry no body.
  const Case cases[] = {
      {"GET", "HTTP/1.1 200 OK", "", false, false, "Undefined content length response assembler created"},
      {"GET", "HTTP/1.1 200 OK", "X-Content-Length: 3\r\n", false, false,
       "Undefined content length response assembler created"},
      {"GET", "HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n", false, false, "Chunked response assembler created"},
      {"GET", "HTTP/1.1 200 OK", "Content-Length: 5\r\n", true, false, "Chunked response assembler created"},
      {"GET", "HTTP/1.1 200 OK", "Content-Length: 5\r\n", true, true, "Plain response assembler created"},
      {"GET", "HTTP/1.1 200 OK", "Content-Length: 20000000\r\n", false, false, "No response assembler created"},
      {"GET", "HTTP/1.1 200 OK", "Content-Length: 20000000\r\n", true, true, "Plain response assembler created"},
      {"GET", "HTTP/1.1 204 No Content", "", true, false, "No response assembler created"},
      {"HEAD", "HTTP/1.1 200 OK", "Content-Length: 5\r\n", true, false, "No response assembler created"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " " + std::string(c.fields));
    auto tracer = testhost::make<testhost::TracerImpl>();
    auto request = Request("", std::string(c.method) + " / HTTP/1.1");
    auto factory = hp::ResponseAssemblerFactory::Create(tracer.get(), Response(c.fields, c.status), *request, kLimit);
    factory->Create(c.modified, c.last);
    EXPECT_EQ(LastTrace(*tracer), c.trace);
  }
  // A changed response to HTTP/1.0 cannot be chunked: plain.
  auto tracer = testhost::make<testhost::TracerImpl>();
  auto old = Request("", "GET / HTTP/1.0");
  hp::ResponseAssemblerFactory::Create(tracer.get(), Response("Content-Length: 5\r\n"), *old, kLimit)->Create(true, false);
  EXPECT_EQ(LastTrace(*tracer), "Plain response assembler created");

  // No body, no terminator, no framing fields added; HEAD and 304 keep theirs.
  auto head = Request("", "HEAD / HTTP/1.1");
  // Both fields describe the body that a GET would have received. They stay true for HEAD and 304
  // although the coding state says decoded, because no body is sent that could contradict them.
  const std::string fields = "Content-Length: 5\r\nContent-Encoding: gzip\r\n";
  auto codings = std::make_shared<hp::ContentCodingState>();
  codings->decoded = true;
  for (std::string_view status : {"HTTP/1.1 200 OK", "HTTP/1.1 304 Not Modified"}) {
    auto a = hp::ResponseAssemblerFactory::Create(nullptr, Response(fields, status), *head, kLimit, codings)
                 ->Create(true, false);
    // The piece is swallowed and only the head comes out. Body bytes here would be read by the
    // client as the start of the next response.
    EXPECT_EQ(Add(*a, "body"), std::string(status) + "\r\n" + fields + "\r\n");
    EXPECT_EQ(AddLast(*a, "more"), "");
  }
  auto get = Request("", "GET / HTTP/1.1");
  auto a = hp::ResponseAssemblerFactory::Create(nullptr, Response("", "HTTP/1.1 204 No Content"), *get, kLimit)
               ->Create(true, false);
  // Even with a last piece in hand no Content-Length is added to a 204, and the piece itself is
  // dropped.
  EXPECT_EQ(AddLast(*a, "x"), "HTTP/1.1 204 No Content\r\n\r\n");
}

TEST(ResponseAssembler, ContentEncodingOnlyForDecodedCodings) {
  auto get = Request("", "GET / HTTP/1.1");
  const std::string fields = "Content-Length: 3\r\nContent-Encoding: gzip, br\r\n";
  struct Case {
    std::shared_ptr<hp::ContentCodingState> codings;
    std::string_view encoding_line;
  };
  auto none = std::make_shared<hp::ContentCodingState>();
  auto all = std::make_shared<hp::ContentCodingState>();
  all->decoded = true;
  auto partly = std::make_shared<hp::ContentCodingState>();
  partly->decoded = true;
  // Content codings are listed in the order they were applied, so br, the outer one, comes off
  // first. With gzip kept, the body is still gzip-coded and the field has to say just that.
  partly->kept.emplace_back(std::string_view("gzip"));
  const Case cases[] = {
      {nullptr, "Content-Encoding: gzip, br\r\n"},
      {none, "Content-Encoding: gzip, br\r\n"},  // fell back: the codings stay
      {all, ""},
      {partly, "Content-Encoding: gzip\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.encoding_line));
    auto a = hp::ResponseAssemblerFactory::Create(nullptr, Response(fields), *get, kLimit, c.codings)
                 ->Create(false, true);
    EXPECT_EQ(AddLast(*a, "abc"),
              "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n" + std::string(c.encoding_line) + "\r\nabc");
  }
}

TEST(UndefinedLengthAndRetranslating, PassThrough) {
  auto get = Request("", "GET / HTTP/1.1");
  auto codings = std::make_shared<hp::ContentCodingState>();
  codings->decoded = true;
  auto a = hp::ResponseAssemblerFactory::Create(nullptr, Response("Content-Encoding: br\r\n"), *get, kLimit, codings)
               ->Create(false, false);
  // No length can be stated and no chunks are used, so the head goes out with the first piece and
  // the end of the connection ends the body.
  EXPECT_EQ(Add(*a, "ab"), "HTTP/1.1 200 OK\r\n\r\nab");
  const std::string piece = "cd";
  std::string_view view(piece);
  a->AddBody(view);
  // Once the head is out, the view must still point at the caller's memory: the piece is passed on
  // without a copy.
  EXPECT_EQ(view.data(), piece.data());
  // Decoded bytes went out; received ones cannot follow.
  EXPECT_THROW(a->Flush(), hp::MalformedMessageError);

  // Flushed before any piece: the received body follows, so the head stays as received.
  auto b = hp::ResponseAssemblerFactory::Create(nullptr, Response("Content-Encoding: br\r\n"), *get, kLimit, codings)
               ->Create(false, false);
  EXPECT_EQ(b->Flush(), "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\n\r\n");

  auto response = Response("Content-Length: 20000000\r\nContent-Encoding: br\r\n");
  auto c = hp::ResponseAssemblerFactory::Create(nullptr, response, *get, kLimit)->Create(false, false);
  EXPECT_EQ(Add(*c, "x"), "HTTP/1.1 200 OK\r\nContent-Length: 20000000\r\nContent-Encoding: br\r\n\r\nx");
  EXPECT_EQ(Add(*c, "y"), "y");
  // Unlike the decoded case above, received bytes were passed on as they came, so the rest can
  // follow and there is nothing to add.
  EXPECT_EQ(c->Flush(), "");
  auto d = hp::ResponseAssemblerFactory::Create(nullptr, response, *get, kLimit)->CreateForMessage();
  EXPECT_EQ(d->Flush(), "HTTP/1.1 200 OK\r\nContent-Length: 20000000\r\nContent-Encoding: br\r\n\r\n");
  // The first Flush has sent the head, and a second one must not send it again.
  EXPECT_EQ(d->Flush(), "");
}

// A chunked body passed on unchanged goes out with CR LF framing line ends, however it is cut
// into pieces; sizes, extensions, data and trailer fields stay as they came.
TEST(RetranslatingAssembler, ChunkedFramingLineEndsGoOutAsCrLf) {
  // In the second and third rows the chunk data itself contains LF, within sizes 3 and 1. Those
  // bytes must stay single; only the line ends around sizes, data and trailer fields become CR LF.
  // The upper-case size A must not be rewritten as a.
  const std::pair<std::string_view, std::string_view> bodies[] = {
      {"3;x=1\nabc\n0\n\n", "3;x=1\r\nabc\r\n0\r\n\r\n"},
      {"3\r\na\nc\r\n0\r\nT: 1\nU: 2\n\n", "3\r\na\nc\r\n0\r\nT: 1\r\nU: 2\r\n\r\n"},
      {"1\r\n\n\n0\r\n\r\n", "1\r\n\n\r\n0\r\n\r\n"},
      {"A\r\n0123456789\r\n0\r\n\r\n", "A\r\n0123456789\r\n0\r\n\r\n"},
  };
  auto get = Request("", "GET / HTTP/1.1");
  for (auto [body, sent] : bodies) {
    SCOPED_TRACE(testing::PrintToString(body));
    // The whole body in one piece, then cuts of 1, 2 and 5 bytes. A step of 1 separates each CR
    // from its LF, so the assembler has to remember its place in the framing between calls.
    for (std::size_t step : {body.size(), std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
      auto a = hp::RequestAssemblerFactory::Create(nullptr, Request("Transfer-Encoding: chunked\r\n"), kLimit)
                   ->CreateForMessage();
      auto r = hp::ResponseAssemblerFactory::Create(nullptr, Response("Transfer-Encoding: chunked\r\n"), *get, kLimit)
                   ->CreateForMessage();
      std::string request_out, response_out;
      for (std::size_t at = 0; at < body.size(); at += step) {
        // The piece lives for one round only, and the returned view may point into it, so the
        // output is appended before the round ends.
        const std::string piece(body.substr(at, step));
        std::string_view bytes = piece;
        a->AddBody(bytes);
        request_out += bytes;
        // The request assembler may have rewritten the view, so it is set back to the received
        // piece before the response assembler gets it.
        bytes = piece;
        r->AddBody(bytes);
        response_out += bytes;
      }
      EXPECT_EQ(request_out, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(sent));
      EXPECT_EQ(response_out, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(sent));
    }
  }
  // The received body's framing decides, whatever the head says by the time it goes out.
  auto edited = Request("Transfer-Encoding: chunked\r\n");
  auto factory = hp::RequestAssemblerFactory::Create(nullptr, edited, kLimit);
  // The factory exists before the field is removed and the assembler is created after it. The line
  // ends are still converted, so the framing was settled when the factory was created.
  edited->RemoveField("Transfer-Encoding");
  EXPECT_EQ(AddLast(*factory->CreateForMessage(), "1\nz\n0\n\n"), "POST / HTTP/1.1\r\n\r\n1\r\nz\r\n0\r\n\r\n");
  // Bodies that are not chunked pass untouched, and their bytes are not copied.
  auto plain = hp::RequestAssemblerFactory::Create(nullptr, Request("Content-Length: 4\r\n"), kLimit)->CreateForMessage();
  // This empty piece takes the head out first. Otherwise the next output would have to join head
  // and piece, and could not point at the caller's bytes.
  Add(*plain, "");
  const std::string lf = "a\nb\n";
  std::string_view view(lf);
  plain->AddBody(view);
  EXPECT_EQ(view.data(), lf.data());
}

TEST(ChunkedAssembler, FlushAfterChunksEndsTheDirection) {
  auto a = hp::RequestAssemblerFactory::Create(nullptr, Request("Transfer-Encoding: chunked\r\n"), kLimit)
               ->Create(false, false);
  Add(*a, "abc");
  // A chunk has gone out under new framing. Received bytes appended to it would be read as a chunk
  // size line, so Flush must throw.
  EXPECT_THROW(a->Flush(), hp::MalformedMessageError);
}

}  // namespace
