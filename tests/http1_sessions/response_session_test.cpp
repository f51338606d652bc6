// HTTP/1 response sessions: the recognition of CONNECT answers and upgrades (for server heads
// and filter-made ones alike) with what each records, the switch to detection only behind a
// head that went out, the dummy that swallows a response, the end of the server's stream, and
// a response that outlives the queues' hold on its request.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/common/internal_url.h"
#include "component/traffic_processing/protocollers/common/url.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/next_proto_http2_context.h"
#include "component/traffic_processing/protocollers/web_socket/fields_info.h"
#include "tests/http1_sessions/session_fixture.h"
#include "tests/reference/picohttpparser.h"

namespace http1_sessions_test {
namespace {

namespace pr = traffic_processing::protocollers;
namespace ws = traffic_processing::protocollers::web_socket;
using testhost::ControllerOp;

// A refusal is identified by the file and source line its exception reports. EXPECT_STREQ compares
// this text exactly, so it has no extension, and moving or renaming the file that throws means
// changing it here.
constexpr const char kFile[] = "component/traffic_processing/protocollers/http/pipeline/source/http1/response_session";
constexpr std::string_view kWebSocketRequest =
    "GET /chat HTTP/1.1\r\nHost: example.com\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
constexpr std::string_view kConnectRequest = "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n";
constexpr std::string_view kSwitching =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
// A 2xx answer to CONNECT has no body, so whatever the server sends after this blank line already
// belongs to the tunnel.
constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

// Returns a copy, so a result stays valid when the same string_t is passed to the next getter, as
// the record test does with its one text variable.
std::string Text(const uvo::types::string_t& s) { return std::string(s.view()); }

// The exchange of an upgrade request as the request data session fills it (head and URLs).
struct Upgrade {
  // Has to run before Check, which reads the exchange filled here. Both URLs rest on one core:
  // request_url is the InternalUrl itself and filter_url a Url created over it. The url argument
  // is separate from the request text, so a test can choose the scheme, which the head does not
  // carry.
  void Ask(std::string_view request, std::string_view url = "http://example.com/chat") {
    exchange.request_head = x.RequestHead(request);
    const uvo::ref_ptr<uvo::ITracer> tracer(x.tracer.get());
    auto core = pr::InternalUrl::Create(tracer, uvo::types::string_t(url), x.url_formatter.get(), x.url_technical2.get());
    exchange.request_url = core;
    exchange.filter_url = uvo::ref_ptr<pr::IUrl>(pr::Url::Create(tracer, core));
  }
  // Through the form for server heads, or the one for a filter's own response.
  bool Check(std::string_view response, bool filter_made) {
    // The two calls differ in the type of the head alone; exchange, connection and services are
    // the same objects, so a difference in outcome comes from how the head is read.
    if (!filter_made) {
      return pl::CheckConnectOrUpgrade(x.tracer.get(), *x.ResponseHead(response), exchange, x.connection.get(),
                                       x.url_formatter.get(), x.url_technical2.get(), x.trusted_urls.get(),
                                       x.web_socket_skip.get());
    }
    auto message = testhost::ResponseMessageFromText(response);
    uvo::ref_ptr<http::IResponseMessageHeader> header;
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and does
    // not compile in a function returning bool.
    EXPECT_EQ(message->GetHeader(header.put()), uvo::sOk);
    return pl::CheckConnectOrUpgrade(x.tracer.get(), *header, exchange, x.connection.get(), x.url_formatter.get(),
                                     x.url_technical2.get(), x.trusted_urls.get(), x.web_socket_skip.get());
  }

