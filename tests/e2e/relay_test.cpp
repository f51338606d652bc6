// The proxy's traffic loop over real loopback sockets, with a detector and processors scripted
// by content so that the outcome does not depend on how TCP splits the bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cctype>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testhost/protocol_processor.h"
#include "testhost/proxy/event_loop.h"
#include "testhost/proxy/relay.h"
#include "testhost/tracer.h"

namespace {

namespace tm = traffic_processing::traffic_monitor;
using testhost::proxy::Relay;

constexpr std::string_view kMagic = "PROC";

std::string Upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

// Detects "PROC" at the start of the client's bytes, whatever the deliveries; anything else,
// or the server speaking first, is not this protocol.
class MagicDetectorImpl : public uvo::object::Ifaces<tm::IProtocolDetector> {
 public:
  struct Script {
    uvo::result_t create_result = uvo::sOk;
    testhost::ProcessorDataHook on_data;
    testhost::ProcessorEndHook on_end;
  };
  explicit MagicDetectorImpl(const Script& script) : script_(script) {}

  uvo::result_t Detect(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end,
                       std::uint32_t* verdict) noexcept override {
    if (direction != 0) {
      *verdict = tm::kVerdictNotThisProtocol;
      return uvo::sOk;
    }
    seen_.append(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
    const std::size_t n = std::min(seen_.size(), kMagic.size());
    if (seen_.compare(0, n, kMagic.substr(0, n)) != 0) {
      *verdict = tm::kVerdictNotThisProtocol;
    } else {
      *verdict = n == kMagic.size() ? tm::kVerdictDetected : tm::kVerdictHold;
    }
    return uvo::sOk;
  }
  uvo::result_t CreateProtocolProcessor(tm::IConnectionController* controller,
                                        tm::IProtocolProcessor** out) noexcept override {
    if (uvo::failed(script_.create_result)) return script_.create_result;
    *out = testhost::ProtocolProcessor::Create(controller, std::make_shared<testhost::ProtocolLog>(), script_.on_data,
                                               script_.on_end);
    return uvo::sOk;
  }

 private:
  const Script& script_;
  std::string seen_;
};

class MagicFactoryImpl : public uvo::object::Ifaces<tm::IProtocolDetectorFactory> {
 public:
  MagicDetectorImpl::Script script;
  int created = 0;
  // What the last connection answered: decrypted TLS, and whether it has a client process.
  bool tls = false;
  bool process = false;
  uvo::ref_ptr<tm::IConnectionInfoEx> connection;  // the last one
  uvo::result_t CreateProtocolDetector(tm::IConnectionInfoEx* connection, tm::IProtocolDetector** out) noexcept override {
    ++created;
    this->connection = uvo::ref_ptr<tm::IConnectionInfoEx>(connection);
    connection->IsTls(&tls);
    process = connection->GetProcess() != nullptr;
    *out = testhost::HostObject<MagicDetectorImpl>::Create(script);
    return uvo::sOk;
  }
};

int ListenLoopback(sockaddr_in& address) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 4) != 0) return -1;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return fd;
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything until the peer's end; `ended` is false when the read gave up (timeout or error).
std::string ReadToEnd(int fd, bool* ended = nullptr) {
  std::string all;
  char buffer[65536];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      if (ended) *ended = n == 0;
      return all;
    }
    all.append(buffer, static_cast<std::size_t>(n));
  }
}

// One connection through a Relay between a client (this thread) and a server thread.
class RelayTest : public ::testing::Test {
 protected:
  struct Exchange {
    // The client sends each piece once the server has received as many bytes as were sent before it.
    std::vector<std::string> pieces;
    // Sent by the server once the client's side has ended.
    std::string reply;
    // The server echoes each delivery at once instead.
    bool echo = false;
    // The client half-closes after its last piece.
    bool half_close = true;
    // When set, the client waits this long before each later piece instead, for pieces that the
    // proxy is meant to hold.
    std::chrono::milliseconds pause{0};
    // The proxy's --decrypted-tls.
    bool decrypted_tls = false;
  };
  struct Outcome {
    std::string at_server;
    std::string at_client;
    bool client_saw_end = false;  // the proxy closed towards the client before the client gave up
    testhost::proxy::RelaySummary summary;
  };

  Outcome Run(const std::string& request, const std::string& reply, bool echo = false) {
    return Run(Exchange{{request}, reply, echo});
  }

