// Request URLs: the table of heads and connections with the URLs they give, over an HTTP/1
// head and an HTTP/2 field list, then the failures of the target and of the connection, and the URL object made of it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "component/traffic_processing/helpers/url_tools.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/header_parser.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_fields.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/request_url.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/util/url/url_components.h"
#include "testhost/connection_info.h"
#include "testhost/tracer.h"
#include "testhost/url_formatter_service.h"
#include "testhost/url_technical2_service.h"

namespace {

namespace hp = traffic_processing::protocollers::http::http_parser;
namespace hpack = hp::hpack;
namespace pl = traffic_processing::protocollers::http::pipeline;
namespace tm = traffic_processing::traffic_monitor;
using Fields = std::vector<std::pair<std::string, std::string>>;

// The failure code scripted into the connection double. The tests compare it with the exception's
// result(), so it must come through the wrapper unchanged.
constexpr uvo::result_t kFail = static_cast<uvo::result_t>(0x80004005);

// One request, run over both protocols against the same expected URL. Fields are written in HTTP/1
// spelling, and Http2Head translates them. The target and method are literal text, so a row can
// hold targets such as "%2Fx" that are not well-formed.
struct Row {
  const char* name;
  const char* method;
  const char* target;
  Fields fields;  // pseudo-header fields included
  const char* endpoint;
  bool tls;
  const char* url;
  // The row's URL differs from what the unmended steps gave.
  bool mended;
};

// GoogleTest finds this by argument-dependent lookup, so a failing row is shown by its name
// instead of a dump of its bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// The text must be a complete head, closing blank line included; both callers append it.
std::shared_ptr<hp::IRequestHeader> Parse(const std::string& text) {
  auto parser = hp::Http1HeaderParser::CreateForRequest();
  std::string_view input = text;
  return hp::RequestHeader::Create(parser->Parse(input));
}

// A parsed HTTP/1 head. Pseudo-header fields cannot travel in HTTP/1 text, so they are set on
// the parsed head.
std::shared_ptr<hp::IRequestHeader> Http1Head(const Row& row) {
  // The OriginForm row becomes "GET /a?b HTTP/1.1", then "Host: srv", then the blank line. An
  // empty Host value still writes its line, which keeps "empty Host" distinct from "no Host".
  std::string text = std::string(row.method) + " " + row.target + " HTTP/1.1\r\n";
  for (const auto& [n, v] : row.fields) {
    if (n[0] != ':') text += n + ": " + v + "\r\n";
  }
  text += "\r\n";
  auto head = Parse(text);
  // A second pass is needed because SetField works on the parsed head, which does not exist until
  // the whole text has been built.
  for (const auto& [n, v] : row.fields) {
    if (n[0] == ':') head->SetField(n, v);
  }
  return head;
}

// The same request as an HTTP/2 field list: the target in ":path" (in ":authority" for a plain
// CONNECT), Host as ":authority".
std::shared_ptr<hp::IRequestHeader> Http2Head(const Row& row) {
  const std::string_view method = row.method;
  // HTTP/2 wants pseudo-header fields ahead of ordinary ones. The rows keep to that because Host
  // turns into ":authority" and their other fields already start with a colon. A row with an
  // ordinary field listed before Host would break the order.
  Fields list = {{":method", row.method}};
  for (const auto& [n, v] : row.fields) {
    if (n == ":scheme") list.emplace_back(n, v);
  }
  bool has_protocol = false;
  // ":protocol" marks an extended CONNECT, which carries a path like other requests. It has to be
  // known before the target is placed, so the fields are scanned once up front.
  for (const auto& [n, v] : row.fields) has_protocol = has_protocol || n == ":protocol";
  // The comparison is case-sensitive: the ConnectLowerCase row's "connect" with "/x" goes to
  // ":path", while "CONNECT" with "srv:443" goes to ":authority" and gets no ":path".
  if (method == "CONNECT" && !has_protocol) {
    list.emplace_back(":authority", row.target);
  } else {
    list.emplace_back(":path", row.target);
  }
  for (const auto& [n, v] : row.fields) {
    // Only the exact spelling "Host" is translated, so rows must write it that way. ":scheme" is
    // skipped here because the first loop has already added it; without the check it would appear
    // twice.
    if (n == "Host") list.emplace_back(":authority", v);
    else if (n != ":scheme") list.emplace_back(n, v);
  }
  hpack::Codings codings;
  // Holds plain pointers to the objects that codings owns, in the same order. Both go to the
  // header together, so the pointers travel with their owner.
  hpack::Fields fields;
  for (const auto& [n, v] : list) {
    auto f = hpack::LiteralField::Create(n, v, hpack::FieldKind::kWithoutIndexing);
    // The pointer has to be taken before the move below, which leaves nothing in f to take it
    // from.
    fields.push_back(f.get());
    codings.push_back(std::move(f));
  }
  return hp::CreateHttp2RequestHeader(hpack::Header::Create(std::move(codings), std::move(fields)));
}

uvo::ref_ptr<testhost::ConnectionInfo> Connection(const char* endpoint, bool tls) {
  auto c = testhost::make<testhost::ConnectionInfoImpl>();
  auto e = testhost::EndpointFromText(endpoint);
  // EXPECT rather than ASSERT, since ASSERT needs a function returning void. An endpoint that
  // cannot be read fails the test, yet the connection is still returned, with no endpoint set.
  EXPECT_TRUE(e.has_value()) << endpoint;
  if (e) c->SetRemoteEndpoint(*e);
  // A plain connection keeps the double's initial status, and the rows without TLS rely on that
  // for their "http" scheme.
  if (tls) c->SetTlsStatus(static_cast<std::int32_t>(tm::kTlsDecoded));
  return c;
}

std::string Build(tm::IConnectionInfoEx* c, const hp::IRequestHeader& head) {
  // Copied into a string at once, so the result does not depend on how long the object returned by
  // BuildRequestUrl lives.
  return std::string(pl::BuildRequestUrl(c, head).view());
}

const Row kRows[] = {
    {"OriginForm", "GET", "/a?b", {{"Host", "srv"}}, "192.0.2.1:80", false, "http://srv/a?b", false},
    {"OriginFormTls", "GET", "/a?b", {{"Host", "srv"}}, "192.0.2.1:443", true, "https://srv/a?b", false},
    {"AbsoluteFormIgnoresHost", "GET", "http://srv:81/x", {{"Host", "other"}}, "192.0.2.1:80", true,
     "http://srv:81/x", false},
    {"AbsoluteFormLosesUserInfo", "GET", "http://u:p@srv/x", {}, "192.0.2.1:80", false, "http://srv/x", false},
    {"Connect", "CONNECT", "srv:443", {}, "192.0.2.1:443", false, "https://srv:443", false},
    {"ExtendedConnect", "CONNECT", "/chat", {{":protocol", "websocket"}, {":scheme", "https"}, {"Host", "srv"}},
     "192.0.2.1:80", false, "https://srv/chat", false},
    {"NoHostV4DefaultPort", "GET", "/x", {}, "10.0.0.5:80", false, "http://10.0.0.5/x", false},
    {"NoHostV4OtherPort", "GET", "/x", {}, "10.0.0.5:8080", false, "http://10.0.0.5:8080/x", false},
    {"NoHostV6DefaultPortDropsZone", "GET", "/x", {}, "[fe80::1%2]:443", true, "https://[fe80::1]/x", false},
    {"NoHostV6OtherPortKeepsZone", "GET", "/x", {}, "[fe80::1%2]:8443", true, "https://[fe80::1%2]:8443/x",
     false},
    {"EmptyHostKeepsPort", "GET", "/x", {{"Host", ""}}, "10.0.0.5:80", false, "http://10.0.0.5:80/x", false},
    {"RelativeTarget", "GET", "x", {{"Host", "srv"}}, "192.0.2.1:80", false, "http://srv/x", false},
    {"Asterisk", "OPTIONS", "*", {{"Host", "srv"}}, "192.0.2.1:80", false, "http://srv/*", false},
    {"SchemeFieldWinsOverTls", "GET", "/", {{":scheme", "https"}, {"Host", "srv"}}, "192.0.2.1:80", false,
     "https://srv/", false},
    {"ConnectLowerCase", "connect", "/x", {{"Host", "srv"}}, "192.0.2.1:80", false, "https:///x", false},
    {"UrlMarkerKept", "GET", "URL:http://h/x", {}, "192.0.2.1:80", false, "URL:http://h/x", false},
    // Mended rows.
    {"EncodedSlashTargetGetsSlash", "GET", "%2Fx", {{"Host", "srv"}}, "192.0.2.1:80", false, "http://srv/%2Fx",
     true},
    {"EncodedSlashCannotMoveHost", "GET", "%2f@evil/x", {{"Host", "good"}}, "192.0.2.1:80", false,
     "http://good/%2f@evil/x", true},
    {"NoHostPlain443KeepsPort", "GET", "/x", {}, "10.0.0.5:443", false, "http://10.0.0.5:443/x", true},
    {"NoHostTls80KeepsPort", "GET", "/x", {}, "10.0.0.5:80", true, "https://10.0.0.5:80/x", true},
    {"NoHostV6Tls80KeepsPortAndZone", "GET", "/x", {}, "[fe80::1%2]:80", true, "https://[fe80::1%2]:80/x", true},
    {"NoHostV6NoPortBracketed", "GET", "/x", {}, "fe80::1%2", false, "http://[fe80::1%2]/x", true},
    {"EmptyHostV6NoPortBracketed", "GET", "/x", {{"Host", ""}}, "::1", false, "http://[::1]/x", true},
    {"OtherSchemeFollowsConnection", "GET", "/x", {{":scheme", "javascript"}, {"Host", "srv"}}, "192.0.2.1:80",
     false, "http://srv/x", true},
    {"OtherSchemeFollowsTls", "GET", "/x", {{":scheme", "file"}, {"Host", "srv"}}, "192.0.2.1:443", true,
     "https://srv/x", true},
    // Unchanged by the mends, but next to them: client Host values and web schemes in any case
    // stay as given.
    {"ClientHostPortKept", "GET", "/x", {{"Host", "srv:80"}}, "192.0.2.1:80", false, "http://srv:80/x", false},
    {"SchemeFieldAnyCase", "GET", "/x", {{":scheme", "HTTPS"}, {"Host", "srv"}}, "192.0.2.1:80", false,
     "HTTPS://srv/x", false},
    {"HostUserInfoRemoved", "GET", "/x", {{"Host", "u:p@srv"}}, "192.0.2.1:80", false, "http://srv/x", false},
};

// Carries no state; each test builds its own connection and head from the row, so rows cannot
// affect one another.
class RequestUrlTable : public ::testing::TestWithParam<Row> {};

TEST_P(RequestUrlTable, Http1Head) {
  const Row& row = GetParam();
  auto c = Connection(row.endpoint, row.tls);
  auto head = Http1Head(row);
  // The mended flag only adds a note to the failure message; it does not alter what is expected.
  EXPECT_EQ(Build(c.get(), *head), row.url) << (row.mended ? "(mended row)" : "");
}

// Expects the same URL as the HTTP/1 test, so a row passes only if the result does not depend on
// which protocol carried the request.
TEST_P(RequestUrlTable, Http2FieldList) {
  const Row& row = GetParam();
  auto c = Connection(row.endpoint, row.tls);
  auto head = Http2Head(row);
  EXPECT_EQ(Build(c.get(), *head), row.url) << (row.mended ? "(mended row)" : "");
}

// The row's name becomes part of the test name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, RequestUrlTable, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// host_line brings its own line end, so "" gives a head with no Host at all and "Host: \r\n" one
// with an empty value. The tests below use both.
std::shared_ptr<hp::IRequestHeader> Get(std::string_view target, std::string_view host_line = "Host: srv\r\n") {
  return Parse("GET " + std::string(target) + " HTTP/1.1\r\n" + std::string(host_line) + "\r\n");
}

// Neither head type makes an empty target, so this one only changes what the parsed head says.
class EmptyTargetHead final : public hp::IRequestHeader {
 public:
  // The wrapped head answers the field queries, so the Host stays what was parsed. The wrapper
  // shares ownership, which lets a caller pass in a temporary such as Get("/").
  explicit EmptyTargetHead(std::shared_ptr<hp::IRequestHeader> head) : head_(std::move(head)) {}
  std::string_view GetStartLine() const override { return head_->GetStartLine(); }
  bool HasField(std::string_view name) const override { return head_->HasField(name); }
  std::string_view GetField(std::string_view name) const override { return head_->GetField(name); }
  void GetFieldValues(std::string_view name, hp::FieldValues& values) const override {
    head_->GetFieldValues(name, values);
  }
  std::size_t GetFieldCount() const override { return head_->GetFieldCount(); }
  void GetFieldByIndex(std::size_t index, std::string_view& name, std::string_view& value) const override {
    head_->GetFieldByIndex(index, name, value);
  }
  // The setters do nothing, which keeps the wrapped head exactly as parsed.
  void SetStartLine(std::string_view) override {}
  void SetField(std::string_view, std::string_view) override {}
  void SetFieldValues(std::string_view, const hp::FieldValues&) override {}
  void RemoveField(std::string_view) override {}
  std::size_t GetSerializedSize() const override { return 0; }
  void Serialize(traffic_processing::helpers::Buffer&) const override {}
  // The clones are null and the serialized form is empty, so this double suits only code that
  // reads a head and does not copy or write it.
  std::shared_ptr<hp::IHeader> Clone() const override { return nullptr; }
  std::string_view GetMethod() const override { return head_->GetMethod(); }
  // GetStartLine still shows the parsed "/", so only code that asks for the target itself sees it
  // empty.
  std::string_view GetTarget() const override { return {}; }
  std::string_view GetVersion() const override { return head_->GetVersion(); }
  void SetRequestLine(std::string_view, std::string_view, std::string_view) override {}
  std::shared_ptr<hp::IRequestHeader> CloneRequest() const override { return nullptr; }

