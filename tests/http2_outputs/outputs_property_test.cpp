// Random traffic through a stream output and the connection output into a libnghttp2 peer:
// random write sizes, END_STREAM or trailers at random points, and the peer granting window
// at random (stream and connection WINDOW_UPDATEs, SETTINGS_INITIAL_WINDOW_SIZE changes in
// both directions, some taking windows below 0). The peer must accept every frame, receive
// exactly the bytes written, in order, end each stream once, and never get DATA beyond the
// windows it granted.
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "outputs_test_util.h"

namespace {

using namespace h2out;

constexpr const char kPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// A standard peer that grants its receive windows only when the test says so.
struct Peer {
  struct Stream {
    std::string body;
    int ends = 0;
    std::int64_t window = 65535;  // what it granted and has not received yet
  };

  explicit Peer(bool server) : server(server) {
    nghttp2_session_callbacks* cb = nullptr;
    EXPECT_EQ(nghttp2_session_callbacks_new(&cb), 0);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cb, [](nghttp2_session*, const nghttp2_frame* f, void* user) {
      auto* p = static_cast<Peer*>(user);
      if (f->hd.type == NGHTTP2_DATA) {
        p->data_frames.push_back({f->hd.stream_id, f->hd.length});
      }
      if ((f->hd.type == NGHTTP2_DATA || f->hd.type == NGHTTP2_HEADERS) && (f->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
        ++p->streams[f->hd.stream_id].ends;
      }
      return 0;
    });
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
        cb, [](nghttp2_session*, std::uint8_t, std::int32_t stream, const std::uint8_t* d, std::size_t n, void* user) {
          auto* p = static_cast<Peer*>(user);
          p->streams[stream].body.append(reinterpret_cast<const char*>(d), n);
          return 0;
        });
    nghttp2_session_callbacks_set_on_invalid_frame_recv_callback(
        cb, [](nghttp2_session*, const nghttp2_frame* f, int error, void* user) {
          static_cast<Peer*>(user)->errors.push_back("invalid frame type " + std::to_string(f->hd.type) + ": " +
                                                     nghttp2_strerror(error));
          return 0;
        });
    nghttp2_session_callbacks_set_on_frame_send_callback(cb, [](nghttp2_session*, const nghttp2_frame* f, void* user) {
      if (f->hd.type == NGHTTP2_GOAWAY || f->hd.type == NGHTTP2_RST_STREAM) {
        static_cast<Peer*>(user)->errors.push_back("peer sent frame type " + std::to_string(f->hd.type) +
                                                   " code " +
                                                   std::to_string(f->hd.type == NGHTTP2_GOAWAY ? f->goaway.error_code
                                                                                               : f->rst_stream.error_code));
      }
      return 0;
    });
    nghttp2_option* option = nullptr;
    EXPECT_EQ(nghttp2_option_new(&option), 0);
    nghttp2_option_set_no_auto_window_update(option, 1);
    const int rv = server ? nghttp2_session_server_new2(&session, cb, this, option)
                          : nghttp2_session_client_new2(&session, cb, this, option);
    EXPECT_EQ(rv, 0);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(cb);
  }
  ~Peer() { nghttp2_session_del(session); }

  void Receive(const std::string& bytes) {
    if (bytes.empty()) return;
    const ssize_t n =
        nghttp2_session_mem_recv(session, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(n, static_cast<ssize_t>(bytes.size())) << nghttp2_strerror(static_cast<int>(n));
    // Each DATA frame stays inside what was granted on its stream and on the connection; an
    // empty one needs no window, even one that SETTINGS took below 0.
    for (const auto& [stream, length] : data_frames) {
      if (length == 0) continue;
      streams[stream].window -= static_cast<std::int64_t>(length);
      connection_window -= static_cast<std::int64_t>(length);
      EXPECT_GE(streams[stream].window, 0) << "DATA beyond the stream window of " << stream;
      EXPECT_GE(connection_window, 0) << "DATA beyond the connection window";
    }
    data_frames.clear();
    Drain();
  }

  // What the peer sends goes nowhere: the test plays the module's side of it.
  void Drain() {
    for (;;) {
      const std::uint8_t* out = nullptr;
      const ssize_t n = nghttp2_session_mem_send(session, &out);
      ASSERT_GE(n, 0);
      if (n == 0) return;
    }
  }

  void GrantStream(std::int32_t stream, std::int32_t increment) {
    ASSERT_EQ(nghttp2_submit_window_update(session, NGHTTP2_FLAG_NONE, stream, increment), 0);
    streams[stream].window += increment;
    Drain();
  }
  void GrantConnection(std::int32_t increment) {
    ASSERT_EQ(nghttp2_submit_window_update(session, NGHTTP2_FLAG_NONE, 0, increment), 0);
    connection_window += increment;
    Drain();
  }
  // Takes effect for the peer when the module's SETTINGS ACK arrives.
  void SubmitInitialWindow(std::uint32_t value) {
    nghttp2_settings_entry entry{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, value};
    ASSERT_EQ(nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, &entry, 1), 0);
    Drain();
  }
  void ApplyInitialWindow(std::int64_t delta) {
    for (auto& [id, s] : streams) s.window += delta;
  }

  bool server;
  nghttp2_session* session = nullptr;
  std::map<std::int32_t, Stream> streams;
  std::int64_t connection_window = 65535;
  std::vector<std::pair<std::int32_t, std::size_t>> data_frames;
  std::vector<std::string> errors;
};

struct Written {
  std::unique_ptr<pl::StreamSourceOutput> output;
  std::string body;
  bool ended = false;
};