  Outcome Run(const Exchange& exchange) {
    sockaddr_in upstream;
    sockaddr_in front;
    const int upstream_listener = ListenLoopback(upstream);
    const int front_listener = ListenLoopback(front);
    EXPECT_GE(upstream_listener, 0);
    EXPECT_GE(front_listener, 0);
    Outcome outcome;
    std::mutex mutex;
    std::condition_variable arrived;
    std::thread server([&] {
      const int fd = accept(upstream_listener, nullptr, nullptr);
      char buffer[65536];
      for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        {
          std::lock_guard<std::mutex> lock(mutex);
          outcome.at_server.append(buffer, static_cast<std::size_t>(n));
        }
        arrived.notify_all();
        if (exchange.echo) WriteAll(fd, std::string_view(buffer, static_cast<std::size_t>(n)));
      }
      if (!exchange.echo) WriteAll(fd, exchange.reply);
      close(fd);
    });
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    // A loop that stalls fails the test instead of hanging it.
    const timeval patience{5, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&front), sizeof front), 0);
    const int accepted = accept(front_listener, nullptr, nullptr);
    sockaddr_storage target{};
    std::memcpy(&target, &upstream, sizeof upstream);
    Relay relay(accepted, target, sizeof upstream, factory_.get(), tracer_.get(), 1);
    relay.SetDecryptedTls(exchange.decrypted_tls);
    std::thread loop([&] { relay.Run(); });
    std::thread writer([&] {
      std::size_t sent = 0;
      for (const std::string& piece : exchange.pieces) {
        if (exchange.pause.count() > 0 && sent > 0) {
          std::this_thread::sleep_for(exchange.pause);
        } else {
          std::unique_lock<std::mutex> lock(mutex);
          arrived.wait_for(lock, std::chrono::seconds(5), [&] { return outcome.at_server.size() >= sent; });
        }
        WriteAll(client, piece);
        sent += piece.size();
      }
      if (exchange.half_close) shutdown(client, SHUT_WR);
    });
    outcome.at_client = ReadToEnd(client, &outcome.client_saw_end);
    EXPECT_TRUE(outcome.client_saw_end) << "the connection stalled";
    writer.join();
    // A client that keeps its side open ends the connection itself once it has read the end.
    if (!exchange.half_close) shutdown(client, SHUT_WR);
    loop.join();
    server.join();
    close(client);
    close(front_listener);
    close(upstream_listener);
    outcome.summary = relay.summary();
    return outcome;
  }

  bool Traced(std::string_view text) const {
    for (const auto& r : tracer_->records()) {
      if (r.text.find(text) != std::string::npos) return true;
    }
    return false;
  }

  uvo::ref_ptr<testhost::HostObject<MagicFactoryImpl>> factory_ = testhost::make<MagicFactoryImpl>();
  uvo::ref_ptr<testhost::Tracer> tracer_ = testhost::make<testhost::TracerImpl>();
};

// Forwards each delivery upper-cased and each end as a half-close.
void UpperCasing(MagicDetectorImpl::Script& script) {
  script.on_data = [](testhost::ProtocolProcessorImpl& p, std::uint32_t d, std::string_view bytes) {
    const std::string up = Upper(bytes);
    const auto* b = reinterpret_cast<const std::uint8_t*>(up.data());
    return p.controller()->SendData(d, b, b + up.size());
  };
  script.on_end = [](testhost::ProtocolProcessorImpl& p, std::uint32_t d) { return p.controller()->Close(d); };
}

