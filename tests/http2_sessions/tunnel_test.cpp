// CONNECT tunnels through the processor: after the 200 went to the client, the stream's DATA
// carry an inner connection that the host's tunnel detector factory detects and its inner
// processor (here the test host's, which records what it gets) processes; what that processor
// sends through its controller leaves as DATA of the stream.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "component/traffic_processing/protocollers/web_socket/fields_info.h"
#include "tests/http2_sessions/fixture.h"

namespace h2s {
namespace {

using testhost::ProtocolDetectorImpl;
using testhost::ProtocolEvent;
using testhost::ProtocolProcessorImpl;

// Every new detector detects at once; its processor runs `on_data` and `on_end`.
void Detecting(Harness& h, testhost::ProcessorDataHook on_data = {}, testhost::ProcessorEndHook on_end = {}) {
  h.detectors->OnNewDetector([on_data, on_end](ProtocolDetectorImpl& d) {
    d.QueueVerdicts({tm::kVerdictDetected});
    d.SetProcessorHooks(on_data, on_end);
  });
}

uvo::result_t Send(ProtocolProcessorImpl& p, std::uint32_t direction, std::string_view bytes) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return p.controller()->SendData(direction, b, b + bytes.size());
}

// CONNECT on stream 1 answered with 200: both heads went on, without END_STREAM.
void OpenTunnel(Harness& h, const Fields& request = Connect()) {
  h.Open();
  ASSERT_EQ(h.ClientHeaders(1, request, false), 0);
  ASSERT_EQ(h.ServerSees(), "H1");
  ASSERT_EQ(h.ServerHeaders(1, Status("200"), false), 0);
  ASSERT_EQ(h.ClientSees(), "H1");
}

const char* const kStart = "Stream(1): Start tunneling";

TEST(Tunnel, TheInnerProcessorGetsTheBytesAndItsOutputLeavesAsData) {
  Harness h;
  Detecting(h, [](ProtocolProcessorImpl& p, std::uint32_t direction, std::string_view bytes) {
    if (direction == 0) {
      Send(p, 1, "pong:" + std::string(bytes));
      Send(p, 0, bytes);
    }
    return uvo::sOk;
  });
  OpenTunnel(h);
  EXPECT_FALSE(h.Traced(kStart));
  ASSERT_EQ(h.ClientData(1, "ping"), 0);
  EXPECT_TRUE(h.Traced(kStart));
  EXPECT_EQ(h.detectors->log()->received(1, 0), "ping");
  const auto client = h.ToClient();
  EXPECT_EQ(h2p::Describe(client), "D1:9");
  EXPECT_EQ(Body(client), "pong:ping");
  const auto server = h.ToServer();
  EXPECT_EQ(h2p::Describe(server), "D1:4");
  EXPECT_EQ(Body(server), "ping");
  ASSERT_EQ(h.listeners->listeners().size(), 1u);
  EXPECT_EQ(h.listeners->listeners()[0]->received(0), "ping");
  // The tunnel's connection is its own, over the outer one.
  ASSERT_EQ(h.detectors->connections().size(), 1u);
  EXPECT_NE(h.detectors->connections()[0], static_cast<tm::IConnectionInfoEx*>(h.host.connection.get()));
}

// The first event is the client's empty END_STREAM: the tunnel starts and the server gets the
// end; later client data on the stream is a stream error STREAM_CLOSED.
TEST(Tunnel, AnEmptyEndOfStreamStartsItAndDataAfterTheEndResetsIt) {
  Harness h;
  Detecting(h);
  OpenTunnel(h);
  ASSERT_EQ(h.ClientData(1, "", true), 0);
  EXPECT_TRUE(h.Traced(kStart));
  EXPECT_EQ(h.ServerSees(), "D1:0+");
  EXPECT_EQ(h.listeners->listeners().at(0)->ends(0), 1);
  ASSERT_EQ(h.ClientData(1, "late"), 0);
  EXPECT_EQ(h.ClientSees(), "R1:5");
  EXPECT_EQ(h.ServerSees(), "R1:5");
  EXPECT_FALSE(h.Live(1));
}

TEST(Tunnel, ASecondCloseOfADirectionSendsNothing) {
  Harness h;
  std::vector<uvo::result_t> results;
  Detecting(h, [&results](ProtocolProcessorImpl& p, std::uint32_t, std::string_view) {
    results.push_back(p.controller()->Close(0));
    results.push_back(p.controller()->Close(0));
    return uvo::sOk;
  });
  OpenTunnel(h);
  ASSERT_EQ(h.ClientData(1, "x"), 0);
  EXPECT_EQ(results, (std::vector<uvo::result_t>{uvo::sOk, uvo::sOk}));
  EXPECT_EQ(h.ServerSees(), "D1:0+");
  // The client's own end is still taken on the side the inner processing closed.
  ASSERT_EQ(h.ClientData(1, "", true), 0);
  EXPECT_EQ(h.ServerSees(), "");
  EXPECT_EQ(h.ClientSees(), "");
}

// After SwitchToRetranslate the client's bytes reach the server unchanged, in DATA frames
// without END_STREAM.
TEST(Tunnel, RetranslatedBytesPassUnchanged) {
  Harness h;
  Detecting(h, [](ProtocolProcessorImpl& p, std::uint32_t, std::string_view) {
    return p.controller()->SwitchToRetranslate();
  });
  OpenTunnel(h);
  ASSERT_EQ(h.ClientData(1, "first"), 0);
  EXPECT_TRUE(h.Traced("Stream(1): Switch to RETRANSLATE mode"));
  EXPECT_EQ(h.ServerSees(), "");
  ASSERT_EQ(h.ClientData(1, "raw bytes"), 0);
  ASSERT_EQ(h.ServerData(1, "answer"), 0);
  const auto server = h.ToServer();
  EXPECT_EQ(h2p::Describe(server), "D1:9");
  EXPECT_EQ(Body(server), "raw bytes");
  EXPECT_EQ(Body(h.ToClient()), "answer");
  EXPECT_EQ(h.detectors->log()->received(1, 0), "first");
}

// The inner processor hands bytes back for a new detection: the next detector gets them.
TEST(Tunnel, SwitchToDetectFeedsTheHandedBackBytesToANewDetector) {
  Harness h;
  int detectors = 0;
  h.detectors->OnNewDetector([&detectors](ProtocolDetectorImpl& d) {
    if (++detectors > 1) {
      d.QueueVerdicts({tm::kVerdictNotThisProtocol});
      return;
    }
    d.QueueVerdicts({tm::kVerdictDetected});
    d.SetProcessorHooks(
        [](ProtocolProcessorImpl& p, std::uint32_t, std::string_view bytes) {
          const auto* rest = reinterpret_cast<const std::uint8_t*>(bytes.data()) + 8;  // after "upgrade!"
          return p.controller()->SwitchToDetect(rest, rest + bytes.size() - 8, nullptr, nullptr);
        },
        {});
  });
  OpenTunnel(h);
  ASSERT_EQ(h.ClientData(1, "upgrade!rest"), 0);
  EXPECT_TRUE(h.Traced("Stream(1): Switch to DETECT mode"));
  EXPECT_EQ(h.detectors->log()->detected(2, 0), "rest");
  EXPECT_EQ(Body(h.ToServer()), "rest");
  // The listener saw each byte once.
  EXPECT_EQ(h.listeners->listeners().at(0)->received(0), "upgrade!rest");
}

TEST(Tunnel, HeadersAfterTheSwitchResetTheStream) {
  Harness h;
  Detecting(h);
  OpenTunnel(h);
  ASSERT_EQ(h.ServerHeaders(1, {{"x-trailer", "1"}}, true), 0);
  EXPECT_EQ(h.ClientSees(), "R1:1");
  EXPECT_EQ(h.ServerSees(), "R1:1");
  EXPECT_FALSE(h.Live(1));
}

// 201 and 204 answer a CONNECT as any other response; only 200 opens a tunnel.
TEST(Tunnel, OnlyA200OpensATunnel) {
  {
    Harness h;
    h.Open();
    ASSERT_EQ(h.ClientHeaders(1, Connect(), false), 0);
    ASSERT_EQ(h.ServerHeaders(1, Status("201"), false), 0);
    ASSERT_EQ(h.ServerData(1, "body", true), 0);
    EXPECT_EQ(h.ClientSees(), "H1 D1:4+");
  }
  {
    Harness h;
    h.Open();
    ASSERT_EQ(h.ClientHeaders(1, Connect(), false), 0);
    ASSERT_EQ(h.ServerHeaders(1, Status("204"), true), 0);
    EXPECT_EQ(h.ClientSees(), "H1+");
    EXPECT_FALSE(h.Traced(kStart));
    EXPECT_TRUE(h.detectors->connections().empty());
  }
}

// The method test ignores letter case, over the whole word: "connect" is a CONNECT (its head
// goes on without END_STREAM and it takes no DATA), "CONNECTS" is not.
TEST(Tunnel, TheMethodIsConnectInAnyCaseButNotLonger) {
  struct Case {
    const char* method;
    const char* server;
    const char* client;
  } cases[] = {{"connect", "H1 R1:1", "R1:1"}, {"CONNECTS", "H1 D1:4", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    Harness h;
    h.Open();
    ASSERT_EQ(h.ClientHeaders(1, {{":method", c.method}, {":scheme", "https"}, {":path", "/"}, {":authority", "a:443"}},
                              false),
              0);
    ASSERT_EQ(h.ClientData(1, "body"), 0);
    EXPECT_EQ(h.ServerSees(), c.server);
    EXPECT_EQ(h.ClientSees(), c.client);
  }
}

// The inner processing terminates the tunnel: the stream is reset both ways.
TEST(Tunnel, TerminateResetsTheStream) {
  Harness h;
  Detecting(h, [](ProtocolProcessorImpl& p, std::uint32_t, std::string_view) { return p.controller()->Terminate(); });
  OpenTunnel(h);
  ASSERT_EQ(h.ClientData(1, "x"), 0);
  EXPECT_EQ(h.ClientSees(), "R1:0");
  EXPECT_EQ(h.ServerSees(), "R1:0");
  EXPECT_FALSE(h.Live(1));
}

// A web-socket CONNECT (RFC 8441) leaves its record in the tunnel connection's property bag
// before the tunnel's first byte is detected; a plain CONNECT leaves none.
TEST(Tunnel, AWebSocketConnectLeavesItsRecordBeforeTheFirstByte) {
  const Fields kWebSocket = {{":method", "CONNECT"},
                             {":protocol", "WebSocket"},
                             {":scheme", "https"},
                             {":path", "/chat"},
                             {":authority", "example.com"}};
  struct Case {
    const char* name;
    Fields request;
    bool record;
  } cases[] = {{"web socket", kWebSocket, true}, {"plain", Connect(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    bool found = false;
    std::string url;
    std::string protocol;
    std::vector<std::string> extensions;
    h.detectors->OnNewDetector([&](ProtocolDetectorImpl& d) {
      d.QueueVerdicts({tm::kVerdictNotThisProtocol});
      uvo::ref_ptr<traffic_processing::protocollers::web_socket::IFieldsInfo> info =
          traffic_processing::protocollers::web_socket::GetFieldsInfo(h.detectors->connections().back());
      found = static_cast<bool>(info);
      if (!info) return;
      uvo::types::string_t text;
      info->GetUrl()->GetNative(&text);
      url = std::string(text.view());
      info->GetProtocol(&text);
      protocol = std::string(text.view());
      traffic_processing::protocollers::web_socket::Extensions list;
      info->GetExtensions(&list);
      for (const auto& e : list) extensions.emplace_back(e.view());
    });
    h.Open();
    ASSERT_EQ(h.ClientHeaders(1, c.request, false), 0);
    ASSERT_EQ(
        h.ServerHeaders(
            1,
            With(Status("200"), {{"sec-websocket-protocol", "chat"},
                                 {"sec-websocket-extensions", "permessage-deflate; client_max_window_bits , x-foo"}}),
            false),
        0);
    ASSERT_EQ(h.ClientData(1, "frame"), 0);
    EXPECT_EQ(found, c.record);
    if (!c.record) continue;
    EXPECT_EQ(url, "wss://example.com/chat");
    EXPECT_EQ(protocol, "chat");
    EXPECT_EQ(extensions, (std::vector<std::string>{"permessage-deflate; client_max_window_bits", "x-foo"}));
    // The outer connection's bag is left alone.
    EXPECT_FALSE(traffic_processing::protocollers::web_socket::GetFieldsInfo(h.host.connection.get()));
  }
}

// A response filter holds the 200: the tunnel starts only once it went to the client, and no
// byte is lost; DATA while it is held is refused, never dropped unseen.
TEST(Tunnel, AHeldTwoHundredSwitchesOnItsRelease) {
  for (bool early_data : {false, true}) {
    SCOPED_TRACE(early_data ? "data while held" : "released");
    Harness h;
    Detecting(h);
    auto judge = h.host.AddResponse("judge", 2, [](ResponseFilter& f) { f.Await(); });
    h.Open();
    ASSERT_EQ(h.ClientHeaders(1, Connect(), false), 0);
    ASSERT_EQ(h.ServerSees(), "H1");
    ASSERT_EQ(h.ServerHeaders(1, Status("200"), false), 0);
    EXPECT_EQ(h.ClientSees(), "");
    if (early_data) {
      ASSERT_EQ(h.ServerData(1, "hello"), 0);
      EXPECT_EQ(h.ClientSees(), "R1:1");
      EXPECT_EQ(h.ServerSees(), "R1:1");
      EXPECT_FALSE(h.Traced(kStart));
      continue;
    }
    std::thread other([&] { EXPECT_EQ(judge->awaits.at(0)->Resume(), uvo::sOk); });
    other.join();
    const auto head = h.ToClient();
    EXPECT_EQ(h2p::Describe(head), "H1");
    EXPECT_EQ(FieldOf(HeadOf(head), ":status"), "200");
    ASSERT_EQ(h.ServerData(1, "hello"), 0);
    ASSERT_EQ(h.ClientData(1, "world"), 0);
    EXPECT_TRUE(h.Traced(kStart));
    EXPECT_EQ(h.detectors->log()->received(1, 1), "hello");
    EXPECT_EQ(h.detectors->log()->received(1, 0), "world");
  }
}

// A filter's own 200 to a CONNECT counts once it was written: the stream becomes a tunnel
// without the server ever hearing of it.
TEST(Tunnel, AFiltersTwoHundredOpensItToo) {
  Harness h;
  Detecting(h);
  auto answer = testhost::ResponseMessageFromText("HTTP/1.1 200 Connection established\r\n\r\n");
  h.host.AddRequest("proxy", 2, [&](RequestFilter& f) { f.Note(f.controller()->ResponseWith(answer.get())); });
  h.Open();
  ASSERT_EQ(h.ClientHeaders(1, Connect(), false), 0);
  const auto head = h.ToClient();
  EXPECT_EQ(h2p::Describe(head), "H1");
  EXPECT_EQ(FieldOf(HeadOf(head), ":status"), "200");
  ASSERT_EQ(h.ClientData(1, "inner"), 0);
  EXPECT_TRUE(h.Traced(kStart));
  EXPECT_EQ(h.detectors->log()->received(1, 0), "inner");
  EXPECT_EQ(h.ServerSees(), "");
}

// The end of a tunnel: the stream processor goes first, and what the inner processor sends at
// its end still leaves as DATA; then the controller is cut off.
TEST(Tunnel, TheInnerProcessorsLastOutputStillLeaves) {
  Harness h;
  std::vector<std::uint32_t> ended;
  Detecting(h, {}, [&ended](ProtocolProcessorImpl& p, std::uint32_t direction) {
    ended.push_back(direction);
    if (direction == 1) Send(p, 1, "bye");
    return uvo::sOk;
  });
  OpenTunnel(h);
  ASSERT_EQ(h.ClientData(1, "hi"), 0);
  h.Release();
  EXPECT_EQ(ended, (std::vector<std::uint32_t>{0, 1}));
  const auto client = h.ToClient();
  EXPECT_EQ(Body(client), "bye");
}

// An inner filter's thread keeps calling the inner controller while the stream ends: every
// call lands before the end or answers eInvalidState after it, never reaching a session that
// is gone.
TEST(Tunnel, AControllerCalledAcrossTheEndReachesNothingAfterIt) {
  Harness h;
  uvo::ref_ptr<tm::IConnectionController> inner;
  std::vector<uvo::result_t> at_end;
  Detecting(
      h,
      [&inner](ProtocolProcessorImpl& p, std::uint32_t, std::string_view) {
        inner = uvo::ref_ptr<tm::IConnectionController>(p.controller());
        return uvo::sOk;
      },
      [&at_end](ProtocolProcessorImpl& p, std::uint32_t) {
        at_end.push_back(Send(p, 1, "end"));
        return uvo::sOk;
      });
  OpenTunnel(h);
  ASSERT_EQ(h.ClientData(1, "hi"), 0);
  ASSERT_TRUE(inner);
  std::atomic<bool> started{false};
  uvo::result_t last = uvo::sOk;
  std::thread filter([&] {
    for (;;) {
      const auto* b = reinterpret_cast<const std::uint8_t*>("x");
      last = inner->SendData(1, b, b + 1);
      started = true;
      if (last != uvo::sOk) return;
    }
  });
  while (!started) std::this_thread::yield();
  ASSERT_EQ(h.Client(Writer::RstStream(1, hp::kCancel)), 0);
  filter.join();
  EXPECT_EQ(last, uvo::eInvalidState);
  const auto* b = reinterpret_cast<const std::uint8_t*>("y");
  EXPECT_EQ(inner->SendData(1, b, b + 1), uvo::eInvalidState);
  // The stream processor went before the controller was cut off.
  EXPECT_EQ(at_end, (std::vector<uvo::result_t>{uvo::sOk, uvo::sOk}));
  const auto events = h.detectors->log()->events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.back().kind, ProtocolEvent::kProcessorDestroyed);
  EXPECT_FALSE(h.Live(1));
}

// The tunnel's end of stream goes whatever the windows: here both the stream window and the
// connection window toward the client are 0.
TEST(Tunnel, ItsEndOfStreamGoesAtWindowZero) {
  Harness h;
  Detecting(h);
  h.Open();
  // Another stream uses up the connection window toward the client.
  ASSERT_EQ(h.ClientHeaders(3, Get(), true), 0);
  ASSERT_EQ(h.ServerHeaders(3, Status("200"), false), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(h.ServerData(3, std::string(16384, 'a')), 0);
  ASSERT_EQ(h.ServerData(3, std::string(16383, 'a'), true), 0);
  EXPECT_EQ(Body(h.ToClient()).size(), 65535u);
  // New streams toward the client start with a window of 0.
  ASSERT_EQ(h.Client(Writer::Settings({{hp::kSettingsInitialWindowSize, 0}})), 0);
  ASSERT_EQ(h.Server(Writer::SettingsAck()), 0);
  h.ToClient();
  ASSERT_EQ(h.ClientHeaders(5, Connect(), false), 0);
  ASSERT_EQ(h.ServerHeaders(5, Status("200"), false), 0);
  EXPECT_EQ(h.ClientSees(), "H5");
  ASSERT_EQ(h.ServerData(5, "", true), 0);
  EXPECT_EQ(h.ClientSees(), "D5:0+");
}

}  // namespace
}  // namespace h2s
