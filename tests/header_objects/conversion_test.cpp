// Heads made from header objects: HTTP/2 lists for HTTP/2 streams, HTTP/1 heads parsed again,
// and the web-socket URL.
#include <gtest/gtest.h>

#include "component/traffic_processing/protocollers/http/http_parser/http1/header_converter.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"
#include "component/traffic_processing/protocollers/http/message_header.h"
#include "component/traffic_processing/protocollers/http/web_socket_url.h"
#include "header_objects_util.h"
#include "testhost/tracer.h"
#include "testhost/url_formatter_service.h"
#include "testhost/url_technical2_service.h"

namespace {

using namespace header_test;
namespace http = traffic_processing::protocollers::http;
using uvo::types::string_t;

// The two Request overloads differ in where the head comes from: one parses HTTP/1 text, the other
// wraps a head that the test already holds and shares with the object. In both, adopt takes over
// the pointer that Create returns.
class ConversionTest : public ::testing::Test {
 protected:
  uvo::ref_ptr<http::IRequestMessageHeader> Request(std::string_view text) {
    return uvo::ref_ptr<http::IRequestMessageHeader>::adopt(
        http::RequestMessageHeader::Create(uvo::ref_ptr<uvo::ITracer>(tracer_.get()), ParseRequest(text)));
  }
  uvo::ref_ptr<http::IRequestMessageHeader> Request(std::shared_ptr<hp::IRequestHeader> head) {
    return uvo::ref_ptr<http::IRequestMessageHeader>::adopt(
        http::RequestMessageHeader::Create(uvo::ref_ptr<uvo::ITracer>(tracer_.get()), std::move(head)));
  }