  // Declared before exchange and so destroyed after it: the heads and URLs in the exchange were
  // made with this fixture's tracer and URL services.
  Connection x;
  pl::ExchangeContext exchange;
};

// Runs each row through both forms of the check and compares the return value, what was left on
// the connection and the trace. A row with a refusal line expects an exception instead, and the
// rest of its expectations are not looked at.
TEST(CheckConnectOrUpgrade, ServerAndFilterHeadsAreReadAlike) {
  // What a successful check leaves on the connection: the web-socket record found by
  // GetFieldsInfo, the HTTP/2 upgrade context, or neither.
  enum class Left { kNothing, kFieldsInfo, kHttp2Context };
  struct Row {
    const char* name;
    std::string_view request;
    std::string_view response;
    // Rows may stop after the response, as "407 to CONNECT" does. The defaults then mean an
    // ordinary response: the check returns false, throws nothing and leaves nothing on the
    // connection.
    bool skip = false;
    bool result = false;
    // Zero means no refusal. Otherwise it is the source line of the throw in kFile, so an edit
    // that shifts the code there changes these numbers too, even if the behaviour stays the same.
    std::int32_t line = 0;  // of the refusal
    Left left = Left::kNothing;
    const char* trace = nullptr;  // at level 700, or 500 for the skip
  };
  // The last three rows are the refusals: a 101 nobody asked for, and a 101 naming a protocol
  // other than the requested one, in both directions. An unknown protocol such as IRC/6.9 is
  // accepted when both sides name it, but leaves no record.
  const Row rows[] = {
      {"200 to CONNECT", kConnectRequest, kEstablished, false, true, 0, Left::kNothing,
       "Proxy connection established. Detach from stream"},
      {"407 to CONNECT", kConnectRequest, "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n"},
      {"200 to GET", kWebSocketRequest, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
      {"101 websocket, any letter case on both sides",
       "GET /chat HTTP/1.1\r\nHost: example.com\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n\r\n",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: WEBSOCKET\r\nConnection: Upgrade\r\n\r\n", false, true, 0,
       Left::kFieldsInfo, "Connection upgraded. Detach from stream"},
      {"101 websocket the skip service skips", kWebSocketRequest, kSwitching, true, true, 0, Left::kNothing,
       "WebSocket connection skipped"},
      {"101 h2c",
       "GET / HTTP/1.1\r\nHost: example.com\r\nUpgrade: h2c\r\nHTTP2-Settings: AAMAAABkAARAAAAAAAIAAAAA\r\n\r\n",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: H2C\r\n\r\n", false, true, 0, Left::kHttp2Context,
       "Connection upgraded. Detach from stream"},
      {"101 to another protocol", "GET / HTTP/1.1\r\nHost: example.com\r\nUpgrade: IRC/6.9\r\n\r\n",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: IRC/6.9\r\n\r\n", false, true, 0, Left::kNothing,
       "Connection upgraded. Detach from stream"},
      {"101 to a request without Upgrade", "GET / HTTP/1.1\r\nHost: example.com\r\n\r\n", kSwitching, false, false, 80},
      {"h2c asked, websocket answered", "GET / HTTP/1.1\r\nHost: example.com\r\nUpgrade: h2c\r\n\r\n", kSwitching,
       false, false, 84},
      {"websocket asked, h2c answered", kWebSocketRequest, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n",
       false, false, 92},
  };
  for (const Row& row : rows) {
    for (bool filter_made : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (filter_made ? ", filter-made head" : ", server head"));
      // Made anew for each pass: a successful check may store a context on the connection and move
      // the exchange away, and either would distort the next pass.
      Upgrade u;
      u.x.web_socket_skip->SetAnswer(row.skip);
      u.Ask(row.request);
      if (row.line) {
        try {
          u.Check(row.response, filter_made);
          // Reached when Check returned without throwing. ADD_FAILURE records the failure and lets
          // the remaining rows run.
          ADD_FAILURE() << "no refusal";
        } catch (const traffic_processing::Exception& e) {
          EXPECT_EQ(e.line(), row.line);
          EXPECT_STREQ(e.file(), kFile);
          EXPECT_EQ(e.result(), uvo::eUnexpected);
        }
        continue;
      }
      // A skipped web socket still counts as an upgrade: the result is true, and the skip shows in
      // the missing record and the warning trace.
      EXPECT_EQ(u.Check(row.response, filter_made), row.result);
      // Both kinds of record are checked whatever the row expects, so a web-socket upgrade that
      // also stored an HTTP/2 context would fail.
      EXPECT_EQ(static_cast<bool>(ws::GetFieldsInfo(u.x.connection.get())), row.left == Left::kFieldsInfo);
      uvo::IObject* context = u.x.connection->GetContext(tm::kContextHttp2Upgrade);
      EXPECT_EQ(context != nullptr, row.left == Left::kHttp2Context);
      if (row.trace) {
        EXPECT_TRUE(u.x.Traced(row.trace, row.skip ? uvo::kTraceWarning : uvo::kTraceInfo));
      }
      if (row.left == Left::kHttp2Context) {
        void* p = nullptr;
        ASSERT_EQ(context->QueryInterface(pl::INextProtoHttp2Context::iid, &p), uvo::sOk);
        // QueryInterface handed out a counted reference in p; adopt takes it over without adding
        // another, so it is released once when h2c goes out of scope.
        const uvo::ref_ptr<pl::INextProtoHttp2Context> h2c = uvo::ref_ptr<pl::INextProtoHttp2Context>::adopt(
            static_cast<pl::INextProtoHttp2Context*>(p));
        // The HTTP2-Settings value of this row has 24 base64url characters, which make 18 bytes;
        // an HTTP/2 setting takes 6 bytes, hence 3 settings.
        EXPECT_EQ(h2c->GetSettings().size(), 3u);
        EXPECT_TRUE(h2c->GetExchangeContext().request_head);
        // The exchange moved on with the upgrade.
        EXPECT_FALSE(u.exchange.request_head);
        EXPECT_FALSE(u.exchange.filter_url);
      }
    }
  }
}

// The record of a web-socket upgrade: the "ws" or "wss" URL, the trusted-URL service's flags
// for it, the first protocol value and every extension in header order with its parameters.
TEST(CheckConnectOrUpgrade, TheWebSocketRecord) {
  constexpr std::string_view kResponse =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Protocol: chat\r\nSec-WebSocket-Protocol: superchat\r\n"
      "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits , x-webkit-deflate-frame\r\n"
      "Sec-WebSocket-Extensions: x-last\r\n\r\n";
  // Two header lines give three entries. The first line is split at its comma and loses the space
  // before it, while the semicolon keeps client_max_window_bits with its extension; x-last from
  // the second line comes after both.
  const std::vector<std::string> extensions = {"permessage-deflate; client_max_window_bits",
                                               "x-webkit-deflate-frame", "x-last"};
  struct Case {
    std::string_view url;
    std::string_view ws_url;
  };
  for (const Case& c : {Case{"http://example.com/chat", "ws://example.com/chat"},
                        Case{"https://example.com/chat", "wss://example.com/chat"}}) {
    for (bool filter_made : {false, true}) {
      SCOPED_TRACE(std::string(c.url) + (filter_made ? ", filter-made head" : ", server head"));
      Upgrade u;
      // Registered under the ws or wss form, not the http or https one the request carries, so the
      // flags expected below belong to the converted URL.
      u.x.trusted_urls->SetFlags(std::string(c.ws_url), 0x5);
      u.Ask(kWebSocketRequest, c.url);
      EXPECT_TRUE(u.Check(kResponse, filter_made));
      const uvo::ref_ptr<ws::IFieldsInfo> info = ws::GetFieldsInfo(u.x.connection.get());
      ASSERT_TRUE(info);
      uvo::types::string_t text;
      ASSERT_EQ(info->GetUrl()->GetNative(&text), uvo::sOk);
      EXPECT_EQ(Text(text), c.ws_url);
      EXPECT_EQ(info->GetTrustedFlags(), 0x5u);
      ASSERT_EQ(info->GetProtocol(&text), uvo::sOk);
      EXPECT_EQ(Text(text), "chat");
      ws::Extensions list;
      ASSERT_EQ(info->GetExtensions(&list), uvo::sOk);
      std::vector<std::string> got;
      for (const auto& e : list) got.push_back(Text(e));
      EXPECT_EQ(got, extensions);
      // The skip service was asked with the request's own URL and the same values.
      const auto calls = u.x.web_socket_skip->calls();
      // Fatal, because calls[0] is read next. It also pins that one check asks the service exactly
      // once.
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].process, static_cast<uvo::IObject*>(u.x.process.get()));
      EXPECT_EQ(calls[0].url, c.url);
      EXPECT_EQ(calls[0].protocol, "chat");
      EXPECT_EQ(calls[0].extensions, extensions);
    }
  }
}

