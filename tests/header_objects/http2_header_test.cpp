// HTTP/2 header lists seen as heads: queries, edits, HTTP/1 text, start lines, the check of
// received lists, and the round trip of an edited list through libnghttp2.
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"
#include "header_objects_util.h"
#include "tests/reference/nghttp2_hd.h"

namespace {

using namespace header_test;
using traffic_processing::helpers::Buffer;

const Fields kRequest = {{":method", "GET"}, {":scheme", "https"}, {":path", "/a"},
                         {":authority", "h"}, {"cookie", "x=1"},  {"cookie", "y=2"}};

// Each text comparison made through this helper also checks that GetSerializedSize announces
// exactly the bytes Serialize writes.
std::string Serialized(const hp::IHeader& h) {
  Buffer b;
  h.Serialize(b);
  EXPECT_EQ(b.size(), h.GetSerializedSize());
  return Text(b);
}

// The HTTP/1 text has no place for pseudo-fields outside the start line: ":scheme" disappears,
// ":authority" becomes the host line and the two cookie fields become one.
TEST(Http2Header, RequestTextJoinsCookiesAndWritesAuthorityAsHost) {
  auto head = hp::Http2Header::Create(hp::Http2Header::kRequest, Decoded(kRequest));
  EXPECT_EQ(head->GetStartLine(), "GET /a HTTP/2.0");
  EXPECT_EQ(Serialized(*head), "GET /a HTTP/2.0\r\nhost: h\r\ncookie: x=1; y=2\r\n\r\n");

  Fields with_host = kRequest;
  // Index 4 is just behind the four pseudo-fields, so the list stays well ordered. With both
  // present, the host field "g" is written and the authority "h" is not.
  with_host.insert(with_host.begin() + 4, {"host", "g"});
  auto other = hp::Http2Header::Create(hp::Http2Header::kRequest, Decoded(with_host));
  EXPECT_EQ(Serialized(*other), "GET /a HTTP/2.0\r\nhost: g\r\ncookie: x=1; y=2\r\n\r\n");
}

// Here the authority arrives by an edit, after the host field is already in the list. The text
// must still hold a single host line, and the host field's own value wins over "k".
TEST(Http2Header, AuthorityAddedBehindHostGivesOneHostLine) {
  auto head = hp::Http2Header::Create(hp::Http2Header::kRequest,
                                      Decoded({{":method", "GET"}, {":path", "/"}, {"host", "g"}}));
  head->SetField(":authority", "k");
  EXPECT_EQ(Serialized(*head), "GET / HTTP/2.0\r\nhost: g\r\n\r\n");
}

// The separator goes only between values that have text: "", "a", "", "b" gives "a; b", with no ";
// " at the start and none doubled in the middle.
TEST(Http2Header, CookieJoinSkipsEmptyValues) {
  auto fields = Decoded({{":status", "200"}, {"cookie", ""}, {"cookie", "a"}, {"cookie", ""}, {"cookie", "b"}});
  auto head = hp::Http2Header::Create(hp::Http2Header::kResponse, fields);
  EXPECT_EQ(Serialized(*head), "HTTP/2.0 200\r\ncookie: a; b\r\n\r\n");
}

// A lookup of host, in any letter case, also finds ":authority". The host value comes first in the
// result although ":authority" stands first in the list, so a caller that takes one value gets the
// explicit host.
TEST(HpackHeader, HostAnswersForAuthority) {
  auto h = Decoded({{":authority", "a"}, {"host", "b"}});
  hp::FieldValues values;
  h->GetFieldValues("Host", values);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0], "b");
  EXPECT_EQ(values[1], "a");
  EXPECT_TRUE(Decoded({{":authority", "a"}})->HasField("HOST"));
  EXPECT_EQ(Decoded({{":authority", "a"}})->GetField("host"), "a");

  // Removal follows the same pairing: both fields go, otherwise the removed host would still be
  // answered from ":authority".
  h->RemoveField("host");
  EXPECT_EQ(h->GetFieldCount(), 0u);
}