  // Shared by the header objects and URLs of a test; each is handed its own counted pointer to it.
  uvo::ref_ptr<testhost::Tracer> tracer_ = testhost::make<testhost::TracerImpl>();
};

// Pseudo-fields come first, in the order path, authority, method, scheme, followed by the ordinary
// fields with lower-case names. The authority is taken from Host, which also stays in the list;
// without Host there is none. The scheme depends only on the secure flag, as the HTTP/1 request
// line names none.
TEST_F(ConversionTest, RequestsToHttp2) {
  struct Case {
    const char* head;
    bool secure;
    Fields fields;
  };
  const Case cases[] = {
      {"GET /x HTTP/1.1\r\nHost: h\r\nAccept: a\r\n\r\n",
       false,
       {{":path", "/x"}, {":authority", "h"}, {":method", "GET"}, {":scheme", "http"}, {"host", "h"}, {"accept", "a"}}},
      {"GET /x HTTP/1.1\r\nConnection: close\r\n\r\n",
       true,
       {{":path", "/x"}, {":method", "GET"}, {":scheme", "https"}, {"connection", "close"}}},
      // RFC 9113 section 8.5: neither ":scheme" nor ":path".
      {"CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n",
       true,
       {{":authority", "h:443"}, {":method", "CONNECT"}, {"host", "h:443"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    // The header object is a temporary that is released at the end of this statement, so the
    // converted head must not depend on it.
    auto converted = hp::ConvertToHttp2RequestHeader(Request(c.head).get(), c.secure);
    EXPECT_EQ(List(*converted->GetFields()), c.fields);
  }
}

// HTTP/2 forbids connection-specific fields. Conversion alone keeps them in the list, as the close
// case above shows, and Encode is the step that leaves them out. The field te survives because
// HTTP/2 allows it with the value trailers.
TEST_F(ConversionTest, ConvertedConnectionFieldsAreNeverEncoded) {
  auto converted = hp::ConvertToHttp2RequestHeader(
      Request("GET / HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nTE: trailers\r\n"
              "Keep-Alive: 1\r\nTransfer-Encoding: chunked\r\nProxy-Connection: x\r\nA: 1\r\n\r\n")
          .get(),
      true);
  // Encoder and decoder start with the same table size of 4096, so that indexed entries mean the
  // same on both sides.
  auto encoder = hpack::Encoder::Create(4096, hpack::Encoder::kModeIndexing);
  traffic_processing::helpers::Buffer block;
  converted->Encode(*encoder, block);
  auto decoder = hpack::Decoder::Create(4096);
  // Decoding the block shows what a peer would receive, which GetFields on the converted head
  // would not.
  EXPECT_EQ(List(*decoder->Decode(hpack::Bytes(block.data(), block.size()))),
            (Fields{{":path", "/"}, {":authority", "h"}, {":method", "GET"}, {":scheme", "https"}, {"host", "h"},
                    {"te", "trailers"}, {"a", "1"}}));
}

// HTTP/2 carries values by length, so a line break inside one can arrive in a decoded head.
// Written as HTTP/1 text, this value would read as a second field y with the value 1, so the
// conversion throws.
TEST_F(ConversionTest, FramingBytesFromAForeignObjectAreRefused) {
  auto head = hp::CreateHttp2RequestHeader(Decoded({{":method", "GET"}, {":path", "/"}, {"a", "x\r\ny: 1"}}));
  EXPECT_THROW(hp::ConvertToHttp2RequestHeader(Request(head).get(), true), uvo::ResultCodeException);
}

// A CONNECT with :protocol, the form that opens web sockets over HTTP/2, must carry scheme and
// path, unlike the plain CONNECT above, which drops both.
TEST_F(ConversionTest, ExtendedConnectKeepsProtocolSchemeAndPath) {
  auto head = hp::CreateHttp2RequestHeader(Decoded(
      {{":method", "CONNECT"}, {":protocol", "websocket"}, {":scheme", "https"}, {":path", "/chat"}, {":authority", "h"}}));
  auto converted = hp::ConvertToHttp2RequestHeader(Request(head).get(), true);
  EXPECT_EQ(List(*converted->GetFields()), (Fields{{":path", "/chat"},
                                                   {":authority", "h"},
                                                   {":method", "CONNECT"},
                                                   {":scheme", "https"},
                                                   {":protocol", "websocket"}}));
  // The start line shows the path as its target, whereas a plain CONNECT names a host and port.
  EXPECT_EQ(converted->GetStartLine(), "CONNECT /chat HTTP/2.0");
}

// HTTP/2 has no reason phrase, so "No Content" is lost and only the number remains, both in the
// list and in the start line.
TEST_F(ConversionTest, ResponseToHttp2StartsWithStatus) {
  auto response = uvo::ref_ptr<http::IResponseMessageHeader>::adopt(http::ResponseMessageHeader::Create(
      uvo::ref_ptr<uvo::ITracer>(tracer_.get()), ParseResponse("HTTP/1.1 204 No Content\r\nA: 1\r\n\r\n")));
  auto converted = hp::ConvertToHttp2ResponseHeader(response.get());
  EXPECT_EQ(List(*converted->GetFields()), (Fields{{":status", "204"}, {"a", "1"}}));
  EXPECT_EQ(converted->GetStartLine(), "HTTP/2.0 204");
}

// The object edits the head it was given rather than a private copy, so the change is visible
// through head as well. The new path is longer than the old one, so a start line built earlier
// cannot simply be overwritten in place.
TEST_F(ConversionTest, PathEditThroughHeaderObjectReachesTheHttp2StartLine) {
  auto head = hp::CreateHttp2RequestHeader(Decoded({{":method", "GET"}, {":path", "/a"}, {":authority", "h"}}));
  auto header = Request(head);
  ASSERT_EQ(header->SetField(":path", "/a-much-longer-path-than-before"), uvo::sOk);
  http::RequestLine line;
  ASSERT_EQ(header->GetRequestLine(line), uvo::sOk);
  EXPECT_EQ(line.target.view(), "/a-much-longer-path-than-before");
  EXPECT_EQ(head->GetTarget(), "/a-much-longer-path-than-before");
  http::ByteVector raw;
  ASSERT_EQ(header->GetRawHeader(raw), uvo::sOk);
  // The raw form is laid out like HTTP/1 text: pseudo-fields do not appear as such, and the
  // authority becomes the host line.
  EXPECT_EQ(std::string(raw.begin(), raw.end()), "GET /a-much-longer-path-than-before HTTP/2.0\r\nhost: h\r\n\r\n");
}

TEST_F(ConversionTest, EditedHeaderObjectParsesIntoTheSameHead) {
  auto header = Request("GET /p HTTP/1.1\r\nHost: h\r\nB: 2\r\n\r\n");
  ASSERT_EQ(header->SetField("A", "1"), uvo::sOk);
  // The order of the members is target, method, version, which differs from the order on the wire.
  // All three are strings, so the compiler would not notice a swap.
  ASSERT_EQ(header->SetRequestLine({string_t("/q", 2), string_t("PUT", 3), string_t("HTTP/1.0", 8)}), uvo::sOk);
  // The head is parsed again from the object's raw text, so this also checks that the edited text
  // is well formed.
  auto head = hp::ConvertToRequestHeader(*header);
  EXPECT_EQ(head->GetMethod(), "PUT");
  EXPECT_EQ(head->GetTarget(), "/q");
  EXPECT_EQ(head->GetVersion(), "HTTP/1.0");
  std::vector<std::pair<std::string, std::string>> fields;
  for (std::size_t i = 0; i < head->GetFieldCount(); ++i) {
    std::string_view n;
    std::string_view v;
    head->GetFieldByIndex(i, n, v);
    // The name and value are views, so they are copied into strings before the loop moves on.
    fields.emplace_back(n, v);
  }
  // Names keep their spelling, and a field that is new goes after the existing ones: A follows B.
  EXPECT_EQ(fields, (Fields{{"Host", "h"}, {"B", "2"}, {"A", "1"}}));
}

// A filter's own object that gives no complete head.
class BrokenHeader : public uvo::object::Ifaces<http::IRequestMessageHeader> {
 public:
  // The code that GetRawHeader answers with. Tests change it to tell an object that fails outright
  // from one that claims success with bad data.
  uvo::result_t result = uvo::sOk;
  // The bytes are filled in whatever the result is. The text lacks the empty line that ends a
  // head, so a parser finds it incomplete.
  uvo::result_t GetRawHeader(http::ByteVector& out) noexcept override {
    const char text[] = "GET / HTTP/1.1\r\nA: 1\r\n";
    out.clear();
    // The size is one less than the array's, so the terminating zero does not become part of the
    // head.
    out.append_copy(text, text + sizeof text - 1);
    return result;
  }
  // The remaining methods refuse, so a conversion has nothing but the raw text to work from.
  uvo::result_t GetFieldValues(const char*, http::StringList&) noexcept override { return uvo::eNotImplemented; }
  uvo::result_t SetFieldValues(const char*, const http::StringList&) noexcept override { return uvo::eNotImplemented; }
  uvo::result_t GetField(const char*, string_t&) noexcept override { return uvo::eNotImplemented; }
  uvo::result_t SetField(const char*, const char*) noexcept override { return uvo::eNotImplemented; }
  uvo::result_t RemoveField(const char*) noexcept override { return uvo::eNotImplemented; }
  uvo::result_t GetFieldCount(std::uint32_t&) noexcept override { return uvo::eNotImplemented; }
  uvo::result_t GetFieldByIndex(std::uint32_t, string_t&, string_t&) noexcept override { return uvo::eNotImplemented; }
  uvo::result_t GetRequestLine(http::RequestLine&) noexcept override { return uvo::eNotImplemented; }
  uvo::result_t SetRequestLine(const http::RequestLine&) noexcept override { return uvo::eNotImplemented; }
  uvo::result_t CloneRequestHeader(http::IRequestMessageHeader**) noexcept override { return uvo::eNotImplemented; }
};

// The two failures give different exceptions: success with an incomplete head is
// CheckFailedException, while an error code from the object is CheckResultFailedException.
TEST_F(ConversionTest, ForeignObjectFailuresAreThrown) {
  auto broken = testhost::make<BrokenHeader>();
  EXPECT_THROW(hp::ConvertToRequestHeader(*broken), uvo::CheckFailedException);
  // From here on the object itself reports failure, so the code must be looked at before the bytes
  // it also delivers.
  broken->result = uvo::eNotImplemented;
  EXPECT_THROW(hp::ConvertToRequestHeader(*broken), uvo::CheckResultFailedException);
  EXPECT_THROW(hp::ConvertToHttp2RequestHeader(broken.get(), true), uvo::CheckResultFailedException);
}

// The results fit replacing a leading lower-case "http" with "ws" and keeping what follows, so
// https becomes wss without a case of its own, and the bare text "http" becomes "ws". Upper-case
// HTTP, other schemes and a text with no scheme come back unchanged.
TEST_F(ConversionTest, WebSocketUrls) {
  auto formatter = testhost::make<testhost::UrlFormatterServiceImpl>();
  auto technical2 = testhost::make<testhost::UrlTechnical2ServiceImpl>();
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/chat?x=1", "wss://h/chat?x=1"},
      {"http://h:80/", "ws://h:80/"},
      {"http", "ws"},
      {"HTTP://h/", "HTTP://h/"},
      {"ftp://h/", "ftp://h/"},
      {":x", ":x"},
  };
  for (const auto& [from, to] : cases) {
    SCOPED_TRACE(from);
    // The native text is wrapped twice, first as an internal URL and then as the public one,
    // because CreateWebSocketUrl takes the latter.
    auto internal = traffic_processing::protocollers::InternalUrl::Create(
        uvo::ref_ptr<uvo::ITracer>(tracer_.get()), string_t(from, std::char_traits<char>::length(from)),
        formatter.get(), technical2.get());
    auto url = traffic_processing::protocollers::Url::Create(uvo::ref_ptr<uvo::ITracer>(tracer_.get()), internal);
    auto ws = http::CreateWebSocketUrl(tracer_.get(), *url, formatter.get(), technical2.get());
    // Comparing the native text shows that host, port, path and query pass through unchanged.
    EXPECT_EQ(ws->GetNative().view(), to);
  }
}

}  // namespace