// A switching response hands the rest of the server's bytes to detection only when its head
// went out and nothing blocked it; otherwise both directions close and the bytes are dropped.
TEST(ResponseSession, SwitchesOnlyBehindAHeadThatWentOut) {
  // kDummy is no filter: it is passed as the last argument of x.Response, and no judge is added
  // for it. The three acting values give their verdict from the callback passed to AddResponse.
  enum class Filter { kNone, kAwait, kBlock, kReplace, kDummy };
  struct Row {
    const char* name;
    Filter filter;
  };
  const Row rows[] = {{"no filter acts", Filter::kNone},
                      {"a filter awaits the head", Filter::kAwait},
                      {"a filter blocks the head", Filter::kBlock},
                      {"a filter replaces the head", Filter::kReplace},
                      {"the dummy swallows the head", Filter::kDummy}};
  struct Answer {
    std::string_view request;
    std::string_view response;
  };
  // Seven bytes: the escape \x05 ends at the h, which is not a hexadecimal digit. Text starting
  // with a letter from a to f would be swallowed by the escape and change the bytes.
  const std::string_view kServerBytes = "\x81\x05hello";
  for (const Answer& answer : {Answer{kWebSocketRequest, kSwitching}, Answer{kConnectRequest, kEstablished}}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(answer.response.substr(0, 12)) + ": " + row.name);
      Connection x;
      auto replacement = testhost::ResponseMessageFromText("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
      std::int32_t blocked = -1;
      if (row.filter != Filter::kNone && row.filter != Filter::kDummy) {
        x.AddResponse("judge", 2, [&](ResponseFilter& f) {
          if (row.filter == Filter::kAwait) f.Await();
          if (row.filter == Filter::kBlock) f.Note(f.controller()->Block(nullptr));
          if (row.filter == Filter::kReplace) f.Note(f.controller()->ReplaceMessage(replacement.get(), &blocked, nullptr));
        });
      }
      auto request = x.Request(answer.request);
      // The request has already sent its own head through this controller. Clearing here leaves
      // the calls made for the response, which are compared as a complete list below.
      x.controller->Clear();
      auto response = x.Response(request, answer.response, row.filter == Filter::kDummy);
      const Fed fed = x.Feed(*response, kServerBytes);
      // In every row all seven bytes are consumed and the session still reports that it is not
      // done: behind a switching head there is no next response to find.
      EXPECT_FALSE(fed.done);
      EXPECT_EQ(fed.consumed, kServerBytes.size());
      const auto calls = x.controller->calls();
      if (row.filter == Filter::kNone) {
        // The order matters: the client must get the switching head before detection takes over.
        // Fatal, since calls[0] and calls[1] are indexed next.
        ASSERT_EQ(x.controller->ops(), (std::vector<ControllerOp>{ControllerOp::SendData, ControllerOp::SwitchToDetect}));
        EXPECT_EQ(calls[0].data0, answer.response);
        // The bytes that came after the head are handed over in data1, the server's side, and
        // nothing is pending in data0.
        EXPECT_EQ(calls[1].data0, "");
        EXPECT_EQ(calls[1].data1, kServerBytes);
        // The CONNECT answer switches in the same way but has no web-socket record.
        EXPECT_EQ(static_cast<bool>(ws::GetFieldsInfo(x.connection.get())), answer.request == kWebSocketRequest);
        continue;
      }
      const std::vector<ControllerOp> close = {ControllerOp::Close, ControllerOp::Close};
      std::vector<ControllerOp> ops = x.controller->ops();
      // The replacement does reach the client, with one SendData before the two closes. That call
      // is checked and removed so that all the failing rows share the comparison with close.
      if (row.filter == Filter::kReplace) {
        ASSERT_FALSE(ops.empty());
        EXPECT_EQ(ops.front(), ControllerOp::SendData);
        EXPECT_EQ(x.controller->sent(tm::kToClient), "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
        ops.erase(ops.begin());
      }
      EXPECT_EQ(ops, close);
      // The recognised upgrade must leave no record either, since the client never received the
      // 101.
      EXPECT_FALSE(ws::GetFieldsInfo(x.connection.get()));
      EXPECT_TRUE(x.Traced("Switching response not forwarded. Close connection"));
    }
  }
}