 private:
  std::shared_ptr<hp::IRequestHeader> head_;
};

TEST(RequestUrl, EmptyTargetGetsNoSlash) {
  auto c = Connection("192.0.2.1:80", false);
  EXPECT_EQ(Build(c.get(), EmptyTargetHead(Get("/"))), "http://srv");
}

TEST(RequestUrl, TargetsThatDoNotSplitThrow) {
  auto c = Connection("192.0.2.1:80", false);
  // A bracket that is never closed, and a scheme followed by a single slash. The syntax error must
  // reach the caller even though a usable Host is present.
  for (const char* target : {"[::1", "http:/x"}) {
    EXPECT_THROW(Build(c.get(), *Get(target)), uvo::network::UrlSyntaxError) << target;
  }
}

TEST(RequestUrl, AbsoluteFormAsksTheConnectionNothing) {
  auto c = Connection("192.0.2.1:80", false);
  EXPECT_EQ(Build(c.get(), *Get("https://srv/x")), "https://srv/x");
  // The target names both scheme and host, so neither the TLS state nor the remote address is
  // needed. A call to the connection here would add a way to fail that this form does not have.
  EXPECT_TRUE(c->ops().empty());
}

TEST(RequestUrl, FailingConnectionCallsThrowWithTheirLine) {
  struct Case {
    // The connection call scripted to fail; the others keep answering normally.
    testhost::ConnectionOp op;
    const char* host_line;
    // The line number the exception is expected to carry. It tells the two calls apart: 38 for the
    // TLS query, 22 for the address query.
    std::int32_t line;
  };
  // The host line steers which call is reached. With "Host: srv" the scheme still needs the TLS
  // state; with no Host or an empty one the remote address is needed as well.
  for (const Case& k : {Case{testhost::ConnectionOp::IsTls, "Host: srv\r\n", 38},
                        Case{testhost::ConnectionOp::GetRemoteAddress, "", 22},
                        Case{testhost::ConnectionOp::GetRemoteAddress, "Host: \r\n", 22}}) {
    // A new connection for each case, so a scripted failure does not carry over to the next.
    auto c = Connection("192.0.2.1:80", false);
    c->SetResult(k.op, kFail);
    try {
      Build(c.get(), *Get("/x", k.host_line));
      // Reached only when nothing was thrown. Without it, a call that ignored the failure would
      // pass unnoticed.
      ADD_FAILURE() << k.line;
    } catch (const uvo::CheckResultFailedException& e) {
      // File and line are matched exactly, so moving the checks in the wrapper means changing the
      // numbers here too.
      EXPECT_STREQ(e.file(), "traffic_processing/traffic_monitor/connection_info_wrapper");
      EXPECT_EQ(e.line(), k.line);
      EXPECT_EQ(e.result(), kFail);
    }
  }
}

TEST(RequestUrl, EndpointWithoutTextThrows) {
  // A missing and an empty Host are both tried, because each makes the builder write the address
  // as text.
  for (const char* host_line : {"", "Host: \r\n"}) {
    auto c = testhost::make<testhost::ConnectionInfoImpl>();  // family 0
    try {
      Build(c.get(), *Get("/x", host_line));
      // Guards against a URL being built quietly from an address that has no text form.
      ADD_FAILURE() << host_line;
    } catch (const uvo::CheckFailedException& e) {
      // The connection's calls succeed here; the failure comes from turning the address into text,
      // hence another exception type and file than in the previous test.
      EXPECT_STREQ(e.file(), "helpers/ip_tools");
      EXPECT_EQ(e.line(), 52);
    }
  }
}

TEST(RequestUrl, CreateRequestUrlMakesTheFormsOfTheBuiltUrl) {
  auto tracer = testhost::make<testhost::TracerImpl>();
  auto formatter = testhost::make<testhost::UrlFormatterServiceImpl>();
  auto technical2 = testhost::make<testhost::UrlTechnical2ServiceImpl>();
  formatter->SetTechnical([](std::string_view in) { return "tech:" + std::string(in); });
  technical2->SetAnswer([](std::string_view in) { return "t2:" + std::string(in); });
  auto c = Connection("192.0.2.1:80", true);
  auto url = pl::CreateRequestUrl(tracer.get(), formatter.get(), technical2.get(), c.get(), *Get("/a"));
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->GetNative().view(), "https://srv/a");
  EXPECT_EQ(url->GetTechnical().view(), "tech:https://srv/a");
  EXPECT_EQ(url->GetTechnical2().view(), "t2:tech:https://srv/a");
  // A successful build leaves nothing in the trace.
  EXPECT_TRUE(tracer->records().empty());
}

