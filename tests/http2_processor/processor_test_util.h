#pragma once
// An HTTP/2 processor between two scripted peers, for the processor tests: frames written by a
// small writer (header blocks through libnghttp2's deflater), what the processor sends read
// back frame by frame (header blocks through libnghttp2's inflater), and sessions that are
// fakes: by default they pass every frame through; a script per stream makes them hold, block,
// answer, wait for an asynchronous answer, throw or become a tunnel.
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame_parser.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/http2_processor.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/session.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/stream_manager.h"
#include "testhost/connection_controller.h"
#include "testhost/connection_info.h"
#include "testhost/error_statistics.h"
#include "testhost/tracer.h"
#include "tests/hpack/nghttp2_inflate.h"

namespace h2p {

namespace hp = traffic_processing::protocollers::http::http_parser;
namespace hpack = hp::hpack;
namespace pl = traffic_processing::protocollers::http::pipeline;
using traffic_processing::protocollers::http::ConnectionError;
using traffic_processing::protocollers::http::IResponseMessage;
using traffic_processing::protocollers::http::StreamError;
using Fields = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::uint32_t kClient = 0;
inline constexpr std::uint32_t kServer = 1;

inline const std::string kPreface(reinterpret_cast<const char*>(hp::kClientConnectionPreface),
                                  hp::kClientConnectionPrefaceSize);

inline Fields Get(const std::string& path = "/") {
  return {{":method", "GET"}, {":scheme", "https"}, {":path", path}, {":authority", "example.com"}};
}
inline Fields Post(const std::string& path = "/up") {
  return {{":method", "POST"}, {":scheme", "https"}, {":path", path}, {":authority", "example.com"}};
}
inline Fields Status(const std::string& code = "200") { return {{":status", code}}; }

inline std::string U16(std::uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline std::string U32(std::uint32_t v) { return U16(v >> 16) + U16(v & 0xFFFF); }

// Frames as one peer writes them; its header blocks share one deflater, as a peer's do.
class Writer {
 public:
  explicit Writer(std::size_t table_size = 4096) { EXPECT_EQ(nghttp2_hd_deflate_new(&deflater_, table_size), 0); }
  ~Writer() { nghttp2_hd_deflate_del(deflater_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  static std::string Frame(std::uint32_t type, std::uint8_t flags, std::uint32_t stream, const std::string& payload) {
    const std::uint32_t n = static_cast<std::uint32_t>(payload.size());
    std::string out = {static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n),
                       static_cast<char>(type), static_cast<char>(flags)};
    return out + U32(stream) + payload;
  }

  std::string Block(const Fields& fields) {
    std::vector<nghttp2_nv> nv;
    for (const auto& [name, value] : fields) {
      nv.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                    NGHTTP2_NV_FLAG_NONE});
    }
    std::string out(nghttp2_hd_deflate_bound(deflater_, nv.data(), nv.size()), '\0');
    const ssize_t n = nghttp2_hd_deflate_hd(deflater_, reinterpret_cast<std::uint8_t*>(out.data()), out.size(),
                                            nv.data(), nv.size());
    EXPECT_GE(n, 0);
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
  }
  // The next block starts with a table size update to `size`.
  void ChangeTableSize(std::size_t size) { EXPECT_EQ(nghttp2_hd_deflate_change_table_size(deflater_, size), 0); }

  // HEADERS with END_HEADERS; `priority` is the 5 wire octets.
  std::string Headers(std::uint32_t stream, const Fields& fields, bool end_stream,
                      const std::string& priority = {}) {
    std::uint8_t flags = hp::kFlagEndHeaders | (end_stream ? hp::kFlagEndStream : 0);
    if (!priority.empty()) flags |= hp::kFlagPriority;
    return Frame(hp::kHeadersFrame, flags, stream, priority + Block(fields));
  }
  static std::string Data(std::uint32_t stream, const std::string& payload, bool end_stream = false) {
    return Frame(hp::kDataFrame, end_stream ? hp::kFlagEndStream : 0, stream, payload);
  }
  static std::string Settings(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& entries = {}) {
    std::string payload;
    for (const auto& [id, value] : entries) payload += U16(id) + U32(value);
    return Frame(hp::kSettingsFrame, 0, 0, payload);
  }
  static std::string SettingsAck() { return Frame(hp::kSettingsFrame, hp::kFlagAck, 0, {}); }
  static std::string Ping(bool ack, std::uint64_t data) {
    return Frame(hp::kPingFrame, ack ? hp::kFlagAck : 0, 0,
                 U32(static_cast<std::uint32_t>(data >> 32)) + U32(static_cast<std::uint32_t>(data)));
  }
  static std::string WindowUpdate(std::uint32_t stream, std::uint32_t increment) {
    return Frame(hp::kWindowUpdateFrame, 0, stream, U32(increment));
  }
  static std::string RstStream(std::uint32_t stream, std::uint32_t code) {
    return Frame(hp::kRstStreamFrame, 0, stream, U32(code));
  }
  static std::string GoAway(std::uint32_t last, std::uint32_t code) {
    return Frame(hp::kGoAwayFrame, 0, 0, U32(last) + U32(code));
  }
  static std::string Priority(std::uint32_t stream, std::uint32_t dependency, std::uint8_t weight) {
    return Frame(hp::kPriorityFrame, 0, stream, U32(dependency) + std::string(1, static_cast<char>(weight)));
  }

 private:
  nghttp2_hd_deflater* deflater_ = nullptr;
};

struct WireFrame {
  std::uint32_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream = 0;
  std::string payload;
  Fields fields;  // the inflated block, on the frame that ended it