// The dummy reads the server's response to its end and drops it; the next response stays with
// the caller, and nothing is kept.
TEST(ResponseSession, TheDummySwallowsAChunkedResponse) {
  constexpr std::string_view kResponse =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n6\r\n world\r\n0\r\nX-Sum: 1\r\n\r\n";
  const std::size_t head_end = kResponse.find("\r\n\r\n") + 4;
  // The chunked body with its trailers takes 36 bytes and the 204 head behind it 27. The session
  // must stop after the 36, in the middle of a piece if need be, for the caller to find the next
  // response.
  const std::string bytes = std::string(kResponse.substr(head_end)) + "HTTP/1.1 204 No Content\r\n\r\n";
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(cut);
    Connection x;
    auto request = x.Request("GET / HTTP/1.1\r\nHost: example.com\r\n\r\n");
    x.controller->Clear();
    auto response = x.Response(request, kResponse.substr(0, head_end), true);
    const Fed fed = x.FeedInPieces(*response, bytes, cut);
    EXPECT_TRUE(fed.done);
    EXPECT_TRUE(response->IsComplete());
    EXPECT_EQ(fed.consumed, kResponse.size() - head_end);
    EXPECT_TRUE(x.controller->calls().empty());
    EXPECT_EQ(response->sink().held_original_bytes(), 0u);
    // Ending the stream after a complete response must not send or close anything, so the call
    // list is checked once more.
    x.Locked([&] { response->EndOfData(); });
    EXPECT_TRUE(x.controller->calls().empty());
  }
}