TEST(RequestUrl, CreateRequestUrlPassesBuildFailuresOn) {
  auto tracer = testhost::make<testhost::TracerImpl>();
  auto formatter = testhost::make<testhost::UrlFormatterServiceImpl>();
  auto technical2 = testhost::make<testhost::UrlTechnical2ServiceImpl>();
  auto c = Connection("192.0.2.1:80", false);
  EXPECT_THROW(pl::CreateRequestUrl(tracer.get(), formatter.get(), technical2.get(), c.get(), *Get("[::1")),
               uvo::network::UrlSyntaxError);
  // The failure is reported by the exception alone; no trace record goes with it.
  EXPECT_TRUE(tracer->records().empty());
}

// The shortcut past the URL split answers only where the split finds a bare host, never throws
// and has no user information, and answers exactly that host.
TEST(RequestUrl, BareAuthorityHostAgreesWithTheSplit) {
  struct Row {
    std::string_view url;
    bool bare;
  };
  const Row rows[] = {
      {"http://example.com/page?q=1", true},  {"https://a.b.c", true},          {"http://h?x", true},
      {"http://h#f", true},                  {"HTTP://Example.COM/", true},    {"x-y.z+1://host/p", true},
      {"http://host:8080/", false},          {"http://u:p@host/", false},      {"http://@host/", false},
      {"http://:p@host/", false},            {"http://[::1]/", false},         {"http://[::1/", false},
      {"http:///path", false},               {"http://", false},              {"http:/host/", false},
      {"URL:http://host/", false},           {"url:http://host/", false},     {"mailto://host", false},
      {"MailTo:user@host", false},           {"host/path", false},            {"/path", false},
      {"", false},                           {"a?b://host/", false},          {"http://h:/", false},
      {"urn:isbn:1", false},                 {"host:80", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.url));
    const std::optional<std::string_view> bare = pl::BareAuthorityHost(row.url);
    EXPECT_EQ(bare.has_value(), row.bare);
    // Only given answers are held against the split. A declined URL has no host to compare.
    if (!bare) continue;
    uvo::network::url_components_t parts;
    // ASSERT, because after a throw the parts below would hold nothing worth comparing.
    ASSERT_NO_THROW(traffic_processing::helpers::ParseUrl(row.url.data(), row.url.data() + row.url.size(), parts));
    EXPECT_EQ(parts.host.view(), *bare);
    EXPECT_TRUE(parts.login.empty() && parts.password.empty());
  }
  // A path target has no scheme, and its split cannot fail.
  for (std::string_view target : {"/", "/a:b@c[d", "//host:x@y/p", "/?:@[#"}) {
    SCOPED_TRACE(std::string(target));
    // These targets hold '@', ':' and '[', which matter inside an authority. The leading slash
    // alone has to settle that they are paths.
    ASSERT_TRUE(pl::IsPathTarget(target));
    uvo::network::url_components_t parts;
    ASSERT_NO_THROW(traffic_processing::helpers::ParseUrl(target.data(), target.data() + target.size(), parts));
    EXPECT_TRUE(parts.scheme.empty());
  }
  // The empty string has no leading slash to look at, so the check must cope with zero length.
  EXPECT_FALSE(pl::IsPathTarget(""));
  EXPECT_FALSE(pl::IsPathTarget("http://h/"));
}