  bool end_stream() const { return (flags & hp::kFlagEndStream) != 0; }
  std::uint32_t U32At(std::size_t at) const {
    const auto* p = reinterpret_cast<const std::uint8_t*>(payload.data() + at);
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  }
  // RST_STREAM's code, WINDOW_UPDATE's increment.
  std::uint32_t Value() const { return U32At(0) & (type == hp::kWindowUpdateFrame ? 0x7FFFFFFFu : 0xFFFFFFFFu); }
  // GOAWAY.
  std::uint32_t LastStreamId() const { return U32At(0) & 0x7FFFFFFF; }
  std::uint32_t GoAwayCode() const { return U32At(4); }
  bool IsSettings() const { return type == hp::kSettingsFrame && !(flags & hp::kFlagAck); }
  bool IsSettingsAck() const { return type == hp::kSettingsFrame && (flags & hp::kFlagAck); }
  // SETTINGS entries.
  std::vector<std::pair<std::uint16_t, std::uint32_t>> Entries() const {
    std::vector<std::pair<std::uint16_t, std::uint32_t>> out;
    for (std::size_t at = 0; at + 6 <= payload.size(); at += 6) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(payload.data() + at);
      out.emplace_back(static_cast<std::uint16_t>((p[0] << 8) | p[1]), U32At(at + 2));
    }
    return out;
  }
};

// "H1" for HEADERS on stream 1 (with "+" for END_STREAM), "D1:5" for DATA, "R1:8" RST_STREAM
// with its code, "W0:100" WINDOW_UPDATE, "S" / "SA" SETTINGS and its ACK, "P" / "PA" PING,
// "G3:1" GOAWAY with last id and code, "PP1:2" PUSH_PROMISE, "C1" CONTINUATION, "PR3"
// PRIORITY, "T<type>" anything else.
std::string Describe(const WireFrame& f);
std::string Describe(const std::vector<WireFrame>& frames);