// A header keeps two sequences, the codings that are written out and the fields that are looked
// up. An edit has to change both, so the test compares them after a replacement and after an
// append.
TEST(HpackHeader, EditsReplaceInPlaceAppendAndKeepExtraFields) {
  auto h = Decoded({{":method", "GET"}, {":path", "/a"}, {"x", "1"}, {"x", "2"}, {"x", "3"}});
  auto& header = static_cast<hpack::Header&>(*h);
  const hpack::FieldKind kind = header.fields()[1]->kind();
  h->SetField(":path", "/b");
  EXPECT_EQ(header.fields()[1]->value(), "/b");
  EXPECT_EQ(header.fields()[1]->kind(), kind);
  // Same object, not just an equal value: a replacement made in only one sequence would let
  // lookups and the encoded block drift apart.
  EXPECT_EQ(dynamic_cast<const hpack::IField*>(header.codings()[1].get()), header.fields()[1]);

  hp::FieldValues two;
  two.push_back("A");
  two.push_back("B");
  // Two values over three "x" fields: the first two fields take "A" and "B" in their places and
  // the third keeps "3". A surplus field is not removed at this level.
  h->SetFieldValues("X", two);
  EXPECT_EQ(List(*h), (Fields{{":method", "GET"}, {":path", "/b"}, {"x", "A"}, {"x", "B"}, {"x", "3"}}));

  h->SetField("Accept", "y");
  // New names are stored in lower case, as HTTP/2 requires, so "Accept" is appended as "accept".
  EXPECT_EQ(List(*h).back(), (std::pair<std::string, std::string>{"accept", "y"}));
  EXPECT_EQ(dynamic_cast<const hpack::IField*>(header.codings()[header.codings().size() - 1].get())->name(), "accept");
}

TEST(HpackHeader, AddedPseudoFieldGoesAfterLeadingTableSizeUpdates) {
  // A block that starts with a size update, as a peer's block after a SETTINGS change does.
  const std::uint8_t block[] = {0x3f, 0xe1, 0x1f, 0x82, 0x84};  // size 4096, :method GET, :path /
  auto decoder = hpack::Decoder::Create(4096);
  auto h = decoder->Decode(hpack::Bytes(block, sizeof block));
  h->SetField(":protocol", "websocket");
  auto& header = static_cast<hpack::Header&>(*h);
  // Four codings: the size update, the added ":protocol" and the two fields from the block. HPACK
  // allows size updates only at the start of a block, so the new field must stand behind the
  // update, yet ahead of regular fields because it is a pseudo-field.
  ASSERT_EQ(header.codings().size(), 4u);
  // A size update is a coding but not a field, so the cast yields null.
  EXPECT_EQ(dynamic_cast<const hpack::IField*>(header.codings()[0].get()), nullptr);
  EXPECT_EQ(dynamic_cast<const hpack::IField*>(header.codings()[1].get())->name(), ":protocol");

  // Encoded again, the block is one a strict peer takes.
  auto encoder = hpack::Encoder::Create(4096, 0);
  Buffer out;
  h->Encode(*encoder, out);
  auto check = hpack::Decoder::Create(4096);
  EXPECT_EQ(List(*check->Decode(hpack::Bytes(out.data(), out.size()))),
            (Fields{{":protocol", "websocket"}, {":method", "GET"}, {":path", "/"}}));
}

// The clone lists its fields in the order of the codings, so the ":path" added last comes out
// first. Code that holds field indexes from the source must not use them on the clone.
TEST(HpackHeader, CloneIsDeepAndInCodingsOrder) {
  auto h = Decoded({{":method", "GET"}, {"a", "1"}});
  h->SetField(":path", "/");  // field order differs from codings order now
  auto copy = h->Clone();
  EXPECT_EQ(List(*copy), (Fields{{":path", "/"}, {":method", "GET"}, {"a", "1"}}));
  copy->SetField("a", "2");
  EXPECT_EQ(h->GetField("a"), "1");
}

// The target of a request line is ":path", except for a CONNECT without ":protocol", which uses
// ":authority". That is why CONNECT with ":protocol" and only an authority throws: it needs a
// path. A missing or empty field that the line depends on is refused at construction.
TEST(Http2Header, StartLines) {
  struct Case {
    std::uint32_t kind;
    Fields fields;
    const char* line;  // nullptr: construction throws
  };
  const Case cases[] = {
      {hp::Http2Header::kResponse, {{":status", "204"}}, "HTTP/2.0 204"},
      {hp::Http2Header::kResponse, {{"a", "b"}}, nullptr},
      {hp::Http2Header::kResponse, {{":status", ""}}, nullptr},
      {hp::Http2Header::kRequest, {{":method", "CONNECT"}, {":authority", "h:443"}}, "CONNECT h:443 HTTP/2.0"},
      {hp::Http2Header::kRequest, {{":method", "CONNECT"}, {":protocol", "websocket"}, {":authority", "h"}}, nullptr},
      {hp::Http2Header::kRequest,
       {{":method", "CONNECT"}, {":protocol", "websocket"}, {":path", "/chat"}},
       "CONNECT /chat HTTP/2.0"},
      {hp::Http2Header::kRequest, {{":path", "/"}}, nullptr},
      {hp::Http2Header::kRequest, {{":method", "GET"}, {":path", ""}}, nullptr},
  };
  for (const Case& c : cases) {
    // The trace needs a real string, so rows with a null line are labelled "throws".
    SCOPED_TRACE(c.line ? c.line : "throws");
    if (c.line) {
      EXPECT_EQ(hp::Http2Header::Create(c.kind, Decoded(c.fields))->GetStartLine(), c.line);
    } else {
      EXPECT_THROW(hp::Http2Header::Create(c.kind, Decoded(c.fields)), uvo::CheckFailedException);
    }
  }
  EXPECT_THROW(hp::CreateHttp2ResponseHeader(Decoded({{"a", "b"}})), uvo::CheckFailedException);
}