TEST_F(RelayTest, UndetectedConnectionsPassUnchangedBothWaysWithHalfClose) {
  struct Case {
    const char* name;
    std::string request;
  };
  const Case cases[] = {
      {"another protocol", "hello\n"},
      {"still undecided at the client's end", "PR"},
      {"no bytes at all", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = Run(c.request, "world\n");
    EXPECT_EQ(o.at_server, c.request);
    EXPECT_EQ(o.at_client, "world\n");
    EXPECT_EQ(o.summary.protocol, "none");
    EXPECT_EQ(o.summary.received[0], c.request.size());
    EXPECT_EQ(o.summary.sent[0], c.request.size());
    EXPECT_EQ(o.summary.sent[1], 6u);
  }
}

TEST_F(RelayTest, DetectedConnectionGoesThroughTheProcessorHeldBytesFirst) {
  UpperCasing(factory_->script);
  Exchange exchange{{"PR", "OC rest of the request"}, "reply"};
  exchange.pause = std::chrono::milliseconds(30);  // the detector holds "PR" meanwhile
  const Outcome o = Run(exchange);
  EXPECT_EQ(o.at_server, "PROC REST OF THE REQUEST");
  EXPECT_EQ(o.at_client, "REPLY");
  EXPECT_EQ(o.summary.protocol, "HTTP");  // detected; this detector writes no protocol trace
  EXPECT_EQ(o.summary.received[0], 24u);
}

TEST_F(RelayTest, ProcessorThatCannotBeMadeLeavesTheConnectionUnchanged) {
  factory_->script.create_result = uvo::eNotImplemented;
  const Outcome o = Run("PROC data", "ok");
  EXPECT_EQ(o.at_server, "PROC data");
  EXPECT_EQ(o.at_client, "ok");
  EXPECT_NE(o.summary.note.find("0x80000043"), std::string::npos) << o.summary.note;
  EXPECT_TRUE(Traced("CreateProtocolProcessor failed (0x80000043)"));
}

TEST_F(RelayTest, SwitchToDetectHandsTheUnprocessedBytesToANewDetector) {
  // The processor handles bytes up to '|' and gives the rest back to detection, which finds
  // another protocol there: the rest passes unchanged.
  factory_->script.on_data = [](testhost::ProtocolProcessorImpl& p, std::uint32_t d, std::string_view bytes) {
    const auto bar = bytes.find('|');
    const std::string mine = Upper(bytes.substr(0, bar));
    const auto* b = reinterpret_cast<const std::uint8_t*>(mine.data());
    uvo::result_t r = p.controller()->SendData(d, b, b + mine.size());
    if (bar != std::string_view::npos) {
      const auto* rest = reinterpret_cast<const std::uint8_t*>(bytes.data() + bar + 1);
      const auto* rest_end = reinterpret_cast<const std::uint8_t*>(bytes.data() + bytes.size());
      r = d == 0 ? p.controller()->SwitchToDetect(rest, rest_end, nullptr, nullptr)
                 : p.controller()->SwitchToDetect(nullptr, nullptr, rest, rest_end);
    }
    return r;
  };
  const Outcome o = Run("PROC a|plain text", "answer");
  EXPECT_EQ(o.at_server, "PROC Aplain text");
  EXPECT_EQ(o.at_client, "answer");
  EXPECT_EQ(factory_->created, 2);
}

TEST_F(RelayTest, FailedOrTerminatingProcessorClosesBothSidesForwardingNothing) {
  std::thread async;
  struct Case {
    const char* name;
    testhost::ProcessorDataHook on_data;
  };
  const Case cases[] = {
      {"ProcessData fails", [](testhost::ProtocolProcessorImpl&, std::uint32_t, std::string_view) {
         return uvo::eUnexpected;
       }},
      {"the processor terminates", [](testhost::ProtocolProcessorImpl& p, std::uint32_t, std::string_view) {
         return p.controller()->Terminate();
       }},
      // As a timer of the processor would: the loop sits in poll and must be woken.
      {"the processor terminates from another thread",
       [&](testhost::ProtocolProcessorImpl& p, std::uint32_t, std::string_view) {
         uvo::ref_ptr<tm::IConnectionController> controller(p.controller());
         async = std::thread([controller] {
           std::this_thread::sleep_for(std::chrono::milliseconds(50));
           controller->Terminate();
         });
         return uvo::sOk;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    factory_->script = {};
    factory_->script.on_data = c.on_data;
    const Outcome o = Run(Exchange{{"PROC data"}, "never", false, false});
    if (async.joinable()) async.join();
    EXPECT_EQ(o.at_server, "");
    EXPECT_EQ(o.at_client, "");
  }
}

TEST_F(RelayTest, EndOfDataHalfClosesTowardsTheOtherPeerOnceWhatTheProcessorSentIsOut) {
  // The processor forwards nothing until a side ends and never closes anything itself: each
  // peer must still get the bytes sent during EndOfData, then a FIN.
  std::string buffered[2];
  factory_->script.on_data = [&](testhost::ProtocolProcessorImpl&, std::uint32_t d, std::string_view bytes) {
    buffered[d] += Upper(bytes);
    return uvo::sOk;
  };
  factory_->script.on_end = [&](testhost::ProtocolProcessorImpl& p, std::uint32_t d) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(buffered[d].data());
    return p.controller()->SendData(d, b, b + buffered[d].size());
  };
  const Outcome o = Run("PROC data", "reply");
  EXPECT_EQ(o.at_server, "PROC DATA");
  EXPECT_EQ(o.at_client, "REPLY");
  EXPECT_TRUE(o.client_saw_end);
}

TEST_F(RelayTest, AfterAFailedCallThePeersGetWhatTheModuleSentAndAFinNotAReset) {
  const auto send_goodbye = [](testhost::ProtocolProcessorImpl& p) {
    const std::string_view bye = "GOAWAY";
    const auto* b = reinterpret_cast<const std::uint8_t*>(bye.data());
    p.controller()->SendData(1, b, b + bye.size());
    return uvo::eUnexpected;
  };
  struct Case {
    const char* name;
    bool fail_at_end;  // else the first delivery fails
    std::string at_server;
  };
  const Case cases[] = {{"ProcessData fails", false, ""}, {"EndOfData fails", true, "PROC DATA"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    factory_->script = {};
    if (c.fail_at_end) {
      UpperCasing(factory_->script);
      factory_->script.on_end = [&](testhost::ProtocolProcessorImpl& p, std::uint32_t) { return send_goodbye(p); };
    } else {
      factory_->script.on_data = [&](testhost::ProtocolProcessorImpl& p, std::uint32_t, std::string_view) {
        return send_goodbye(p);
      };
    }
    // More than one read: what the relay has not read when the call fails must be drained, or
    // closing the socket resets the connection.
    const std::string request = c.fail_at_end ? "PROC data" : "PROC " + std::string(512 << 10, 'x');
    const Outcome o = Run(request, "never");
    EXPECT_EQ(o.at_server, c.at_server);
    EXPECT_EQ(o.at_client, "GOAWAY");
    EXPECT_TRUE(o.client_saw_end);
    EXPECT_NE(o.summary.note.find("closed: "), std::string::npos) << o.summary.note;
  }
}

TEST_F(RelayTest, AfterRetranslateOrAFinishedProcessorTheRestPassesUnchanged) {
  struct Case {
    const char* name;
    bool retranslate_on_data;  // else the processor reports itself finished at the client's end
  };
  for (const Case c : {Case{"SwitchToRetranslate", true}, Case{"EndOfData answers 1", false}}) {
    SCOPED_TRACE(c.name);
    factory_->script = {};
    UpperCasing(factory_->script);
    const auto forward = factory_->script.on_data;
    const auto end = factory_->script.on_end;
    if (c.retranslate_on_data) {
      factory_->script.on_data = [forward](testhost::ProtocolProcessorImpl& p, std::uint32_t d, std::string_view b) {
        const uvo::result_t r = forward(p, d, b);
        return uvo::failed(r) ? r : p.controller()->SwitchToRetranslate();
      };
    } else {
      factory_->script.on_end = [end](testhost::ProtocolProcessorImpl& p, std::uint32_t d) {
        const uvo::result_t r = end(p, d);
        return uvo::failed(r) ? r : uvo::sFalse;
      };
    }
    const Outcome o = Run(Exchange{{"PROC a", "bc"}, "Reply"});
    EXPECT_EQ(o.at_server, c.retranslate_on_data ? "PROC Abc" : "PROC ABC");
    EXPECT_EQ(o.at_client, "Reply");
  }
}

TEST_F(RelayTest, WritesFromAnotherThreadGoOutWhileTheLoopWaits) {
  // As an asynchronous controller does: more than the socket takes at once, so that the loop,
  // asleep meanwhile, must finish the write, then a half-close.
  std::thread async;
  std::string big(4 << 20, '\0');
  std::mt19937 random(11);
  for (char& c : big) c = static_cast<char>(random());
  factory_->script.on_data = [&](testhost::ProtocolProcessorImpl& p, std::uint32_t, std::string_view) {
    uvo::ref_ptr<tm::IConnectionController> controller(p.controller());
    async = std::thread([controller, &big] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const auto* b = reinterpret_cast<const std::uint8_t*>(big.data());
      controller->SendData(1, b, b + big.size());
      controller->Close(1);
    });
    return uvo::sOk;
  };
  const Outcome o = Run(Exchange{{"PROC data"}, "", false, false});
  async.join();
  EXPECT_TRUE(o.at_client == big) << o.at_client.size() << " bytes at the client";
  EXPECT_EQ(o.at_server, "");
}

TEST_F(RelayTest, ControllerKeptPastTheConnectionAnswersInvalidState) {
  uvo::ref_ptr<tm::IConnectionController> kept;
  UpperCasing(factory_->script);
  auto forward = factory_->script.on_data;
  factory_->script.on_data = [&](testhost::ProtocolProcessorImpl& p, std::uint32_t d, std::string_view bytes) {
    kept = uvo::ref_ptr<tm::IConnectionController>(p.controller());
    return forward(p, d, bytes);
  };
  Run("PROC x", "y");
  ASSERT_TRUE(kept);
  const std::uint8_t byte = 'z';
  EXPECT_EQ(kept->SendData(1, &byte, &byte + 1), uvo::eInvalidState);
  EXPECT_EQ(kept->Close(0), uvo::eInvalidState);
  EXPECT_EQ(kept->SwitchToRetranslate(), uvo::eInvalidState);
}

TEST_F(RelayTest, LargeTransfersBothWaysAtOnceArriveWhole) {
  // The server echoes while the client is still sending: both directions are busy at once and
  // the proxy must buffer and resume partial writes without losing or reordering bytes.
  std::mt19937 random(7);
  std::string request(3 << 20, '\0');
  for (char& c : request) c = static_cast<char>(random());
  struct Case {
    const char* name;
    bool processed;
  };
  for (const Case c : {Case{"passed through", false}, Case{"processed", true}}) {
    SCOPED_TRACE(c.name);
    factory_->script = {};
    if (c.processed) UpperCasing(factory_->script);
    const std::string sent = c.processed ? std::string(kMagic) + request : request;
    const Outcome o = Run(sent, "", true);
    const std::string expected = c.processed ? Upper(sent) : sent;
    EXPECT_TRUE(o.at_server == expected) << o.at_server.size() << " bytes at the server";
    EXPECT_TRUE(o.at_client == expected) << o.at_client.size() << " bytes at the client";
    // The relay's connection keeps no record of its calls, which would grow with every event.
    ASSERT_TRUE(factory_->connection);
    EXPECT_TRUE(static_cast<testhost::ConnectionInfoImpl*>(factory_->connection.get())->calls().empty());
  }
}

TEST_F(RelayTest, TheDecryptedTlsSwitchMakesConnectionsAnswerTlsWithAClientProcess) {
  for (bool decrypted : {false, true}) {
    SCOPED_TRACE(decrypted);
    Exchange exchange{{"plain bytes"}, "reply"};
    exchange.decrypted_tls = decrypted;
    const Outcome outcome = Run(exchange);
    EXPECT_EQ(outcome.at_server, "plain bytes");
    EXPECT_EQ(factory_->tls, decrypted);
    EXPECT_EQ(factory_->process, decrypted);
  }
}

}  // namespace

namespace {

// The proxy's arrangement: loops on threads of their own, connections handed over as accepted.
TEST(EventLoopTest, LoopsCarryConnectionsHandedOverAndEndTheRestOnStop) {
  sockaddr_in upstream;
  sockaddr_in front;
  const int upstream_listener = ListenLoopback(upstream);
  const int front_listener = ListenLoopback(front);
  ASSERT_GE(upstream_listener, 0);
  ASSERT_GE(front_listener, 0);
  constexpr int kConnections = 6;
  // An echo server, a thread per connection.
  std::vector<std::thread> echoes;
  std::thread server([&] {
    for (int i = 0; i < kConnections; ++i) {
      const int fd = accept(upstream_listener, nullptr, nullptr);
      if (fd < 0) return;
      echoes.emplace_back([fd] {
        char buffer[4096];
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) WriteAll(fd, std::string_view(buffer, n));
        close(fd);
      });
    }
  });
  std::mutex mutex;
  std::vector<std::string> notes;
  testhost::proxy::EventLoop loops[2] = {
      testhost::proxy::EventLoop([&](Relay& r) {
        std::lock_guard lock(mutex);
        notes.push_back(r.summary().note);
      }),
      testhost::proxy::EventLoop([&](Relay& r) {
        std::lock_guard lock(mutex);
        notes.push_back(r.summary().note);
      })};
  std::thread threads[2] = {std::thread([&] { loops[0].Run(); }), std::thread([&] { loops[1].Run(); })};
  // One factory a loop: the scripted factory counts without a lock.
  uvo::ref_ptr<testhost::HostObject<MagicFactoryImpl>> factories[2] = {testhost::make<MagicFactoryImpl>(),
                                                                        testhost::make<MagicFactoryImpl>()};
  std::vector<int> clients;
  for (int i = 0; i < kConnections; ++i) {
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    const timeval patience{5, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&front), sizeof front), 0);
    sockaddr_storage target{};
    std::memcpy(&target, &upstream, sizeof upstream);
    loops[i % 2].Adopt(std::make_unique<Relay>(accept(front_listener, nullptr, nullptr), target, sizeof upstream,
                                               factories[i % 2].get(), nullptr, static_cast<std::uint32_t>(i)));
    clients.push_back(client);
  }
  // All but the last end by themselves; the last is still open when the loops stop.
  for (int i = 0; i < kConnections; ++i) {
    const std::string text = "connection " + std::to_string(i);
    WriteAll(clients[i], text);
    if (i + 1 < kConnections) shutdown(clients[i], SHUT_WR);
    std::string echoed;
    char buffer[256];
    while (echoed.size() < text.size()) {
      const ssize_t n = recv(clients[i], buffer, sizeof buffer, 0);
      if (n <= 0) break;
      echoed.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(echoed, text);
    if (i + 1 < kConnections) {
      bool ended = false;
      ReadToEnd(clients[i], &ended);
      EXPECT_TRUE(ended);
    }
  }
  for (auto& loop : loops) loop.Stop();
  for (auto& thread : threads) thread.join();
  bool ended = false;
  ReadToEnd(clients.back(), &ended);
  EXPECT_TRUE(ended) << "the open connection outlived the loops";
  ASSERT_EQ(notes.size(), static_cast<std::size_t>(kConnections));
  EXPECT_EQ(std::count(notes.begin(), notes.end(), "ended by the proxy's stop"), 1);
  for (int fd : clients) close(fd);
  server.join();
  for (auto& echo : echoes) echo.join();
  close(front_listener);
  close(upstream_listener);
}

}  // namespace