// The server's stream ends: a body of known length is cut off, one that runs to the end of
// the connection is complete, and a response nothing of which was processed goes out as it came.
TEST(ResponseSession, EndOfDataCutsOffOrCompletes) {
  struct Case {
    const char* name;
    std::string_view head;
    std::string_view body;  // fed before the end; none for the last case
    pl::EndOfDataReason reason;
    bool fed;
  };
  // In the chunked case the size line a means 10 bytes, of which 5 arrive. The third head has
  // neither Content-Length nor chunked coding, so the end of the connection is what completes its
  // body.
  const Case cases[] = {
      {"Content-Length body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "12345",
       pl::EndOfDataReason::Terminated, true},
      {"chunked body cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "a\r\n12345",
       pl::EndOfDataReason::Terminated, true},
      {"body until the connection closes", "HTTP/1.1 200 OK\r\n\r\n", "12345", pl::EndOfDataReason::Complete, true},
      {"nothing processed", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "", pl::EndOfDataReason::Complete, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection x;
    auto observer = x.AddResponse("observer", 0);
    auto request = x.Request("GET / HTTP/1.1\r\nHost: example.com\r\n\r\n");
    auto response = x.Response(request, c.head);
    if (c.fed) {
      // Also false for the body that runs until the connection closes: the session cannot know
      // that 12345 was all of it before EndOfData.
      EXPECT_FALSE(x.Feed(*response, c.body).done);
    }
    // Cleared after the response was constructed, so in the unfed case the head seen below was
    // sent by EndOfData itself and not earlier.
    x.controller->Clear();
    x.Locked([&] { response->EndOfData(); });
    if (!c.fed) {
      EXPECT_EQ(x.controller->sent(tm::kToClient), c.head);
      continue;
    }
    // Comparing the whole vector also proves that the observer heard of the end exactly once.
    EXPECT_EQ(observer->filter->ends(), std::vector<pl::EndOfDataReason>{c.reason});
    EXPECT_EQ(response->IsComplete(), c.reason == pl::EndOfDataReason::Complete);
  }
}

// Re-framed or passed through, a chunked body keeps its trailer section.
TEST(ResponseSession, AChunkedBodyKeepsItsTrailers) {
  constexpr std::string_view kResponse =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\nX-Sum: 7\r\n\r\n";
  constexpr std::string_view kTrailers = "X-Sum: 7\r\n\r\n";
  const std::size_t head_end = kResponse.find("\r\n\r\n") + 4;
  for (bool modified : {false, true}) {
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{4}}) {
      SCOPED_TRACE(std::string(modified ? "modified" : "unchanged") + ", pieces of " + std::to_string(cut));
      Connection x;
      // OnData may run several times when the body comes in pieces; the flag limits the change to
      // one X, whatever the cut.
      bool injected = false;
      auto editor = x.AddResponse("editor", 2);
      editor->OnData([&](ResponseFilter& f) {
        if (!modified || injected) return;
        injected = true;
        static constexpr std::uint8_t kMark[] = {'X'};
        // The pointers form a half-open range, so this injects one byte. At position 0 on the
        // first call it lands before hello, giving Xhello world.
        f.Note(f.As<pl::IResponseSessionDataInjector>()->InjectData(0, kMark, kMark + 1));
      });
      auto request = x.Request("GET / HTTP/1.1\r\nHost: example.com\r\n\r\n");
      x.controller->Clear();
      auto response = x.Response(request, kResponse.substr(0, head_end));
      EXPECT_TRUE(x.FeedInPieces(*response, kResponse.substr(head_end), cut).done);
      std::string sent = x.controller->sent(tm::kToClient);
      if (!modified) {
        EXPECT_EQ(sent, kResponse);
        continue;
      }
      ASSERT_GE(sent.size(), kTrailers.size());
      // The last 15 bytes: 3 for the final zero-size chunk and 12 for the trailer section with its
      // closing blank line. The chunks before them may be framed differently from the received
      // ones, so they are not compared as text.
      EXPECT_EQ(sent.substr(sent.size() - kTrailers.size() - 3), std::string("0\r\n") + std::string(kTrailers));
      // A standard reader finds the new body and the trailers, and nothing after them.
      const std::size_t body_at = sent.find("\r\n\r\n") + 4;
      ASSERT_EQ(sent.substr(0, body_at), kResponse.substr(0, head_end));
      // A copy the decoder may write to: phr_decode_chunked decodes in place and sets size to the
      // decoded length.
      std::string body = sent.substr(body_at);
      phr_chunked_decoder decoder;
      std::memset(&decoder, 0, sizeof decoder);
      // Makes the decoder read through the trailer section. Without it, it would stop after the
      // last chunk and report the trailers as leftover bytes, and the result below would not be 0.
      decoder.consume_trailer = 1;
      std::size_t size = body.size();
      EXPECT_EQ(phr_decode_chunked(&decoder, body.data(), &size), 0);
      EXPECT_EQ(body.substr(0, size), "Xhello world");
    }
  }
}

// The processor lets go of a request before its response (a complete response removes its
// request from the queue first): the response keeps the request, and with it the exchange its
// data session reads, until it is destroyed.
TEST(ResponseSession, KeepsItsRequestUntilItIsDestroyed) {
  Connection x;
  x.AddResponse("observer", 2);
  auto request = x.Request("GET / HTTP/1.1\r\nHost: example.com\r\n\r\n");
  // Watches the request without keeping it alive.
  const std::weak_ptr<pl::Http1RequestSession> watch = request;
  // The move gives up the test's own reference, as the processor does when it removes the request
  // from its queue. A copy would keep the request alive and the last expectation could not hold.
  auto response = x.Response(std::move(request), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");
  EXPECT_TRUE(x.Feed(*response, "ok").done);
  EXPECT_FALSE(watch.expired());
  x.Locked([&] { response.reset(); });
  // Shows that the response held the last reference: destroying it frees the request as well.
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace http1_sessions_test