// The start line is derived from the pseudo-fields, so each edit of one of them has to show in the
// line, and a changed authority has to show in the host line.
TEST(Http2Header, StartLineAndTextFollowPseudoFieldEdits) {
  auto head = hp::Http2Header::Create(hp::Http2Header::kRequest, Decoded(kRequest));
  head->SetField(":path", "/b");
  EXPECT_EQ(head->GetStartLine(), "GET /b HTTP/2.0");
  head->SetField(":authority", "k");
  EXPECT_EQ(Serialized(*head), "GET /b HTTP/2.0\r\nhost: k\r\ncookie: x=1; y=2\r\n\r\n");
  head->SetField(":method", "POST");
  EXPECT_EQ(head->GetStartLine(), "POST /b HTTP/2.0");

  auto connect = hp::Http2Header::Create(hp::Http2Header::kRequest,
                                         Decoded({{":method", "CONNECT"}, {":authority", "h:1"}}));
  // With ":protocol" set, the target should come from ":path", which is still absent. Construction
  // refuses such a list, but an edit must be able to pass through it, so the previous line stays
  // until ":path" is set.
  connect->SetField(":protocol", "websocket");
  EXPECT_EQ(connect->GetStartLine(), "CONNECT h:1 HTTP/2.0");  // no ":path" yet
  connect->SetField(":path", "/ws");
  EXPECT_EQ(connect->GetStartLine(), "CONNECT /ws HTTP/2.0");
}

// The typed views over an HTTP/2 head are taken again after field edits, which rebuild its
// start line (ASan reports the old views as reads of freed memory).
TEST(Http2Header, TypedViewsFollowPseudoFieldEdits) {
  auto request = hp::RequestHeader::Create(hp::Http2Header::Create(hp::Http2Header::kRequest, Decoded(kRequest)));
  // Long enough that the rebuilt line no longer fits in the head object and moves to the heap. The
  // later method edit then rebuilds it once more, and a method, target or version view left from
  // before would point at the old text.
  const std::string path = "/a-path-long-enough-to-need-a-block-of-its-own-" + std::string(100, 'p');
  request->SetField(":path", path);
  EXPECT_EQ(request->GetTarget(), path);
  EXPECT_EQ(request->GetMethod(), "GET");
  request->SetFieldValues(":method", {"POST"});
  EXPECT_EQ(request->GetMethod(), "POST");
  // An edit of a regular field must leave the typed views usable as well.
  request->RemoveField("cookie");
  EXPECT_EQ(request->GetVersion(), "HTTP/2.0");

  auto response = hp::ResponseHeader::Create(hp::CreateHttp2ResponseHeader(Decoded({{":status", "200"}})));
  // The numeric status code has to be read again from the new line, not kept from construction.
  response->SetField(":status", "404");
  EXPECT_EQ(response->GetStatusCode(), 404);
}

TEST(Http2Header, SetStartLineWritesPseudoFields) {
  auto head = hp::Http2Header::Create(hp::Http2Header::kRequest, Decoded(kRequest));
  // The opposite direction: the line is split and written back to the pseudo-fields. A plain
  // CONNECT has no path, so ":path" is removed and the target goes to ":authority".
  head->SetStartLine("CONNECT h:443 HTTP/2.0");
  EXPECT_FALSE(head->HasField(":path"));
  EXPECT_EQ(head->GetField(":authority"), "h:443");
  EXPECT_EQ(head->GetField(":method"), "CONNECT");
  EXPECT_THROW(head->SetStartLine("nonsense"), uvo::CheckFailedException);

  auto response = hp::CreateHttp2ResponseHeader(Decoded({{":status", "200"}}));
  // Only the code has a pseudo-field to go to; the version and the reason are not stored as
  // fields.
  response->SetStatusLine("HTTP/2.0", 404, "");
  EXPECT_EQ(response->GetField(":status"), "404");
  EXPECT_EQ(response->GetStatusCode(), 404);
}

