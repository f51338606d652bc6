// Which head changes a kind-2 filter may make, each refusal with its line; and header objects
// that a filter keeps after the session that checked them ended.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tests/message_sessions/fixture.h"

namespace message_sessions_test {
namespace {

// The refusal's line, or nullopt when the check allows the change.
std::optional<std::int32_t> LineOf(const std::function<void()>& check) {
  // Only a failed check is turned into a line; another exception type passes through and fails the
  // test. The line identifies which rule refused, so a row can't pass because a different rule
  // happened to fire.
  try {
    check();
    return std::nullopt;
  } catch (const uvo::CheckFailedException& e) {
    return e.line();
  }
}

// One proposed change of the request line: the three old parts, the three new ones, and the line
// expected to refuse it. An empty line means that the change is allowed.
struct RequestLineRow {
  const char* name;
  bool sent;
  const char *method, *target, *version;
  const char *new_method, *new_target, *new_version;
  std::optional<std::int32_t> line;
};

const RequestLineRow kRequestLineRows[] = {
    {"path and query", false, "GET", "/a?x=1", "HTTP/1.1", "GET", "/b/c?y=2#f", "HTTP/1.1", std::nullopt},
    {"absolute path and query on the same host and port", false, "GET", "http://a.example:8080/x", "HTTP/1.1", "GET",
     "http://a.example:8080/y?q", "HTTP/1.1", std::nullopt},
    {"method", false, "GET", "/a", "HTTP/1.1", "POST", "/a", "HTTP/1.1", 55},
    {"method by case only", false, "GET", "/a", "HTTP/1.1", "get", "/a", "HTTP/1.1", 55},
    {"version", false, "GET", "/a", "HTTP/1.1", "GET", "/a", "HTTP/1.0", 56},
    {"host", false, "GET", "http://a.example/x", "HTTP/1.1", "GET", "http://b.example/x", "HTTP/1.1", 60},
    {"host by case only", false, "GET", "http://Example.com/x", "HTTP/1.1", "GET", "http://example.com/x", "HTTP/1.1",
     60},
    {"an origin-form target made absolute", false, "GET", "/x", "HTTP/1.1", "GET", "http://a.example/x", "HTTP/1.1",
     60},
    {"port", false, "GET", "http://a.example:80/x", "HTTP/1.1", "GET", "http://a.example:81/x", "HTTP/1.1", 61},
    {"anything after sending", true, "GET", "/a", "HTTP/1.1", "GET", "/b", "HTTP/1.1", 54},
    {"even no change after sending", true, "GET", "/a", "HTTP/1.1", "GET", "/a", "HTTP/1.1", 54},
};

TEST(RequestHeaderAccess, RequestLineTable) {
  for (const RequestLineRow& row : kRequestLineRows) {
    SCOPED_TRACE(row.name);
    testhost::RecordingRequestSink sink;
    sink.SetDataSent(row.sent);
    pl::RequestHeaderAccess access(&sink);
    // EXPECT lets the remaining rows run after a mismatch, and the scoped trace tells which row it
    // was. Sink and access object are new for each row, so no sent state carries over.
    EXPECT_EQ(LineOf([&] {
                access.CheckRequestLineChange(row.method, row.target, row.version, row.new_method, row.new_target,
                                              row.new_version);
              }),
              row.line);
  }
}

// Used by both the request and the response table. Since a field change is judged by name alone, a
// row needs no values.
struct FieldRow {
  const char* name;
  bool sent;
  std::optional<std::int32_t> line;
};

const FieldRow kRequestFieldRows[] = {
    {"X-Custom", false, std::nullopt},
    {"Host", false, std::nullopt},
    {"Cookie", false, std::nullopt},
    {"Content-Length", false, 68},
    {"content-length", false, 68},
    {"Transfer-Encoding", false, 68},
    {"TRANSFER-ENCODING", false, 68},
    {"X-Content-Length", false, std::nullopt},
    {"X-Custom", true, 67},
    {"Content-Length", true, 67},
};

TEST(RequestHeaderAccess, FieldTable) {
  for (const FieldRow& row : kRequestFieldRows) {
    // Some names appear both before and after sending, so the name alone would not identify the
    // failing row.
    SCOPED_TRACE(std::string(row.name) + (row.sent ? " after sending" : ""));
    testhost::RecordingRequestSink sink;
    sink.SetDataSent(row.sent);
    pl::RequestHeaderAccess access(&sink);
    EXPECT_EQ(LineOf([&] { access.CheckFieldChange(row.name); }), row.line);
  }
}

// Through the exchange's access-checked view: framing fields are refused whether set, set as a
// list or removed, and the head stays as it was; other fields change.
TEST(RequestHeaderAccess, FramingFieldsStayAsReceived) {
  // The body is still outstanding, so the head has not been sent. The refusals below therefore
  // come from the framing rule and not from the sent rule, which the accepted Host change at the
  // end confirms.
  Exchange x;
  ASSERT_NE(x.StartRequest("POST /u HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\n", false), nullptr);
  http::IRequestMessageHeader* full = x.exchange.request_header_with_access.get();
  http::StringList values;
  values.push_back(uvo::types::string_t("7"));
  EXPECT_TRUE(uvo::failed(full->SetField("Content-Length", "7")));
  EXPECT_TRUE(uvo::failed(full->SetFieldValues("content-length", values)));
  EXPECT_TRUE(uvo::failed(full->RemoveField("Content-Length")));
  // This field is not in the head at all: adding it is refused, and so is removing it, although a
  // removal would change nothing.
  EXPECT_TRUE(uvo::failed(full->SetField("Transfer-Encoding", "chunked")));
  EXPECT_TRUE(uvo::failed(full->RemoveField("Transfer-Encoding")));
  // Reads the head itself, not the view, to show that a refused call left nothing behind: the
  // length is still 5, not 7.
  EXPECT_EQ(x.exchange.request_head->GetField("Content-Length"), "5");
  EXPECT_FALSE(x.exchange.request_head->HasField("Transfer-Encoding"));
  EXPECT_EQ(full->SetField("Host", "b"), uvo::sOk);
  EXPECT_EQ(x.exchange.request_head->GetField("Host"), "b");
}

// The method is that of the answered request, since whether a response has a body depends on it as
// well as on the code.
struct StatusRow {
  const char* name;
  const char* method;
  bool sent;
  std::uint16_t from;
  std::uint16_t to;
  std::optional<std::int32_t> line;
};

// A change passes when the old and new codes agree on whether a body follows. For GET, 404 to 200
// keeps a body and 204 to 304 keeps none, but 200 to 204 would drop one and is refused at 32. HEAD
// answers never carry a body, so 200 to 304 passes there. For CONNECT, 200 is set apart from the
// other codes listed, 201 included. Once data is sent, 31 refuses even 404 to 200.
const StatusRow kStatusRows[] = {
    {"404 to 200", "GET", false, 404, 200, std::nullopt},
    {"200 to 404", "GET", false, 200, 404, std::nullopt},
    {"200 to 204", "GET", false, 200, 204, 32},
    {"304 to 200", "GET", false, 304, 200, 32},
    {"200 to 304", "GET", false, 200, 304, 32},
    {"204 to 304", "GET", false, 204, 304, std::nullopt},
    {"100 to 200", "GET", false, 100, 200, 32},
    {"a CONNECT's 200 to 404", "CONNECT", false, 200, 404, 32},
    {"a CONNECT's 407 to 403", "CONNECT", false, 407, 403, std::nullopt},
    {"a CONNECT's 201 to 200", "CONNECT", false, 201, 200, 32},
    {"a HEAD answer 200 to 304", "HEAD", false, 200, 304, std::nullopt},
    {"a HEAD answer 404 to 200", "HEAD", false, 404, 200, std::nullopt},
    {"anything after sending", "GET", true, 404, 200, 31},
};

TEST(ResponseHeaderAccess, StatusLineTable) {
  for (const StatusRow& row : kStatusRows) {
    SCOPED_TRACE(row.name);
    testhost::RecordingResponseSink sink;
    sink.SetDataSent(row.sent);
    pl::ResponseHeaderAccess access(&sink, row.method);
    // The version is the same on both sides, so only the code and the method can decide the
    // outcome.
    EXPECT_EQ(LineOf([&] { access.CheckStatusLineChange("HTTP/1.1", row.from, "HTTP/1.1", row.to); }), row.line);
  }
}

// Unlike the request side, which refuses a few names, this side refuses whatever it does not list.
// "x-custom" passes by its prefix, but a bare "X" has no hyphen and is refused at 45. After
// sending, 37 refuses even names that are otherwise allowed.
const FieldRow kResponseFieldRows[] = {
    {"x-custom", false, std::nullopt},
    {"X-Frame-Options", false, std::nullopt},
    {"Set-Cookie", false, std::nullopt},
    {"set-cookie", false, std::nullopt},
    {"Content-Security-Policy", false, std::nullopt},
    {"Content-Security-Policy-Report-Only", false, std::nullopt},
    {"Access-Control-Allow-Headers", false, std::nullopt},
    {"alt-svc", false, std::nullopt},
    {"Cache-Control", false, std::nullopt},
    {"Location", false, 45},
    {"Content-Length", false, 45},
    {"X", false, 45},
    {"Set-Cookie", true, 37},
    {"x-custom", true, 37},
};

TEST(ResponseHeaderAccess, FieldTable) {
  for (const FieldRow& row : kResponseFieldRows) {
    SCOPED_TRACE(std::string(row.name) + (row.sent ? " after sending" : ""));
    testhost::RecordingResponseSink sink;
    sink.SetDataSent(row.sent);
    pl::ResponseHeaderAccess access(&sink, "GET");
    EXPECT_EQ(LineOf([&] { access.CheckFieldChange(row.name); }), row.line);
  }
}

// The body rule follows the request that was answered: the response session reads its method.
TEST(ResponseHeaderAccess, TheSessionChecksWithTheRequestsMethod) {
  Exchange x;
  ASSERT_NE(x.StartRequest("HEAD /r HTTP/1.1\r\nHost: a\r\n\r\n", true), nullptr);
  ASSERT_NE(x.StartResponse("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"), nullptr);
  http::IResponseMessageHeader* full = x.response_session()->full_header();
  http::StatusLine line;
  line.version = uvo::types::string_t("HTTP/1.1");
  line.code = 304;
  line.reason = uvo::types::string_t("Not Modified");
  EXPECT_EQ(full->SetStatusLine(line), uvo::sOk);
  EXPECT_TRUE(uvo::failed(full->SetField("Location", "/x")));
  // The read-only view refuses the same field that the checked view accepts on the next line, so
  // the refusal is due to the view and not to the name.
  EXPECT_TRUE(uvo::failed(x.response_session()->guarded_header()->SetField("X-A", "1")));
  EXPECT_EQ(full->SetField("X-A", "1"), uvo::sOk);
}

// A filter may keep the counted header objects after its message ended; their checks must not
// ask a sink that is gone. Each is refused afterwards (clean under AddressSanitizer), also once
// an h2c upgrade moved the exchange elsewhere.
TEST(HeaderAccess, NoCheckOutlivesItsSink) {
  Exchange x;
  // The sinks live on the heap, apart from the fixture's own, so they can be destroyed while the
  // header objects are still held. A late check that asked a sink would then touch freed memory.
  auto request_sink = std::make_unique<testhost::RecordingRequestSink>();
  auto response_sink = std::make_unique<testhost::RecordingResponseSink>();
  uvo::ref_ptr<http::IRequestMessageHeader> kept_request;
  uvo::ref_ptr<http::IResponseMessageHeader> kept_response;
  // Runs inside the session's start, when the factory creates the filter. The reference stored in
  // the outer variable is counted, which is what lets the header object outlive its session.
  x.AddRequest("keeper", 2, [&](RequestFilter& f) { f.Note(f.session->GetRequestHeader(kept_request.put())); });
  x.AddResponse("keeper", 2, [&](ResponseFilter& f) { f.Note(f.session->GetResponseHeader(kept_response.put())); });
  {
    // The sessions are started by hand because StartRequest and StartResponse would use the
    // fixture's own sinks. The block ends the lock before EndResponse and EndRequest take it
    // again.
    HostLock lock(*x.connection);
    auto services = x.RequestServices();
    services.sink = request_sink.get();
    auto head = x.RequestHead("POST /u HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\n");
    auto url = pl::CreateRequestUrl(x.tracer.get(), x.url_formatter.get(), x.url_technical2.get(),
                                    x.connection.get(), *head);
    // Stored in the fixture's members so that EndRequest and EndResponse can end these sessions
    // like those from the usual starts.
    x.request = pl::CreateRequestDataSession(x.tracer.get(), x.settings, services, x.exchange, std::move(head),
                                             std::move(url), false, nullptr);
    auto response_services = x.ResponseServices();
    response_services.sink = response_sink.get();
    x.response = pl::CreateResponseDataSession(x.tracer.get(), x.settings, response_services, x.exchange,
                                               x.ResponseHead("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n"), nullptr);
  }
  ASSERT_TRUE(kept_request && kept_response);
  // Both changes have to work while the sessions live; otherwise the failures further down would
  // prove nothing about the end.
  EXPECT_EQ(kept_request->SetField("X-Before", "1"), uvo::sOk);
  EXPECT_EQ(kept_response->SetField("X-Before", "1"), uvo::sOk);
  // The upgrade takes the exchange; the sessions and then their sinks end.
  pl::ExchangeContext moved = std::move(x.exchange);
  // The sessions go before the sinks because they hold plain pointers to them, which must stay
  // valid until each session is gone.
  x.EndResponse();
  x.EndRequest();
  request_sink.reset();
  response_sink.reset();
  EXPECT_TRUE(uvo::failed(kept_request->SetField("X-After", "1")));
  // X-Before is really in the head, so this refusal cannot be explained by a missing field; the
  // final checks confirm that it stayed.
  EXPECT_TRUE(uvo::failed(kept_request->RemoveField("X-Before")));
  EXPECT_TRUE(uvo::failed(kept_response->SetField("X-After", "1")));
  // The view reached through the moved exchange refuses as well, so moving the context does not
  // detach the view from the end of its session. The head it covers remains readable.
  EXPECT_TRUE(uvo::failed(moved.request_header_with_access->SetField("X-After", "1")));
  EXPECT_EQ(moved.request_head->GetField("X-Before"), "1");
  EXPECT_FALSE(moved.request_head->HasField("X-After"));
}

}  // namespace
}  // namespace message_sessions_test
