// The request start: trust flags and the loopback rule, the request's form (proxy reason and
// remote name), the printer rule, the dictionary fields, the reason of a trusted request off
// decrypted TLS, and what the exchange holds afterwards.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "component/traffic_processing/product_features/common/analyzer_helpers.h"
#include "tests/message_sessions/fixture.h"

namespace message_sessions_test {
namespace {

// The fields down to service_flags set up the connection and the trusted-URL service; the rest is
// what the exchange and the connection must show after the start. A null remote_name means that no
// name, or an empty one, is expected.
struct StartRow {
  const char* name;
  const char* head;
  const char* remote;
  bool decrypted_tls = false;
  std::uint32_t service_flags = 0;  // what the trusted-URL service says of the native URL
  // Expected:
  std::uint32_t flags = 0;
  bool proxy_reason = false;
  bool trusted_reason = false;
  const char* remote_name = nullptr;  // the name of kind 2, or none
  bool pass_through = false;
};

const StartRow kStartRows[] = {
    {"loopback 127.0.0.1:8080 in origin form", "GET /x HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", "127.0.0.1:8080",
     false, 0, 1, false, false, "127.0.0.1"},
    {"loopback 127.5.6.7:80", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", "127.5.6.7:80", false, 0, 1, false, false,
     "localhost"},
    {"loopback in absolute form is proxy form", "GET http://127.0.0.1:8080/x HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n",
     "127.0.0.1:8080", false, 0, 0, true, false, nullptr},
    {"::1 port 80", "GET / HTTP/1.1\r\nHost: [::1]\r\n\r\n", "[::1]:80", false, 0, 1, false, false, "[::1]"},
    {"::1 port 81", "GET / HTTP/1.1\r\nHost: [::1]:81\r\n\r\n", "[::1]:81", false, 0, 0, false, false, "[::1]"},
    {"127.0.0.1 port 443", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "127.0.0.1:443", false, 0, 0, false, false,
     "127.0.0.1"},
    {"the service's flags are kept", "GET /a HTTP/1.1\r\nHost: trusted.example\r\n\r\n", "93.184.216.34:80", false,
     0x11, 0x11, false, false, "trusted.example"},
    {"CONNECT is proxy form and still names the remote", "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n",
     "93.184.216.34:443", false, 0, 0, true, false, "example.com"},
    {"connect in lower case", "connect example.com:443 HTTP/1.1\r\n\r\n", "93.184.216.34:443", false, 0, 0, true, false,
     "example.com"},
    {"the remote name from the Host field", "GET /p HTTP/1.1\r\nHost: www.example.com\r\n\r\n", "93.184.216.34:80",
     false, 0, 0, false, false, "www.example.com"},
    {"trusted with bit 1 off decrypted TLS marks TrustedRequest", "GET /t HTTP/1.1\r\nHost: bank.example\r\n\r\n",
     "93.184.216.34:80", false, 0x3, 0x3, false, true, "bank.example"},
    {"trusted with bit 1 on decrypted TLS does not", "GET /t HTTP/1.1\r\nHost: bank.example\r\n\r\n",
     "93.184.216.34:443", true, 0x3, 0x3, false, false, "bank.example"},
    {"the printer command", "GET /canon/ij/command?x HTTP/1.1\r\nHost: p\r\nX-CHMP-Version: 1\r\n\r\n",
     "10.0.0.5:80", false, 0, 0, false, false, "p", true},
    {"the printer path without its field", "GET /canon/ij/command?x HTTP/1.1\r\nHost: p\r\n\r\n", "10.0.0.5:80", false,
     0, 0, false, false, "p", false},
    {"the printer path in other letter case", "GET /Canon/ij/command?x HTTP/1.1\r\nHost: p\r\nX-CHMP-Version: 1\r\n\r\n",
     "10.0.0.5:80", false, 0, 0, false, false, "p", false},
    {"the printer path must begin the target", "GET /x/canon/ij/command HTTP/1.1\r\nHost: p\r\nX-CHMP-Version: 1\r\n\r\n",
     "10.0.0.5:80", false, 0, 0, false, false, "p", false},
};

// The class adds nothing to the fixture; it only ties the row type to the parameterized test.
class RequestStartTable : public ::testing::TestWithParam<StartRow> {};

TEST_P(RequestStartTable, FlagsReasonsNameAndPassThrough) {
  const StartRow& row = GetParam();
  Exchange x;
  // The endpoint and the TLS status are set first, because the URL made below and the session's
  // own start both read the connection.
  x.connection->SetRemoteEndpoint(*testhost::EndpointFromText(row.remote));
  if (row.decrypted_tls) x.connection->SetTlsStatus(static_cast<std::int32_t>(tm::kTlsDecoded));
  {
    // The service is scripted by the text of the native URL. The test therefore makes the URL from
    // the same head and connection as the start will, and uses its text as the key. With another
    // endpoint or TLS status the key might not match, and the flags would not be found. The block
    // drops this head and URL before the real start.
    auto head = x.RequestHead(row.head);
    const auto url = pl::CreateRequestUrl(x.tracer.get(), x.url_formatter.get(), x.url_technical2.get(),
                                          x.connection.get(), *head);
    x.trusted_urls->SetFlags(std::string(url->GetNative().view()), row.service_flags);
  }
  // The false says that the request has not ended with its head, so the session stays open and is
  // returned.
  ASSERT_NE(x.StartRequest(row.head, false), nullptr);
  EXPECT_EQ(x.exchange.flags, row.flags);
  EXPECT_EQ(x.connection->HasReason(tm::kReasonProxyConnection), row.proxy_reason);
  // The reason needs both the service's flag bit and a connection that is not decrypted TLS: 0x3
  // on port 80 sets it, and 0x3 with the decoded status does not, though the flags stay 0x3 in
  // both.
  EXPECT_EQ(x.connection->HasReason(tm::kReasonTrustedRequest), row.trusted_reason);
  const uvo::types::string_t* name = x.connection->GetRemoteNameOfKind(tm::kRemoteNameRequestHost);
  if (row.remote_name) {
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->view(), row.remote_name);
  } else {
    // The connection may answer either a null pointer or an empty string when no name was set;
    // both count as none.
    EXPECT_TRUE(!name || name->empty());
  }
  EXPECT_EQ(x.exchange.pass_through != 0, row.pass_through);
  // The count is exact, so a second start trace for the same URL would fail the row.
  EXPECT_EQ(x.Count(std::string("Request start for ") + std::string(x.exchange.request_url->GetNative().view())), 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, RequestStartTable, ::testing::ValuesIn(kStartRows),
                         [](const auto& info) {
                           std::string name;
                           // Test names may hold only letters, digits and underscores, so every
                           // other character becomes an underscore: "::1 port 80" turns into
                           // "__1_port_80". Two rows whose names differ only in punctuation would
                           // collide and be rejected as duplicates.
                           for (const char* p = info.param.name; *p; ++p) name += std::isalnum(*p) ? *p : '_';
                           return name;
                         });

// HTTP/2 heads come through their own entry, which makes the URL object: ":scheme" http on a
// decrypted TLS connection is proxy form, and a request of version HTTP/2.0 never names the
// remote.
TEST(RequestStart, Http2SchemeHttpOffDecryptedTlsIsProxyForm) {
  // The upper-case HTTP shows that the scheme is compared without regard to letter case. The https
  // round is the control: same connection, but not proxy form.
  for (const char* scheme : {"http", "HTTP", "https"}) {
    SCOPED_TRACE(scheme);
    Exchange x;
    x.connection->SetTlsStatus(static_cast<std::int32_t>(tm::kTlsDecoded));
    // A loopback address on port 80 would earn flag 1 by itself, so a 0 below can only come from
    // the proxy form.
    x.connection->SetRemoteEndpoint(*testhost::EndpointFromText("127.0.0.1:80"));
    auto head = Exchange::Http2RequestHead(
        {{":method", "GET"}, {":scheme", scheme}, {":path", "/h2"}, {":authority", "example.com"}});
    ASSERT_NE(x.StartHttp2Request(head, false), nullptr);
    const bool proxy = std::string_view(scheme) != "https";
    EXPECT_EQ(x.connection->HasReason(tm::kReasonProxyConnection), proxy);
    // Loopback and port 80, but trusted only when not proxy form.
    EXPECT_EQ(x.exchange.flags, proxy ? 0u : 1u);
    const uvo::types::string_t* name = x.connection->GetRemoteNameOfKind(tm::kRemoteNameRequestHost);
    // No name is expected even in the https round, where the authority example.com is known.
    EXPECT_TRUE(!name || name->empty());
    ASSERT_TRUE(x.exchange.request_url);
    // The scheme changes from round to round, so only the host and path are looked for.
    EXPECT_NE(x.exchange.request_url->GetNative().view().find("example.com/h2"), std::string_view::npos);
  }
}

TEST(RequestStart, TheExchangeDescribesTheRequest) {
  Exchange x;
  ASSERT_NE(x.StartRequest("POST /form HTTP/1.1\r\nHost: example.com\r\nContent-Length: 3\r\n\r\n", false), nullptr);
  // A fatal check, because the lines below dereference the head; the same holds for the three
  // views checked next.
  ASSERT_TRUE(x.exchange.request_head);
  EXPECT_EQ(x.exchange.request_head->GetTarget(), "/form");
  ASSERT_TRUE(x.exchange.guarded_request_header && x.exchange.request_header_with_access && x.exchange.filter_url);
  uvo::types::string_t native;
  EXPECT_EQ(x.exchange.filter_url->GetNative(&native), uvo::sOk);
  EXPECT_EQ(native.view(), "http://example.com/form");
  // The read-only view refuses every change, the checked one allows a field.
  EXPECT_TRUE(uvo::failed(x.exchange.guarded_request_header->SetField("X-A", "1")));
  // The change is allowed because nothing of this request has gone out yet: its head is in, its
  // body is still to come.
  EXPECT_EQ(x.exchange.request_header_with_access->SetField("X-A", "1"), uvo::sOk);
  // The field shows up in the exchange's own head, so the checked view writes through to it and
  // does not work on a copy.
  EXPECT_EQ(x.exchange.request_head->GetField("X-A"), "1");
}

TEST(RequestStart, BothDictionaryFieldsGoWithOneRecord) {
  Exchange x;
  // Dictionary-ID comes first in this request and another field stands between the two. The trace
  // and the record still name Available-Dictionary first, so the order of the text is fixed and
  // does not follow the request.
  ASSERT_NE(x.StartRequest("GET /d HTTP/1.1\r\nHost: example.com\r\nDictionary-ID: \"x\"\r\nReferer: "
                           "http://ref.example/\r\nAvailable-Dictionary: :abc=:\r\n\r\n",
                           false),
            nullptr);
  EXPECT_FALSE(x.exchange.request_head->HasField("Available-Dictionary"));
  EXPECT_FALSE(x.exchange.request_head->HasField("Dictionary-ID"));
  // Comparing the whole list also proves that the two removals share a single warning.
  EXPECT_EQ(x.Traces(uvo::kTraceWarning),
            std::vector<std::string>{"Erased unsupported fields: Available-Dictionary, Dictionary-ID"});
  const auto records = x.error_statistics->records();
  // This must be fatal, since the next line takes the first record by index.
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0].record;
  EXPECT_EQ(r.direction, 0);
  EXPECT_EQ(r.code, 0xA5730000u);
  // The path and the line are part of the recorded data and are compared as literals. Moving code
  // in the session must not change what it reports here.
  EXPECT_STREQ(r.source_file, "component/traffic_processing/protocollers/http/pipeline/source/common/request_data_session");
  EXPECT_EQ(r.line, 305);
  EXPECT_EQ(r.returned, 0);
  EXPECT_TRUE(r.method.empty());
  EXPECT_EQ(r.text.view(), "Available-Dictionary, Dictionary-ID");
  // The request has a Referer and no Origin, so the Referer value is what the record carries.
  EXPECT_EQ(r.referer_or_origin.view(), "http://ref.example/");
  EXPECT_EQ(r.reserved, 0u);
  EXPECT_EQ(records[0].one, 1u);
  EXPECT_EQ(records[0].connection, x.connection.get());
}

TEST(RequestStart, OneDictionaryFieldOrNone) {
  {
    // Each case gets its own exchange, so the counts of records and warnings start from zero.
    Exchange x;
    ASSERT_NE(x.StartRequest("GET / HTTP/1.1\r\nHost: a\r\nDictionary-ID: 1\r\n\r\n", false), nullptr);
    ASSERT_EQ(x.error_statistics->records().size(), 1u);
    // With a single field the text is its bare name, without a comma.
    EXPECT_EQ(x.error_statistics->records()[0].record.text.view(), "Dictionary-ID");
  }
  {
    Exchange x;
    ASSERT_NE(x.StartRequest("GET / HTTP/1.1\r\nHost: a\r\n\r\n", false), nullptr);
    // A request without either field leaves neither a record nor a warning behind.
    EXPECT_TRUE(x.error_statistics->records().empty());
    EXPECT_TRUE(x.Traces(uvo::kTraceWarning).empty());
  }
}

TEST(RequestStart, AcceptEncodingIsNarrowedByTheSettingsMode) {
  Exchange x;
  // The mode is read while the request starts, so it has to be set before that.
  x.settings.accept_encoding_mode = 1;
  ASSERT_NE(x.StartRequest("GET / HTTP/1.1\r\nHost: a\r\nAccept-Encoding: sdch, gzip\r\n\r\n", false), nullptr);
  // sdch is dropped and gzip stays, with no comma or space left over from the list.
  EXPECT_EQ(x.exchange.request_head->GetField("Accept-Encoding"), "gzip");
  // The request has no dictionary fields, so the single record comes from the narrowing, and its
  // code differs from theirs.
  ASSERT_EQ(x.error_statistics->records().size(), 1u);
  EXPECT_EQ(x.error_statistics->records()[0].record.code, 0xA5720001u);
}

// Failing connection queries fail the start with their files and lines.
TEST(RequestStart, FailingConnectionQueriesThrowWithTheirLines) {
  // Both cases fail the same connection query. The service's flags decide which caller meets the
  // failure first: with 0x2 the check of a trusted request asks it, with 0 the start gets as far
  // as the request's form. The expected file and line tell the two apart.
  struct Case {
    const char* name;
    testhost::ConnectionOp op;
    std::uint32_t service_flags;
    const char* file;
    std::int32_t line;
  };
  const Case cases[] = {
      {"decrypted-TLS query of a trusted request", testhost::ConnectionOp::IsTls, 0x2,
       "component/traffic_processing/traffic_monitor/private_include/detail/traffic_monitor/connection_info_ex", 140},
      {"decrypted-TLS query of the request form", testhost::ConnectionOp::IsTls, 0,
       "traffic_processing/traffic_monitor/connection_info_wrapper", 38},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange x;
    const char* head = "GET /q HTTP/1.1\r\nHost: a\r\n\r\n";
    // The key is the native URL of the head above: host a and path /q over plain http.
    x.trusted_urls->SetFlags("http://a/q", c.service_flags);
    x.connection->SetResult(c.op, uvo::eAccessDenied);
    try {
      // The URL is made before the failure is scripted to bite: BuildRequestUrl asks IsTls too.
      HostLock lock(*x.connection);
      auto parsed = x.RequestHead(head);
      x.connection->SetResult(c.op, uvo::sOk);
      auto url = pl::CreateRequestUrl(x.tracer.get(), x.url_formatter.get(), x.url_technical2.get(),
                                      x.connection.get(), *parsed);
      // From here on the query fails, so the only calls that can meet the failure are those made
      // while the session is created.
      x.connection->SetResult(c.op, uvo::eAccessDenied);
      // The head and the URL are moved into the call and must not be used afterwards.
      x.request = pl::CreateRequestDataSession(x.tracer.get(), x.settings, x.RequestServices(), x.exchange,
                                               std::move(parsed), std::move(url), false, x.request_codings);
      // Reached only if the creation returned normally. Without it a start that ignores the
      // failure would pass unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const uvo::CheckResultFailedException& e) {
      EXPECT_STREQ(e.file(), c.file);
      EXPECT_EQ(e.line(), c.line);
      EXPECT_EQ(e.result(), uvo::eAccessDenied);
    }
  }
}

// The remote address text of the conversion-failure records: eNotImplemented counts as 0.0.0.0,
// another failure throws at the analyser helpers' line 70.
TEST(RequestStart, RemoteAddressTextOfTheTransformations) {
  // One exchange goes through four outcomes in turn: a query that is not implemented, one that
  // fails, an IPv6 address and an unknown family. Each step scripts the connection again, so their
  // order matters only for the result code, which has to return to sOk before the endpoints count.
  Exchange x;
  x.connection->SetResult(testhost::ConnectionOp::GetRemoteAddress, uvo::eNotImplemented);
  EXPECT_EQ(traffic_processing::product_features::GetRemoteAddressText(*x.connection).view(), "0.0.0.0");
  x.connection->SetResult(testhost::ConnectionOp::GetRemoteAddress, uvo::eAccessDenied);
  try {
    traffic_processing::product_features::GetRemoteAddressText(*x.connection);
    ADD_FAILURE() << "no exception";
  } catch (const uvo::CheckResultFailedException& e) {
    EXPECT_STREQ(e.file(),
                 "component/traffic_processing/product_features/common/private_include/detail/product_features/common/"
                 "analyzer_helpers");
    EXPECT_EQ(e.line(), 70);
  }
  x.connection->SetResult(testhost::ConnectionOp::GetRemoteAddress, uvo::sOk);
  x.connection->SetRemoteEndpoint(*testhost::EndpointFromText("[2001:db8::7]:443"));
  // The text is the address alone: the brackets and the port of [2001:db8::7]:443 are gone.
  EXPECT_EQ(traffic_processing::product_features::GetRemoteAddressText(*x.connection).view(), "2001:db8::7");
  traffic_processing::helpers::IpEndpoint none{};
  none.family = 9;
  x.connection->SetRemoteEndpoint(none);
  EXPECT_TRUE(traffic_processing::product_features::GetRemoteAddressText(*x.connection).empty());
}

}  // namespace
}  // namespace message_sessions_test