// Every delimiter at every place of authorities around the sixteen-byte steps of the scan: the
// shortcut answers as a byte-by-byte reading of the authority does.
TEST(RequestUrl, BareAuthorityHostFindsEachDelimiterAnywhere) {
  const auto byte_by_byte = [](std::string_view url) -> std::optional<std::string_view> {
    const std::size_t host = url.find("://") + 3;
    std::size_t stop = host;
    // The end of the authority is tested before the forbidden bytes, so an '@' after the first
    // '/', '?' or '#' does no harm, while one before it makes the answer empty.
    for (; stop < url.size() && url[stop] != '/' && url[stop] != '?' && url[stop] != '#'; ++stop) {
      if (url[stop] == '@' || url[stop] == '[' || url[stop] == ':') return std::nullopt;
    }
    // An empty host counts as no answer. This is hit with length 0, and when '/', '?' or '#' lands
    // on the first host byte.
    if (stop == host) return std::nullopt;
    return url.substr(host, stop - host);
  };
  // 40 is two steps of sixteen plus eight, so the lengths fall below, on and just past both 16 and
  // 32, and leave remainders of every size.
  for (std::size_t length = 0; length <= 40; ++length) {
    // With no tail the text ends together with the authority. The short tail adds two bytes, and
    // the long one adds 24, more than a whole step, so the scan also meets bytes that are not part
    // of the host.
    for (const char* tail : {"", "/p", "/path/under/the/host?q#f"}) {
      const std::string plain = "http://" + std::string(length, 'h') + tail;
      EXPECT_EQ(pl::BareAuthorityHost(plain), byte_by_byte(plain)) << plain;
      for (char delimiter : {'/', '?', '#', '@', '[', ':'}) {
        for (std::size_t at = 0; at < length; ++at) {
          std::string url = plain;
          url[7 + at] = delimiter;
          SCOPED_TRACE(url);
          const std::optional<std::string_view> bare = pl::BareAuthorityHost(url);
          EXPECT_EQ(bare, byte_by_byte(url));
          if (bare) {
            // The host bytes are a run of equal letters, so comparing text would not notice a view
            // that starts too late. The pointer check pins it to the first byte after "://".
            EXPECT_EQ(bare->data(), url.data() + 7);
          }
        }
      }
    }
  }
}