// Cuts what the processor sent toward one peer into frames; the client preface leads the bytes
// toward the server.
class Reader {
 public:
  explicit Reader(bool after_preface) : preface_left_(after_preface ? kPreface.size() : 0) {
    EXPECT_EQ(nghttp2_hd_inflate_new(&inflater_), 0);
  }
  ~Reader() { nghttp2_hd_inflate_del(inflater_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  void Add(const std::string& bytes) { pending_ += bytes; }
  std::vector<WireFrame> Take();
  // The preface bytes seen so far.
  const std::string& preface() const { return preface_; }
  nghttp2_hd_inflater* inflater() { return inflater_; }

 private:
  std::size_t preface_left_;
  std::string preface_;
  std::string pending_;
  std::string block_;
  nghttp2_hd_inflater* inflater_ = nullptr;
};

class FakeSessions;

// What a fake session does; the default passes everything through.
struct SessionScript {
  bool hold_head = false;       // the request head waits until Release
  bool block = false;           // blocked at creation
  bool answer = false;          // a filter answers at once: 200 with `answer_body`, nothing to the server
  bool await = false;           // a filter answers later (an asynchronous responder waits)
  bool close_requested = false; // the answer asked to close the connection
  bool throw_on_create = false; // creation fails with StreamError PROTOCOL_ERROR
  bool tunnel_on_200 = false;   // a 200 from the server makes a tunnel
  bool fail_async = false;      // SendAsyncResponse throws StreamError INTERNAL_ERROR
  std::string answer_body;
  int fail_data_after = -1;     // DATA frames passed on before OnData throws StreamError PROTOCOL_ERROR
  // Runs inside OnData, after the bytes were passed on (nested calls into the processor).
  std::function<void(std::uint32_t direction)> on_data;
  // Runs at creation with the tracer the stream gave the session.
  std::function<void(uvo::ITracer* tracer)> on_create;
};

inline SessionScript Holding() {
  SessionScript s;
  s.hold_head = true;
  return s;
}
inline SessionScript Blocking() {
  SessionScript s;
  s.block = true;
  return s;
}
inline SessionScript Answering(std::string body = {}, bool close = false) {
  SessionScript s;
  s.answer = true;
  s.answer_body = std::move(body);
  s.close_requested = close;
  return s;
}
inline SessionScript Awaiting(std::string body = {}) {
  SessionScript s;
  s.await = true;
  s.answer_body = std::move(body);
  return s;
}

class FakeSession final : public pl::IHttp2Session {
 public:
  enum class Kind { kClient, kPushed, kUpgraded, kTunnel };

  FakeSession(FakeSessions& owner, Kind kind, std::uint32_t id, const pl::Http2SessionContext& context,
              pl::IStreamSourceOutput& client, pl::IStreamSourceOutput& server, SessionScript script);
  ~FakeSession() override;

  // `forward` false: the head never goes to the server (a pushed or upgraded request).
  void Start(std::shared_ptr<hpack::IHeader> request, bool end_stream, bool forward = true);
  // The held head goes out with what was kept behind it; the processor is resumed.
  void Release();
  // From now on the exchange is blocked (a filter's later verdict).
  void Block() { script_.block = true; }

  void OnHeaders(std::uint32_t direction, std::shared_ptr<hpack::IHeader> fields, bool end_stream) override;
  void OnData(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end, bool end_stream) override;
  void EndOfData(std::uint32_t direction) override { end_of_data.push_back(direction); }
  bool IsRequestSent(std::uint32_t) override { return server_.IsOpeningSent(); }
  bool IsActive() override { return !script_.block && !tunnel_ && !IsComplete(); }
  bool IsComplete() override { return ended_[0] && ended_[1]; }
  uvo::types::string_t GetUrl() override { return url_; }
  uvo::types::string_t GetRefererOrOrigin() override { return uvo::types::string_t("https://origin.example"); }
  uvo::types::string_t GetMethod() override { return method_; }
  bool IsBlocked() override { return script_.block; }
  bool IsTunnelEstablished() override { return tunnel_; }
  bool IsCloseRequested() override { return script_.close_requested && answered_; }
  void SendAsyncResponse(IResponseMessage* response) override;
  bool CancelAwaits() override;
  std::unique_ptr<pl::IProtocolDetectInfo> TakeProtocolDetectInfo() override { return nullptr; }

  Kind kind() const { return kind_; }
  std::uint32_t id() const { return id_; }
  std::vector<std::uint32_t> end_of_data;
  int cancel_calls = 0;

 private:
  void Answer(const std::string& body);

  FakeSessions& owner_;
  Kind kind_;
  std::uint32_t id_;
  pl::Http2SessionContext context_;
  pl::IStreamSourceOutput& client_;
  pl::IStreamSourceOutput& server_;
  SessionScript script_;
  std::shared_ptr<hpack::IHeader> held_;
  bool held_end_ = false;
  std::string held_body_;
  bool ended_[2] = {false, false};  // request, response
  bool answered_ = false;
  bool awaiting_ = false;
  bool tunnel_ = false;
  bool connect_ = false;
  int data_frames_ = 0;
  uvo::types::string_t url_;
  uvo::types::string_t method_;
};

// The sessions the processor made, by stream id, and the scripts for the next ones.
class FakeSessions {
 public:
  pl::Http2SessionFactories Factories();

  void Script(std::uint32_t id, SessionScript script) { scripts_[id] = std::move(script); }
  // For every stream without a script of its own.
  void SetDefault(SessionScript script) { default_ = std::move(script); }
  FakeSession* Live(std::uint32_t id) const {
    auto it = live_.find(id);
    return it == live_.end() ? nullptr : it->second;
  }
  // Creations in order: "c1", "p2", "u1", "t1".
  std::vector<std::string> created;
  std::vector<std::uint32_t> destroyed;
  std::size_t live_count() const { return live_.size(); }
  // The exchange an upgraded session took over.
  std::optional<std::uint32_t> upgraded_state;
  const pl::Http2SessionContext* last_context = nullptr;

 private:
  friend class FakeSession;
  SessionScript ScriptFor(std::uint32_t id) const {
    auto it = scripts_.find(id);
    return it == scripts_.end() ? default_ : it->second;
  }

  SessionScript default_;
  std::map<std::uint32_t, SessionScript> scripts_;
  std::map<std::uint32_t, FakeSession*> live_;
  pl::Http2SessionContext context_copy_;
};

struct HarnessOptions {
  bool no_server_side = false;  // connection flag 3
  pl::INextProtoHttp2Context* upgrade = nullptr;
  std::shared_ptr<pl::IFilterInfoList> filters;
  bool trace_frames = false;  // a dumper that traces every frame
};

inline HarnessOptions NoServerSide() {
  HarnessOptions o;
  o.no_server_side = true;
  return o;
}
inline HarnessOptions Upgrading(pl::INextProtoHttp2Context* upgrade) {
  HarnessOptions o;
  o.upgrade = upgrade;
  return o;
}
inline HarnessOptions WithFilters(std::shared_ptr<pl::IFilterInfoList> filters) {
  HarnessOptions o;
  o.filters = std::move(filters);
  return o;
}

// The processor on the test host's connection objects.
class Harness {
 public:
  explicit Harness(HarnessOptions options = {});
  ~Harness();

  pl::Http2Processor& processor() { return pl::Http2Processor::From(processor_.get()); }
  pl::StreamManager& manager() { return processor().stream_manager(); }

  uvo::result_t Client(const std::string& bytes);
  uvo::result_t Server(const std::string& bytes);
  // Byte by byte, each a call of its own.
  uvo::result_t ClientBytewise(const std::string& bytes);

  // What went toward that peer since the last call.
  std::vector<WireFrame> ToClient();
  std::vector<WireFrame> ToServer();
  // Flush calls per controller direction since the last Drain.
  std::vector<std::uint32_t> TakeFlushes();
  // Everything sent so far toward that controller direction (preface included).
  const std::string& raw(std::uint32_t controller_direction) {
    Drain();
    return raw_[controller_direction];
  }

  // Both prefaces and SETTINGS exchanged and acknowledged; nothing left to read.
  void Open(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& client_settings = {},
            const std::vector<std::pair<std::uint16_t, std::uint32_t>>& server_settings = {});
  // A request through to the server; the frames the server saw.
  std::vector<WireFrame> Request(std::uint32_t stream, const Fields& fields, bool end_stream);

  // libnghttp2's decoder of what goes to the client, as that client's SETTINGS configure it.
  nghttp2_hd_inflater* client_inflater() { return to_client_.inflater(); }

  std::vector<testhost::ErrorStatisticsImpl::RecordCall> records() const { return statistics_->records(); }
  std::vector<std::string> Traces(std::uint32_t level) const { return tracer_->texts(level); }

  Writer client_writer;
  Writer server_writer;
  FakeSessions sessions;
  uvo::ref_ptr<testhost::Tracer> tracer_ = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<testhost::ConnectionController> controller_ = testhost::make<testhost::ConnectionControllerImpl>();
  uvo::ref_ptr<testhost::HostObject<testhost::ConnectionInfoImpl>> connection_ =
      testhost::make<testhost::ConnectionInfoImpl>();
  uvo::ref_ptr<testhost::ErrorStatistics> statistics_ = testhost::make<testhost::ErrorStatisticsImpl>();

 private:
  void Drain();

  uvo::ref_ptr<traffic_processing::traffic_monitor::IProtocolProcessor> processor_;
  Reader to_client_{false};
  Reader to_server_{true};
  std::string raw_[2];
  std::vector<std::uint32_t> flushes_;
};

}  // namespace h2p