// ---- libnghttp2 reads what the module encodes

Fields Inflate(const Buffer& block) {
  nghttp2_hd_inflater* inflater = nullptr;
  EXPECT_EQ(nghttp2_hd_inflate_new(&inflater), 0);
  Fields out;
  const std::uint8_t* in = block.data();
  std::size_t left = block.size();
  for (;;) {
    nghttp2_nv nv;
    int flags = 0;
    // The last argument says that the whole block is present. A call yields at most one field and
    // returns the number of bytes it used, so the loop advances by n and calls again.
    const ssize_t n = nghttp2_hd_inflate_hd2(inflater, &nv, &flags, in, left, 1);
    if (n < 0) {
      ADD_FAILURE() << "libnghttp2 rejects the block";
      break;
    }
    in += n;
    left -= static_cast<std::size_t>(n);
    if (flags & NGHTTP2_HD_INFLATE_EMIT) {
      // The name and value belong to the inflater and may change with the next call, so they are
      // copied at once.
      out.emplace_back(std::string(reinterpret_cast<const char*>(nv.name), nv.namelen),
                       std::string(reinterpret_cast<const char*>(nv.value), nv.valuelen));
    }
    if (flags & NGHTTP2_HD_INFLATE_FINAL) break;
    // Without this exit, a call that neither emits a field nor has input left would repeat
    // forever.
    if (!(flags & NGHTTP2_HD_INFLATE_EMIT) && left == 0) break;
  }
  // Reached from each exit of the loop, including a rejected block. The fields read until then are
  // still returned.
  nghttp2_hd_inflate_del(inflater);
  return out;
}

// A block as libnghttp2's deflater writes it: names and values exactly as given.
std::vector<std::uint8_t> Deflate(const Fields& fields) {
  nghttp2_hd_deflater* deflater = nullptr;
  EXPECT_EQ(nghttp2_hd_deflate_new(&deflater, 4096), 0);
  // A new deflater for each block means an empty dynamic table, so the block can be decoded on its
  // own by a new decoder.
  std::vector<std::uint8_t> block = nghttp2_reference::Deflate(deflater, fields);
  nghttp2_hd_deflate_del(deflater);
  return block;
}