// What a request's URL core knows of its authority is what the shortcut finds in its text; a
// URL written again without user information knows nothing, and a core made without a hint
// says so.
TEST(RequestUrl, KnownBareHostIsWhatTheShortcutFinds) {
  auto tracer = testhost::make<testhost::TracerImpl>();
  auto formatter = testhost::make<testhost::UrlFormatterServiceImpl>();
  auto technical2 = testhost::make<testhost::UrlTechnical2ServiceImpl>();
  auto c = Connection("192.0.2.1:8443", true);
  struct Row {
    std::string_view target;
    std::string_view host_line;
    // What KnownBareHost returns: whether the answer is known, not whether there is a bare host.
    // "Host: srv:8443" is known, and the known answer is "none".
    bool known;
  };
  const Row rows[] = {
      {"/a", "Host: srv\r\n", true},
      {"/a", "Host: srv:8443\r\n", true},
      {"/a", "", true},
      {"/a", "Host: [::1]\r\n", true},
      {"http://example.com/x?y", "", true},
      {"http://u:p@example.com/x", "", false},
      {"ftp://example.com:21/", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.target) + " " + std::string(row.host_line));
    auto url =
        pl::CreateRequestUrl(tracer.get(), formatter.get(), technical2.get(), c.get(), *Get(row.target, row.host_line));
    ASSERT_NE(url, nullptr);
    // A marker value that no row could produce, used to see whether the call wrote to its
    // argument.
    std::optional<std::string_view> host = "untouched";
    ASSERT_EQ(url->KnownBareHost(host), row.known);
    if (!row.known) {
      // When the answer is unknown the argument must be left as it was, so a caller cannot take
      // "unknown" for "no bare host".
      EXPECT_EQ(host, std::optional<std::string_view>("untouched"));
      continue;
    }
    const std::string_view native = url->GetNative().view();
    // Equal also when both are empty, as for "srv:8443" and "[::1]", so the core may not claim a
    // host that the shortcut would decline.
    EXPECT_EQ(host, pl::BareAuthorityHost(native));
    // The host lies in the core's own text.
    if (host) {
      // The parsed head was a temporary and is gone by now. A host pointing into it would dangle,
      // so the view must lie within the text that the URL object holds.
      EXPECT_TRUE(host->data() >= native.data() && host->data() + host->size() <= native.data() + native.size());
    }
  }
  // CONNECT takes its authority from the target, so it is checked apart from the rows above, once
  // with a port and once without.
  for (const char* text : {"CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n",
                           "CONNECT example.com HTTP/1.1\r\nHost: example.com\r\n\r\n"}) {
    SCOPED_TRACE(text);
    auto url = pl::CreateRequestUrl(tracer.get(), formatter.get(), technical2.get(), c.get(), *Parse(text));
    std::optional<std::string_view> host = "untouched";
    ASSERT_TRUE(url->KnownBareHost(host));
    EXPECT_EQ(host, pl::BareAuthorityHost(url->GetNative().view()));
  }
  auto plain = traffic_processing::protocollers::InternalUrl::Create(
      uvo::ref_ptr<uvo::ITracer>(tracer.get()), uvo::types::string_t("http://h/"), formatter.get(), technical2.get());
  std::optional<std::string_view> host;
  EXPECT_FALSE(plain->KnownBareHost(host));
}

}  // namespace