namespace {

// Output queues borrow their room from the loop: any number of small ones come back for the
// next messages, but at most two large ones stay, and nothing larger than a full read.
TEST(EventLoopTest, SpareQueuesKeepSmallRoomsAndAtMostTwoLargeOnes) {
  using testhost::proxy::EventLoop;
  EventLoop loop;
  const auto given = [&](std::size_t room) {
    std::string queue;
    queue.reserve(room);
    queue.assign(10, 'x');
    loop.GiveBack(queue);
    EXPECT_TRUE(queue.empty());
    return queue.capacity();
  };
  EXPECT_LE(given(EventLoop::kReadBufferSize * 4), std::string().capacity());  // too large to keep
  for (int i = 0; i < 3; ++i) given(EventLoop::kReadBufferSize);
  for (int i = 0; i < 300; ++i) given(1500);
  std::size_t small = 0;
  std::size_t large = 0;
  for (;;) {
    std::string queue;
    loop.TakeSpare(queue);
    if (queue.capacity() <= std::string().capacity()) break;
    EXPECT_TRUE(queue.empty());
    (queue.capacity() >= EventLoop::kReadBufferSize ? large : small) += 1;
  }
  EXPECT_EQ(small, 300U);
  EXPECT_EQ(large, 2U);
  // A queue that already holds bytes keeps them.
  given(1500);
  std::string busy = "pending";
  loop.TakeSpare(busy);
  EXPECT_EQ(busy, "pending");
}

}  // namespace