// Field hygiene of received lists (RFC 9113 section 8.2.1, names held to tokens): each row is
// malformed, a stream error PROTOCOL_ERROR after the whole block was decoded, or parsed, with
// the HTTP/1 text that filters see through header conversion and the block that goes out.
TEST(FieldHygiene, Http2RowsAreRefusedOrGoOutAsParsed) {
  struct Row {
    const char* what;
    Fields fields;     // after :method GET, :scheme https, :path /, :authority h
    const char* text;  // the head as HTTP/1 text; null: malformed
  };
  // Refused rows come first, then rows at the edge of what is allowed: each token punctuation
  // mark, bytes above 0x7E in a value, blanks inside a value, and an empty value. The NUL row
  // gives its length, 3, because a plain literal would end at the NUL.
  const Row rows[] = {
      {"name with a trailing blank", {{"content-length ", "5"}}, nullptr},
      {"name with a blank inside", {{"x y", "1"}}, nullptr},
      {"empty name", {{"", "1"}}, nullptr},
      {"upper-case name", {{"Accept", "x"}}, nullptr},
      {"name with a separator", {{"x(y)", "1"}}, nullptr},
      {"name with VT", {{"x\x0b", "1"}}, nullptr},
      {"name with a byte above 0x7E", {{"x\x80", "1"}}, nullptr},
      {"name with a colon inside", {{"x:y", "1"}}, nullptr},
      {"pseudo-header name of a colon alone", {{":", "1"}}, nullptr},
      {"pseudo-header name with a second colon", {{"::path", "/"}}, nullptr},
      {"pseudo-header after a regular field", {{"a", "x"}, {":protocol", "websocket"}}, nullptr},
      {"name with LF", {{"a\nb", "x"}}, nullptr},
      {"value with a leading blank", {{"x", " 1"}}, nullptr},
      {"value with a trailing tab", {{"x", "1\t"}}, nullptr},
      {"value of a blank alone", {{"x", " "}}, nullptr},
      {"value with CR LF", {{"x", "1\r\ny: 2"}}, nullptr},
      {"value with NUL", {{"x", std::string("a\0b", 3)}}, nullptr},
      {"every punctuation a token allows", {{"!#$%&'*+-.^_`|~09az", "1"}},
       "GET / HTTP/2.0\r\nhost: h\r\n!#$%&'*+-.^_`|~09az: 1\r\n\r\n"},
      {"obs-text in a value", {{"x", "caf\xc3\xa9 \xff"}}, "GET / HTTP/2.0\r\nhost: h\r\nx: caf\xc3\xa9 \xff\r\n\r\n"},
      {"blanks inside a value", {{"x", "a b\tc"}}, "GET / HTTP/2.0\r\nhost: h\r\nx: a b\tc\r\n\r\n"},
      {"empty value", {{"x", ""}}, "GET / HTTP/2.0\r\nhost: h\r\nx: \r\n\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Fields fields = {{":method", "GET"}, {":scheme", "https"}, {":path", "/"}, {":authority", "h"}};
    fields.insert(fields.end(), row.fields.begin(), row.fields.end());
    const std::vector<std::uint8_t> block = Deflate(fields);
    // An allocation of exactly the block's size, so that under ASan a decoder that reads even one
    // byte past the end is reported.
    const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[block.size()]);
    std::copy(block.begin(), block.end(), exact.get());
    auto decoder = hpack::Decoder::Create(4096);
    const std::shared_ptr<hpack::IHeader> list = decoder->Decode(hpack::Bytes(exact.get(), block.size()));
    ASSERT_EQ(List(*list), fields);  // the decoder takes names and values as they come
    if (!row.text) {
      try {
        // The stream id is arbitrary; it only has to come back in the error. An exception of
        // another type is not caught here and fails the test.
        hp::CheckReceivedFields(*list, 7);
        ADD_FAILURE() << "accepted";
      } catch (const traffic_processing::protocollers::http::StreamError& e) {
        EXPECT_EQ(e.GetStreamId(), 7u);
        EXPECT_EQ(e.GetErrorCode(), hp::kProtocolError);
      }
      continue;
    }
    ASSERT_NO_THROW(hp::CheckReceivedFields(*list, 7));
    auto head = hp::CreateHttp2RequestHeader(list);
    EXPECT_EQ(Serialized(*head), row.text);
    // The block is written from a clone, which must still be an HTTP/2 header and not just a head
    // with the same text.
    auto h2 = std::dynamic_pointer_cast<hp::IHttp2Header>(head->Clone());
    ASSERT_TRUE(h2);
    auto encoder = hpack::Encoder::Create(4096, hpack::Encoder::kModeIndexing);
    Buffer out;
    h2->Encode(*encoder, out);
    // The full list comes back with ":scheme" and ":authority" intact: the conversion to host
    // happens only in the HTTP/1 text.
    EXPECT_EQ(Inflate(out), fields);
  }
}

// HTTP/2 forbids connection-specific fields, but code that edits a head as if it were HTTP/1 may
// set them. None of the five reaches the block, while "te: trailers", the one permitted value of
// te, does.
TEST(Http2Header, EditedListEncodesWithoutConnectionSpecificFields) {
  auto head = hp::CreateHttp2RequestHeader(
      Decoded({{":method", "GET"}, {":path", "/"}, {":authority", "h"}, {"te", "trailers"}, {"a", "1"}}));
  head->SetField("Connection", "close");
  head->SetField("Keep-Alive", "5");
  head->SetField("Transfer-Encoding", "chunked");
  head->SetField("Upgrade", "h2c");
  head->SetField("Proxy-Connection", "x");
  head->SetField("a", "2");
  head->SetField("b", "3");
  auto h2 = std::dynamic_pointer_cast<hp::IHttp2Header>(head->Clone());
  ASSERT_TRUE(h2);
  // Static table only, so that each block reads on its own.
  auto encoder = hpack::Encoder::Create(4096, 0);
  Buffer block;
  h2->Encode(*encoder, block);
  EXPECT_EQ(Inflate(block),
            (Fields{{":method", "GET"}, {":path", "/"}, {":authority", "h"}, {"te", "trailers"}, {"a", "2"}, {"b", "3"}}));

  h2->SetField("te", "gzip");
  Buffer again;
  h2->Encode(*encoder, again);
  // Of the six fields above, te is now left out because its value is no longer "trailers", which
  // leaves five.
  EXPECT_EQ(Inflate(again).size(), 5u);
}

}  // namespace
