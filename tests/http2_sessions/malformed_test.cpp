// Malformed received heads and bodies (RFC 9113 sections 5.1, 8.1.1, 8.2.2, 8.3): each resets
// its stream with the code the peer expects, and nothing of what was malformed goes on.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/http2_sessions/fixture.h"

namespace h2s {
namespace {

// One case: a script of frames and what each peer must then have received. In the descriptions H
// is HEADERS, D is DATA with its byte count, R is RST_STREAM with its error code, and + marks
// END_STREAM. "H1 D1:2 R1:1" is a head, two bytes and a reset with PROTOCOL_ERROR, all on stream
// 1; code 5 is STREAM_CLOSED.
struct Row {
  const char* name;
  std::function<void(Harness&)> frames;  // after the connection opened
  const char* client;                    // every frame the client got, described
  const char* server;                    // every frame the server got
};

// Sends the head as a whole request, with END_STREAM. The expected 0 matters for malformed heads
// as well: the fault ends the stream through a reset frame, while the call for the connection
// still succeeds.
void Head(Harness& h, const Fields& fields) { EXPECT_EQ(h.ClientHeaders(1, fields, true), 0); }

// Finishes a valid GET and then ends the server's side with the head under test, so both sides of
// the stream are closed by their senders when the head is judged.
void Answered(Harness& h, const Fields& head) {
  EXPECT_EQ(h.ClientHeaders(1, Get(), true), 0);
  EXPECT_EQ(h.ServerHeaders(1, head, true), 0);
}

// Announces three bytes of content; the rows that use it differ in how many DATA bytes follow and
// in which frame ends the stream.
const Fields kLength3 = With(Post(), {{"content-length", "3"}});

const Row kRows[] = {
    // Connection-specific fields, in a head or in trailers.
    {"connection",
     [](Harness& h) {
       Head(h, With(Get(), {{"connection", "keep-alive"}}));
     },
     "R1:1", ""},
    {"keep-alive",
     [](Harness& h) {
       Head(h, With(Get(), {{"keep-alive", "timeout=5"}}));
     },
     "R1:1", ""},
    {"proxy-connection",
     [](Harness& h) {
       Head(h, With(Get(), {{"proxy-connection", "close"}}));
     },
     "R1:1", ""},
    {"transfer-encoding",
     [](Harness& h) {
       Head(h, With(Get(), {{"transfer-encoding", "chunked"}}));
     },
     "R1:1", ""},
    {"upgrade",
     [](Harness& h) {
       Head(h, With(Get(), {{"upgrade", "h2c"}}));
     },
     "R1:1", ""},
    {"te other than trailers",
     [](Harness& h) {
       Head(h, With(Get(), {{"te", "gzip"}}));
     },
     "R1:1", ""},
    {"te: trailers is allowed",
     [](Harness& h) {
       Head(h, With(Get(), {{"te", "trailers"}}));
     },
     "", "H1+"},
    // Pseudo-header fields: unknown, of the response, repeated.
    {"unknown pseudo-header",
     [](Harness& h) {
       Head(h, With(Get(), {{":foo", "1"}}));
     },
     "R1:1", ""},
    {":status in a request",
     [](Harness& h) {
       Head(h, With(Get(), {{":status", "200"}}));
     },
     "R1:1", ""},
    {"repeated :path",
     [](Harness& h) {
       // With appends, so both paths are in the head, "/a" and then "/b". Neither is picked; the
       // request is refused.
       Head(h, With(Get("/a"), {{":path", "/b"}}));
     },
     "R1:1", ""},
    {"repeated :authority",
     [](Harness& h) {
       Head(h, With(Get(), {{":authority", "other.example"}}));
     },
     "R1:1", ""},
    // No start line or URL can be built.
    {"no :method",
     [](Harness& h) {
       Head(h, {{":scheme", "https"}, {":path", "/"}, {":authority", "a"}});
     },
     "R1:1", ""},
    {"no :scheme",
     [](Harness& h) {
       Head(h, {{":method", "GET"}, {":path", "/"}, {":authority", "a"}});
     },
     "R1:1", ""},
    {"no :path",
     [](Harness& h) {
       Head(h, {{":method", "GET"}, {":scheme", "https"}, {":authority", "a"}});
     },
     "R1:1", ""},
    {"empty :path", [](Harness& h) { Head(h, Get("")); }, "R1:1", ""},
    {"CONNECT without :authority",
     [](Harness& h) {
       Head(h, {{":method", "CONNECT"}});
     },
     "R1:1", ""},
    {"lower-case connect is no plain CONNECT",
     [](Harness& h) {
       // Methods are case-sensitive, so only "CONNECT" may leave out :scheme and :path. This is an
       // ordinary method that lacks both.
       Head(h, {{":method", "connect"}, {":authority", "a:443"}});
     },
     "R1:1", ""},
    // Content-Length against the DATA.
    {"content-length not digits",
     [](Harness& h) {
       // The value must be digits to its end; reading it as 3 and stopping at the "a" would let it
       // pass.
       Head(h, With(Post(), {{"content-length", "3a"}}));
     },
     "R1:1", ""},
    {"content-length values differ",
     [](Harness& h) {
       Head(h, With(Post(), {{"content-length", "3"}, {"content-length", "4"}}));
     },
     "R1:1", ""},
    {"content-length list differs",
     [](Harness& h) {
       // A comma-joined list is held to the same rule as the two separate fields in the row above.
       Head(h, With(Post(), {{"content-length", "3, 4"}}));
     },
     "R1:1", ""},
    {"END_STREAM on a head that announces content",
     [](Harness& h) {
       // The stream ends with 0 of the 5 announced bytes received.
       Head(h, With(Get(), {{"content-length", "5"}}));
     },
     "R1:1", ""},
    {"DATA past the length",
     [](Harness& h) {
       EXPECT_EQ(h.ClientHeaders(1, kLength3, false), 0);
       EXPECT_EQ(h.ClientData(1, "ab"), 0);
       // The count stands at 2 and would become 4, past 3. The whole frame is held back, even the
       // "c" that would still have fitted, while the earlier "ab" has already gone on.
       EXPECT_EQ(h.ClientData(1, "cd", true), 0);
     },
     "R1:1", "H1 D1:2 R1:1"},
    {"END_STREAM short of the length",
     [](Harness& h) {
       EXPECT_EQ(h.ClientHeaders(1, kLength3, false), 0);
       // Two bytes fit within three, but END_STREAM makes them final. The server therefore gets no
       // DATA at all, only the reset after the head.
       EXPECT_EQ(h.ClientData(1, "ab", true), 0);
     },
     "R1:1", "H1 R1:1"},
    {"trailers short of the length",
     [](Harness& h) {
       EXPECT_EQ(h.ClientHeaders(1, kLength3, false), 0);
       EXPECT_EQ(h.ClientData(1, "ab"), 0);
       // Trailers end the body just as END_STREAM on DATA does, so the length is checked here too,
       // at 2 of 3.
       EXPECT_EQ(h.ClientHeaders(1, {{"x-sum", "1"}}, true), 0);
     },
     "R1:1", "H1 D1:2 R1:1"},
    {"exactly the length",
     [](Harness& h) {
       EXPECT_EQ(h.ClientHeaders(1, kLength3, false), 0);
       EXPECT_EQ(h.ClientData(1, "ab"), 0);
       // 2 + 1 = 3, so the last frame goes on with its END_STREAM.
       EXPECT_EQ(h.ClientData(1, "c", true), 0);
     },
     "", "H1 D1:2 D1:1+"},
    // Trailers.
    {"pseudo-header in trailers",
     [](Harness& h) {
       EXPECT_EQ(h.ClientHeaders(1, Post(), false), 0);
       EXPECT_EQ(h.ClientHeaders(1, {{":path", "/other"}}, true), 0);
     },
     "R1:1", "H1 R1:1"},
    {"connection field in trailers",
     [](Harness& h) {
       EXPECT_EQ(h.ClientHeaders(1, Post(), false), 0);
       EXPECT_EQ(h.ClientHeaders(1, {{"connection", "close"}}, true), 0);
     },
     "R1:1", "H1 R1:1"},
    {"trailers without END_STREAM",
     [](Harness& h) {
       EXPECT_EQ(h.ClientHeaders(1, Post(), false), 0);
       // A second HEADERS block after the request's head can only be trailers, and trailers must
       // end the stream.
       EXPECT_EQ(h.ClientHeaders(1, {{"x-sum", "1"}}, false), 0);
     },
     "R1:1", "H1 R1:1"},
    // Frames after the sender's END_STREAM: the stream is half-closed (remote) for it.
    {"DATA after END_STREAM",
     [](Harness& h) {
       Head(h, Get());
       // The client closed its side with the head. The server has not answered, so its side is
       // still open and it is told of the reset as well.
       EXPECT_EQ(h.ClientData(1, "x"), 0);
     },
     "R1:5", "H1+ R1:5"},
    {"HEADERS after END_STREAM",
     [](Harness& h) {
       Head(h, Get());
       EXPECT_EQ(h.ClientHeaders(1, {{"x-sum", "1"}}, true), 0);
     },
     "R1:5", "H1+ R1:5"},
    {"server DATA after its END_STREAM",
     [](Harness& h) {
       EXPECT_EQ(h.ClientHeaders(1, Post(), false), 0);
       EXPECT_EQ(h.ServerHeaders(1, Status("200"), true), 0);
       // The mirror case: the client's side is the open one, and the finished response has already
       // reached it before the reset.
       EXPECT_EQ(h.ServerData(1, "x"), 0);
     },
     "H1+ R1:5", "H1 R1:5"},
    {"a CONNECT's request has no content",
     [](Harness& h) {
       EXPECT_EQ(h.ClientHeaders(1, Connect(), false), 0);
       // The client's side stays open for the tunnel, but bytes sent before the server has
       // answered the CONNECT are not passed on.
       EXPECT_EQ(h.ClientData(1, "early"), 0);
     },
     "R1:1", "H1 R1:1"},
    // Response heads; the server that ended its side hears nothing more.
    {"request pseudo-header in a response",
     [](Harness& h) {
       Answered(h, With(Status("200"), {{":path", "/"}}));
     },
     "R1:1", "H1+"},
    {":protocol in a response",
     [](Harness& h) {
       Answered(h, With(Status("200"), {{":protocol", "websocket"}}));
     },
     "R1:1", "H1+"},
    {"repeated :status",
     [](Harness& h) {
       Answered(h, With(Status("200"), {{":status", "204"}}));
     },
     "R1:1", "H1+"},
    {"connection field in a response, its stream still open",
     [](Harness& h) {
       EXPECT_EQ(h.ClientHeaders(1, Get(), true), 0);
       // Without END_STREAM the server's side is still open, so unlike the rows that use Answered,
       // the server gets a reset too.
       EXPECT_EQ(h.ServerHeaders(1, With(Status("200"), {{"transfer-encoding", "chunked"}}), false), 0);
     },
     "R1:1", "H1+ R1:1"},
    {"no :status",
     [](Harness& h) {
       Answered(h, {{"server", "x"}});
     },
     "R1:1", "H1+"},
    {":status above 999", [](Harness& h) { Answered(h, Status("2000")); }, "R1:1", "H1+"},
    {":status not a number", [](Harness& h) { Answered(h, Status("2x0")); }, "R1:1", "H1+"},
    {"response DATA past its length",
     [](Harness& h) {
       EXPECT_EQ(h.ClientHeaders(1, Get(), true), 0);
       EXPECT_EQ(h.ServerHeaders(1, With(Status("200"), {{"content-length", "2"}}), false), 0);
       // Three bytes against an announced two. The client must see the reset alone, so the head,
       // valid by itself, may not have gone out before this DATA is checked.
       EXPECT_EQ(h.ServerData(1, "abc", true), 0);
     },
     "R1:1", "H1+"},
    {"a HEAD response's length counts nothing",
     [](Harness& h) {
       EXPECT_EQ(
           h.ClientHeaders(1, {{":method", "HEAD"}, {":scheme", "https"}, {":path", "/"}, {":authority", "a"}}, true),
           0);
       // The length states what a GET would have returned. Ending with 0 of 100 bytes is therefore
       // correct, and the head goes on.
       EXPECT_EQ(h.ServerHeaders(1, With(Status("200"), {{"content-length", "100"}}), true), 0);
     },
     "H1+", "H1+"},
    {"pseudo-header in response trailers",
     [](Harness& h) {
       EXPECT_EQ(h.ClientHeaders(1, Get(), true), 0);
       EXPECT_EQ(h.ServerHeaders(1, Status("200"), false), 0);
       EXPECT_EQ(h.ServerData(1, "a"), 0);
       // Here the head and the "a" have already reached the client, so the reset can only follow
       // them.
       EXPECT_EQ(h.ServerHeaders(1, {{":status", "200"}}, true), 0);
     },
     "H1 D1:1 R1:1", "H1+"},
};

TEST(Malformed, EachResetsItsStreamAndNothingMalformedGoesOn) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // A new connection for each row, so every script can use stream 1 and no reset carries over to
    // the next case.
    Harness h;
    h.Open();
    row.frames(h);
    // Reading the client's side also sorts the server's frames into their own reader, so the order
    // of these two checks does not matter.
    EXPECT_EQ(h.ClientSees(), row.client);
    EXPECT_EQ(h.ServerSees(), row.server);
  }
}

}  // namespace
}  // namespace h2s