namespace {

// Each direction takes back the rooms its own queues gave: a large answer's room is not spent
// on a small request, nor the other way round; the bound on what is kept covers both.
TEST(EventLoopTest, SpareQueuesStayWithTheirDirection) {
  using testhost::proxy::EventLoop;
  EventLoop loop;
  const auto give = [&](std::size_t room, std::uint32_t direction) {
    std::string queue;
    queue.reserve(room);
    queue.assign(10, 'x');
    loop.GiveBack(queue, direction);
  };
  const auto take = [&](std::uint32_t direction) {
    std::string queue;
    loop.TakeSpare(queue, direction);
    return queue.capacity();
  };
  give(16 << 10, 1);
  give(256, 0);
  EXPECT_GE(take(1), std::size_t{16 << 10});
  EXPECT_LE(take(1), std::string().capacity());
  const std::size_t small = take(0);
  EXPECT_GE(small, 256U);
  EXPECT_LT(small, std::size_t{16 << 10});
  for (int i = 0; i < 400; ++i) give(1500, 0);
  for (int i = 0; i < 400; ++i) give(1500, 1);
  std::size_t kept = 0;
  for (std::uint32_t direction : {0U, 1U}) {
    while (take(direction) > std::string().capacity()) ++kept;
  }
  EXPECT_LT(kept, 800U);
  EXPECT_GE(kept, 400U);
}

}  // namespace