void RunRandomTraffic(std::uint32_t side, unsigned seed) {
  Connection c;
  Peer peer(side == 1);
  std::mt19937 rng(seed);
  auto pick = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); };
  // The dumper sees every send first, with the same bytes (checked at the end).
  std::size_t fed = 0;
  auto deliver = [&]() {
    for (; fed < c.dumper.dumps.size(); ++fed) {
      ASSERT_EQ(c.dumper.dumps[fed].side, side);
      peer.Receive(c.dumper.dumps[fed].bytes);
    }
  };

  constexpr std::int32_t kStreams[] = {1, 3, 5};
  std::map<std::int32_t, Written> streams;
  if (side == 1) {
    peer.Receive(std::string(kPreface, 24));
    c.outputs[side]->SendSettings({});
  } else {
    // The client opens its streams; the module answers on them.
    c.outputs[side]->SendSettings({});
    for (std::int32_t id : kStreams) {
      const nghttp2_nv nv[] = {
          {(std::uint8_t*)":method", (std::uint8_t*)"GET", 7, 3, 0},
          {(std::uint8_t*)":scheme", (std::uint8_t*)"https", 7, 5, 0},
          {(std::uint8_t*)":path", (std::uint8_t*)"/", 5, 1, 0},
          {(std::uint8_t*)":authority", (std::uint8_t*)"a", 10, 1, 0},
      };
      ASSERT_EQ(nghttp2_submit_request(peer.session, nullptr, nv, 4, nullptr, nullptr), id);
    }
    peer.Drain();
  }
  for (std::int32_t id : kStreams) {
    Written& w = streams[id];
    w.output = c.MakeStream(static_cast<std::uint32_t>(id), side);
    ASSERT_TRUE(w.output->SendHeaders(side == 1 ? Request() : Response(), false));
    peer.streams[id];
  }
  deliver();

  std::int64_t initial = 65535;
  std::vector<std::uint8_t> bytes(40000);
  std::uint32_t counter = 0;
  auto write = [&](Written& w, std::size_t n, bool end) {
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(counter++ * 31 + 7);
    w.body.append(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    w.output->WriteData(bytes.data(), bytes.data() + n, end);
    w.ended = end;
  };
  auto connection_update = [&](std::int32_t increment) {
    peer.GrantConnection(increment);
    c.outputs[side]->IncreaseWindow(static_cast<std::uint32_t>(increment));
    for (auto& [id, w] : streams) w.output->ApplyWindowDelta(0, false);
  };

  for (int action = 0; action < 400; ++action) {
    Written& w = streams[kStreams[pick(3)]];
    const std::int32_t id = static_cast<std::int32_t>(&w == &streams[1] ? 1 : &w == &streams[3] ? 3 : 5);
    switch (pick(6)) {
      case 0:
      case 1:
        if (!w.ended) {
          const std::size_t sizes[] = {0, 1, 100, 1000, 16384, 16385, 40000};
          const std::size_t n = pick(2) ? sizes[pick(7)] : pick(40001);
          write(w, n, pick(80) == 0);
        }
        break;
      case 2:
        if (!w.ended && pick(40) == 0) {
          // Trailers end the stream after the last queued byte.
          w.output->SendHeaders(pl::Http2HeaderBlock::Trailers(FieldList({{"x-checksum", "1"}})), true);
          w.ended = true;
        }
        break;
      case 3: {
        const std::int32_t increment = 1 + static_cast<std::int32_t>(pick(30000));
        peer.GrantStream(id, increment);
        w.output->ApplyWindowDelta(increment, false);
        break;
      }
      case 4:
        connection_update(1 + static_cast<std::int32_t>(pick(60000)));
        break;
      case 5: {
        // The peer's SETTINGS reach the module, which acknowledges them and then applies the
        // change: libnghttp2 enlarges its receive windows only once the ACK arrives.
        const std::int64_t value = pick(8) == 0 ? 0 : pick(131072);
        const std::int64_t delta = value - initial;
        initial = value;
        peer.SubmitInitialWindow(static_cast<std::uint32_t>(value));
        c.outputs[side]->SendSettingsAck();
        peer.ApplyInitialWindow(delta);
        for (auto& [sid, s] : streams) s.output->ApplyWindowDelta(static_cast<std::int32_t>(delta), true);
        break;
      }
    }
    deliver();
    ASSERT_TRUE(peer.errors.empty()) << peer.errors.front();
  }

  // End every stream, then open the windows until everything is through.
  for (auto& [id, w] : streams) {
    if (!w.ended) write(w, pick(100), true);
  }
  deliver();
  for (int round = 0; round < 200; ++round) {
    bool closed = true;
    for (auto& [id, w] : streams) {
      if (w.output->IsClosed()) continue;
      closed = false;
      peer.GrantStream(id, 1 << 20);
      w.output->ApplyWindowDelta(1 << 20, false);
    }
    if (closed) break;
    connection_update(1 << 20);
    deliver();
  }
  ASSERT_TRUE(peer.errors.empty()) << peer.errors.front();
  for (auto& [id, w] : streams) {
    SCOPED_TRACE("stream " + std::to_string(id));
    EXPECT_TRUE(w.output->IsClosed());
    EXPECT_EQ(w.output->queued(), 0u);
    EXPECT_EQ(peer.streams[id].ends, 1);
    EXPECT_TRUE(peer.streams[id].body == w.body) << peer.streams[id].body.size() << " bytes of " << w.body.size();
  }
  EXPECT_EQ(c.outputs[side]->queued(), 0u);
  c.ExpectDumpedBeforeSend();
}

TEST(OutputsProperty, TowardAServerSession) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RunRandomTraffic(1, seed);
  }
}

TEST(OutputsProperty, TowardAClientSession) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RunRandomTraffic(0, seed);
  }
}

}  // namespace
