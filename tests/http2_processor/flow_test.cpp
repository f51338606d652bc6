// Flow control through the processor between two peers that keep their windows as RFC 9113
// section 6.9 says: large bodies both ways with small windows reopened frame by frame, a
// SETTINGS decrease in the middle of a body, a held upload, and h2c with a second request.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tests/http2_processor/processor_test_util.h"

namespace h2p {
namespace {

// One peer: sends DATA as far as its send windows allow, checks that nothing it receives goes
// beyond its receive windows, and grants back what it received.
class Peer {
 public:
  Peer(Harness& h, std::uint32_t side) : h_(h), side_(side) {}

  void Send(std::uint32_t stream, std::string body, bool end) {
    pending_[stream] += body;
    if (end) end_after_.insert(stream);
  }
  // Grants each DATA frame back at once, on the stream and on the connection.
  bool grant_per_frame = true;
  // A change of this peer's SETTINGS_INITIAL_WINDOW_SIZE, in effect at the ACK.
  void ChangeInitialWindow(std::uint32_t value) {
    out_ += Writer::Settings({{4, value}});
    pending_initial_.push_back(value);
  }
  void Grant(std::uint32_t stream, std::uint32_t n) {
    out_ += Writer::WindowUpdate(stream, n) + Writer::WindowUpdate(0, n);
    recv_[stream] += n;
    conn_recv_ += n;
  }

  // What the peer writes now.
  std::string Step() {
    for (auto& [stream, body] : pending_) {
      for (;;) {
        const std::int64_t room = std::min(SendWindow(stream), conn_send_);
        const bool ending = end_after_.count(stream) != 0;
        if (body.empty()) {
          if (ending) {
            out_ += Writer::Data(stream, "", true);
            end_after_.erase(stream);
          }
          break;
        }
        if (room <= 0) break;
        const std::size_t n = std::min<std::size_t>({body.size(), static_cast<std::size_t>(room), 16384});
        const bool last = ending && n == body.size();
        out_ += Writer::Data(stream, body.substr(0, n), last);
        if (last) end_after_.erase(stream);
        body.erase(0, n);
        send_[stream] = SendWindow(stream) - static_cast<std::int64_t>(n);
        conn_send_ -= static_cast<std::int64_t>(n);
        sent_ += n;
      }
    }
    return std::exchange(out_, {});
  }

  void Receive(const std::vector<WireFrame>& frames) {
    for (const WireFrame& f : frames) {
      switch (f.type) {
        case hp::kDataFrame: {
          const std::int64_t n = static_cast<std::int64_t>(f.payload.size());
          if (!recv_.count(f.stream)) recv_[f.stream] = own_initial_;
          EXPECT_LE(n, recv_[f.stream]) << "side " << side_ << " stream window overrun";
          EXPECT_LE(n, conn_recv_) << "side " << side_ << " connection window overrun";
          recv_[f.stream] -= n;
          conn_recv_ -= n;
          received_[f.stream] += f.payload;
          if (f.end_stream()) ended_.insert(f.stream);
          if (grant_per_frame && n > 0) Grant(f.stream, static_cast<std::uint32_t>(n));
          break;
        }
        case hp::kWindowUpdateFrame:
          if (f.stream == 0) {
            conn_send_ += f.Value();
          } else {
            send_[f.stream] = SendWindow(f.stream) + f.Value();
          }
          break;
        case hp::kSettingsFrame:
          if (f.IsSettingsAck()) {
            ASSERT_FALSE(pending_initial_.empty());
            const std::int64_t delta = static_cast<std::int64_t>(pending_initial_.front()) - own_initial_;
            own_initial_ = pending_initial_.front();
            pending_initial_.erase(pending_initial_.begin());
            for (auto& [stream, window] : recv_) window += delta;
            break;
          }
          for (const auto& [id, value] : f.Entries()) {
            if (id != 4) continue;
            const std::int64_t delta = static_cast<std::int64_t>(value) - peer_initial_;
            peer_initial_ = value;
            for (auto& [stream, window] : send_) {
              window += delta;
              lowest_send_window_ = std::min(lowest_send_window_, window);
            }
          }
          out_ += Writer::SettingsAck();
          break;
        case hp::kHeadersFrame: heads_.push_back(f.stream); break;
        default: ADD_FAILURE() << "side " << side_ << " got " << Describe(f);
      }
    }
  }

  std::int64_t SendWindow(std::uint32_t stream) const {
    auto it = send_.find(stream);
    return it == send_.end() ? peer_initial_ : it->second;
  }

  std::map<std::uint32_t, std::string> received_;
  std::set<std::uint32_t> ended_;
  std::vector<std::uint32_t> heads_;
  std::size_t sent_ = 0;
  std::int64_t lowest_send_window_ = 0;

 private:
  Harness& h_;
  std::uint32_t side_;
  std::string out_;
  std::map<std::uint32_t, std::string> pending_;
  std::set<std::uint32_t> end_after_;
  std::map<std::uint32_t, std::int64_t> send_;
  std::int64_t conn_send_ = 65535;
  std::int64_t peer_initial_ = 65535;
  std::map<std::uint32_t, std::int64_t> recv_;
  std::int64_t conn_recv_ = 65535;
  std::int64_t own_initial_ = 65535;
  std::vector<std::uint32_t> pending_initial_;
};

// Rounds of both peers writing and reading until neither has anything to say; false on a stall.
bool Exchange(Harness& h, Peer& client, Peer& server, const std::function<void(int round)>& between = nullptr) {
  for (int round = 0; round < 20000; ++round) {
    if (between) between(round);
    const std::string c = client.Step();
    if (!c.empty()) {
      EXPECT_EQ(h.Client(c), 0);
    }
    server.Receive(h.ToServer());
    const std::string s = server.Step();
    if (!s.empty()) {
      EXPECT_EQ(h.Server(s), 0);
    }
    client.Receive(h.ToClient());
    if (c.empty() && s.empty()) return true;
  }
  return false;
}

std::string Body(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 131 % 251);
  return s;
}

TEST(Http2Flow, LargeBodiesBothWaysThroughSmallWindowsReopenedFrameByFrame) {
  struct Row {
    const char* name;
    std::size_t upload, download;
  } rows[] = {{"GET, 1 MiB down", 0, 1 << 20}, {"POST, 1 MiB up and down", 1 << 20, 1 << 20},
              {"POST, 70,001 B up, 1 B down", 70001, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    h.Open();
    Peer client(h, kClient), server(h, kServer);
    const std::string up = Body(row.upload, 'u'), down = Body(row.download, 'd');
    ASSERT_EQ(h.Client(h.client_writer.Headers(1, row.upload ? Post() : Get(), row.upload == 0)), 0);
    server.Receive(h.ToServer());
    if (row.upload) client.Send(1, up, true);
    ASSERT_EQ(h.Server(h.server_writer.Headers(1, Status(), false)), 0);
    server.Send(1, down, true);
    ASSERT_TRUE(Exchange(h, client, server)) << "stalled";
    EXPECT_EQ(server.received_[1].size(), up.size());
    EXPECT_TRUE(server.received_[1] == up);
    EXPECT_EQ(server.ended_.count(1), row.upload ? 1u : 0u);
    EXPECT_EQ(client.received_[1].size(), down.size());
    EXPECT_TRUE(client.received_[1] == down);
    EXPECT_EQ(client.ended_.count(1), 1u);
    EXPECT_EQ(h.manager().stream_count(0), 0u);
  }
}

TEST(Http2Flow, SettingsDecreaseMidBodyTakesWindowsBelowZeroAndBack) {
  Harness h;
  h.Open();
  Peer client(h, kClient), server(h, kServer);
  const std::string up = Body(256 * 1024, 'x');
  h.Client(h.client_writer.Headers(1, Post(), false));
  server.Receive(h.ToServer());
  client.Send(1, up, true);
  // The server holds its grants until 60,000 octets are in, then shrinks its window to 1,000.
  server.grant_per_frame = false;
  bool decreased = false;
  std::int64_t lowest_module_window = 0;
  ASSERT_TRUE(Exchange(h, client, server, [&](int) {
    if (pl::Stream* s = h.manager().Find(1)) lowest_module_window = std::min(lowest_module_window, s->output(1).GetSendWindow());
    if (decreased || server.received_[1].size() < 60000) return;
    decreased = true;
    server.ChangeInitialWindow(1000);
    server.grant_per_frame = true;
  }));
  ASSERT_TRUE(decreased);
  // Released grants bring everything back.
  server.Grant(1, static_cast<std::uint32_t>(server.received_[1].size()));
  ASSERT_TRUE(Exchange(h, client, server)) << "stalled";
  EXPECT_TRUE(server.received_[1] == up);
  EXPECT_LT(client.lowest_send_window_, 0);
  EXPECT_LT(lowest_module_window, 0);
  h.Server(h.server_writer.Headers(1, Status(), true));
  EXPECT_EQ(h.manager().stream_count(0), 0u);
}

TEST(Http2Flow, HeldUploadGoesOutWholeOnceReleased) {
  Harness h;
  h.Open();
  h.sessions.Script(1, Holding());
  Peer client(h, kClient), server(h, kServer);
  const std::string up = Body(1 << 20, 'h');
  h.Client(h.client_writer.Headers(1, Post(), false));
  client.Send(1, up, true);
  ASSERT_TRUE(Exchange(h, client, server));
  EXPECT_TRUE(server.heads_.empty());
  EXPECT_EQ(client.sent_, up.size());
  h.sessions.Live(1)->Release();
  server.Receive(h.ToServer());
  ASSERT_TRUE(Exchange(h, client, server)) << "stalled";
  EXPECT_EQ(server.heads_, std::vector<std::uint32_t>{1});
  EXPECT_TRUE(server.received_[1] == up);
  EXPECT_EQ(server.ended_.count(1), 1u);
}

TEST(Http2Flow, H2cUpgradeCarriesStreamOneAndASecondRequest) {
  pl::ExchangeContext exchange;
  exchange.state = pl::kExchangeNormal;
  // HTTP2-Settings {4: 100} {1: 8192}.
  const std::string value = "AAQAAABkAAEAACAA";
  auto context = pl::CreateNextProtoHttp2Context(nullptr, reinterpret_cast<const std::uint8_t*>(value.data()),
                                                 reinterpret_cast<const std::uint8_t*>(value.data() + value.size()),
                                                 exchange);
  Harness h(Upgrading(context.get()));
  EXPECT_EQ(h.sessions.created, std::vector<std::string>{"u1"});
  EXPECT_EQ(h.sessions.upgraded_state, std::optional<std::uint32_t>(pl::kExchangeNormal));
  // The upgrade settings are the client's: stream 1's window toward it is 100.
  ASSERT_NE(h.manager().Find(1), nullptr);
  EXPECT_EQ(h.manager().Find(1)->output(0).GetSendWindow(), 100);
  EXPECT_EQ(h.manager().Find(1)->receive_window(1).target(), 100);
  // The client goes on with the preface and a second request; it does not wait behind stream 1.
  ASSERT_EQ(h.Client(kPreface + Writer::Settings() + h.client_writer.Headers(3, Get("/second"), true)), 0);
  auto frames = h.ToServer();
  ASSERT_EQ(Describe(frames), "S H3+");
  EXPECT_EQ(frames[1].fields, Get("/second"));
  // The server's blocks may use the table size the client granted in the upgrade, and so may
  // the module's toward the client.
  ASSERT_EQ(nghttp2_hd_inflate_change_table_size(h.client_inflater(), 8192), 0);
  Writer server(16384);
  server.ChangeTableSize(8192);
  ASSERT_EQ(h.Server(Writer::Settings() + server.Headers(1, Status(), false) + Writer::Data(1, std::string(100, 'a')) +
                     server.Headers(3, Status(), true)),
            0);
  frames = h.ToClient();
  EXPECT_EQ(Describe(frames), "S H1 D1:100 H3+");
  // The client's WINDOW_UPDATE reopens the server's window of stream 1.
  ASSERT_EQ(h.Client(Writer::SettingsAck() + Writer::WindowUpdate(1, 50)), 0);
  EXPECT_EQ(Describe(h.ToServer()), "SA W1:50");
  ASSERT_EQ(h.Server(Writer::Data(1, std::string(50, 'b'), true)), 0);
  EXPECT_EQ(Describe(h.ToClient()), "D1:50+");
  EXPECT_EQ(h.manager().stream_count(0), 0u);
}

}  // namespace
}  // namespace h2p
