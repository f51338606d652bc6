/*
 * Runs one Http2Processor from both sides and turns what it writes into frames that tests compare
 * as short strings. Harness::Client and Harness::Server feed bytes in; a scripted controller
 * records the sends and flushes, and Drain sorts them into one Reader per direction, which cuts
 * frames and inflates header blocks. In place of real stream sessions the processor gets
 * FakeSession objects, made by FakeSessions::Factories and steered by a SessionScript for each
 * stream. Header compression carries state from block to block, so a direction's bytes must be
 * read completely and in order. Tests of an established connection call Open first.
 */
#include "tests/http2_processor/processor_test_util.h"

#include "component/traffic_processing/protocollers/http/pipeline/http2/frame_dumper.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/header_block.h"
#include "tests/http2_outputs/outputs_test_util.h"

namespace h2p {
namespace {

// Given as the place of every error a fake throws, so that a record shows whether the failure came
// from a script or from the code under test.
constexpr const char* kFakeFile = "tests/http2_processor/fake_session";

using h2out::FieldList;

// Sends frame dumps to the tracer and ignores the dump sink, so a test can read them among its
// traces. It is installed only with trace_frames.
class TracingDumperFactory final : public pl::IFrameDumperFactory {
 public:
  std::shared_ptr<pl::IFrameDumper> Create(uvo::ITracer* tracer, traffic_processing::traffic_monitor::IDumpSink*) override {
    return std::make_shared<pl::TraceFrameDumper>(tracer);
  }
};

}  // namespace

// One letter code per type, then the stream and, after a colon, the value that matters; a plus
// sign marks END_STREAM. Five octets of DATA that end stream 1 read "D1:5+". Header fields are not
// shown, so tests compare those separately.
std::string Describe(const WireFrame& f) {
  const std::string id = std::to_string(f.stream);
  switch (f.type) {
    // The size is that of the whole payload, so any padding is counted too.
    case hp::kDataFrame: return "D" + id + ":" + std::to_string(f.payload.size()) + (f.end_stream() ? "+" : "");
    case hp::kHeadersFrame: return "H" + id + (f.end_stream() ? "+" : "");
    case hp::kPriorityFrame: return "PR" + id;
    case hp::kRstStreamFrame: return "R" + id + ":" + std::to_string(f.Value());
    case hp::kSettingsFrame: return f.IsSettingsAck() ? "SA" : "S";
    case hp::kPushPromiseFrame: return "PP" + id + ":" + std::to_string(f.U32At(0) & 0x7FFFFFFF);
    case hp::kPingFrame: return (f.flags & hp::kFlagAck) ? "PA" : "P";
    // The first number is the last stream id from the payload, not the frame's own stream, which
    // is 0 for GOAWAY.
    case hp::kGoAwayFrame: return "G" + std::to_string(f.LastStreamId()) + ":" + std::to_string(f.GoAwayCode());
    case hp::kWindowUpdateFrame: return "W" + id + ":" + std::to_string(f.Value());
    case hp::kContinuationFrame: return "C" + id;
    default: return "T" + std::to_string(f.type);
  }
}

std::string Describe(const std::vector<WireFrame>& frames) {
  std::string out;
  for (const WireFrame& f : frames) out += (out.empty() ? "" : " ") + Describe(f);
  return out;
}

// Returns the complete frames received so far and keeps a partial one in pending_ for the next
// call. Each frame is returned once.
std::vector<WireFrame> Reader::Take() {
  std::vector<WireFrame> frames;
  // The preface has no frame header and must be taken off first. It may arrive in pieces, and
  // until it is whole no frame can follow.
  if (preface_left_ > 0) {
    const std::size_t n = std::min(preface_left_, pending_.size());
    preface_ += pending_.substr(0, n);
    pending_.erase(0, n);
    preface_left_ -= n;
    if (preface_left_ > 0) return frames;
  }
  std::size_t at = 0;
  while (pending_.size() - at >= hp::kFrameHeaderSize) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(pending_.data() + at);
    // The length is 24 bits, highest octet first, and does not include the nine octets of the
    // header: 00 40 01 means 16385.
    const std::size_t length = (std::size_t{p[0]} << 16) | (std::size_t{p[1]} << 8) | p[2];
    if (pending_.size() - at < hp::kFrameHeaderSize + length) break;
    WireFrame f;
    f.type = p[3];
    f.flags = p[4];
    f.stream = ((std::uint32_t{p[5]} << 24) | (std::uint32_t{p[6]} << 16) | (std::uint32_t{p[7]} << 8) | p[8]) &
               hp::kStreamIdMask;
    f.payload = pending_.substr(at + hp::kFrameHeaderSize, length);
    at += hp::kFrameHeaderSize + length;
    std::string fragment = f.payload;
    bool carries = true;
    // What stands before the header block fragment has to go before inflating: the priority fields
    // here, the promised stream id below. Padding is not handled, so header frames are expected
    // without it.
    if (f.type == hp::kHeadersFrame) {
      if (f.flags & hp::kFlagPriority) fragment.erase(0, hp::kPriorityBlockSize);
    } else if (f.type == hp::kPushPromiseFrame) {
      fragment.erase(0, 4);
    } else if (f.type != hp::kContinuationFrame) {
      carries = false;
    }
    if (carries) {
      // block_ is a member because CONTINUATION frames may come with a later call. The fields land
      // on the frame that carries END_HEADERS, which is not the HEADERS frame if the block was
      // split.
      block_ += fragment;
      if (f.flags & hp::kFlagEndHeaders) {
        EXPECT_TRUE(hpack_test::InflateBlock(inflater_, reinterpret_cast<const std::uint8_t*>(block_.data()),
                                             block_.size(), f.fields))
            << "libnghttp2 refused a header block";
        block_.clear();
      }
    }
    frames.push_back(std::move(f));
  }
  // Erased once after the loop; until then the offset alone moves, so the bytes of an unfinished
  // frame remain.
  pending_.erase(0, at);
  return frames;
}

// ---- FakeSession

FakeSession::FakeSession(FakeSessions& owner, Kind kind, std::uint32_t id, const pl::Http2SessionContext& context,
                         pl::IStreamSourceOutput& client, pl::IStreamSourceOutput& server, SessionScript script)
    : owner_(owner), kind_(kind), id_(id), context_(context), client_(client), server_(server),
      script_(std::move(script)) {
  // The map holds plain pointers, which the destructor takes out again. The owner must therefore
  // outlive its sessions.
  owner_.live_[id_] = this;
  owner_.last_context = &owner_.context_copy_;
  // last_context points to this copy, so tests may use it after the session has gone. The next
  // session overwrites it.
  owner_.context_copy_ = context;
}

FakeSession::~FakeSession() {
  auto it = owner_.live_.find(id_);
  // Removes the entry only if it is still this session's, since a newer session with the same id
  // may have replaced it.
  if (it != owner_.live_.end() && it->second == this) owner_.live_.erase(it);
  owner_.destroyed.push_back(id_);
}

// Plays the request's head according to the script. Pushed and upgraded sessions pass forward as
// false, so only their method and URL are recorded and nothing goes to the server.
void FakeSession::Start(std::shared_ptr<hpack::IHeader> request, bool end_stream, bool forward) {
  method_ = uvo::types::string_t(request->GetField(":method"));
  url_ = uvo::types::string_t("https://example.com");
  url_.append(request->GetField(":path"));
  connect_ = request->GetField(":method") == "CONNECT";
  ended_[0] = end_stream || connect_;
  if (script_.block || !forward) return;
  if (script_.answer) {
    // The request never goes out, so the output toward the server has to be closed by hand before
    // the answer.
    server_.MarkClosed();
    Answer(script_.answer_body);
    return;
  }
  if (script_.await) {
    awaiting_ = true;
    server_.MarkClosed();
    return;
  }
  if (script_.hold_head) {
    held_ = std::move(request);
    held_end_ = end_stream;
    return;
  }
  // CONNECT never ends the stream with its head, as the tunnel's bytes follow on it.
  server_.SendHeaders(pl::Http2HeaderBlock::ReceivedHead(std::move(request)), end_stream && !connect_);
}

// Sends what hold_head kept back, head first, and then lets the processor go on with the stream.
// END_STREAM goes on the last piece: with a held body "abc" the head goes without it and the DATA
// frame carries it. Does nothing if no head is held.
void FakeSession::Release() {
  if (!held_) return;
  server_.SendHeaders(pl::Http2HeaderBlock::ReceivedHead(std::move(held_)), held_end_ && held_body_.empty());
  held_.reset();
  if (!held_body_.empty()) {
    const std::string body = std::move(held_body_);
    held_body_.clear();
    server_.WriteData(reinterpret_cast<const std::uint8_t*>(body.data()),
                      reinterpret_cast<const std::uint8_t*>(body.data() + body.size()), held_end_);
  }
  context_.processor->Resume(id_);
}

// Sends a complete response. An empty body puts END_STREAM on the head, so no empty DATA frame
// follows.
void FakeSession::Answer(const std::string& body) {
  answered_ = true;
  ended_[1] = true;
  client_.SendHeaders(pl::Http2HeaderBlock::ReceivedHead(FieldList(Status())), body.empty());
  if (!body.empty()) {
    client_.WriteData(reinterpret_cast<const std::uint8_t*>(body.data()),
                      reinterpret_cast<const std::uint8_t*>(body.data() + body.size()), true);
  }
}

void FakeSession::OnHeaders(std::uint32_t direction, std::shared_ptr<hpack::IHeader> fields, bool end_stream) {
  if (kind_ == Kind::kTunnel) throw StreamError(kFakeFile, 116, id_, hp::kProtocolError);
  if (direction == 0) {
    // The end is noted before the early return, so it counts even if the trailers are dropped.
    ended_[0] = ended_[0] || end_stream;
    if (answered_ || awaiting_ || held_) return;
    server_.SendHeaders(pl::Http2HeaderBlock::Trailers(std::move(fields)), end_stream);
    return;
  }
  if (answered_ || awaiting_) return;
  // A 200 to CONNECT opens the tunnel: the head goes on without END_STREAM, and ended_[1] stays as
  // it was.
  if (connect_ && script_.tunnel_on_200 && fields->GetField(":status") == "200") {
    client_.SendHeaders(pl::Http2HeaderBlock::ReceivedHead(std::move(fields)), false);
    tunnel_ = true;
    return;
  }
  ended_[1] = ended_[1] || end_stream;
  client_.SendHeaders(pl::Http2HeaderBlock::ReceivedHead(std::move(fields)), end_stream);
}

void FakeSession::OnData(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end,
                         bool end_stream) {
  // A negative value turns this off, and frames are then not counted. With 2, two frames from
  // either side pass and the third throws; with 0 the first does.
  if (script_.fail_data_after >= 0 && data_frames_++ >= script_.fail_data_after) {
    throw StreamError(kFakeFile, 200, id_, hp::kProtocolError);
  }
  ended_[direction] = ended_[direction] || end_stream;
  // The head has not gone out yet, so DATA behind it must wait too, and Release sends it in the
  // right order.
  if (direction == 0 && held_) {
    held_body_.append(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
    held_end_ = held_end_ || end_stream;
  } else if (kind_ == Kind::kTunnel || !(answered_ || awaiting_)) {
    (direction == 0 ? server_ : client_).WriteData(begin, end, end_stream);
  }
  // Called after the write, and also for DATA that was held or dropped.
  if (script_.on_data) script_.on_data(direction);
}

// The message is ignored; the answer comes from the script, so a test only decides when it
// arrives.
void FakeSession::SendAsyncResponse(IResponseMessage*) {
  if (script_.fail_async) throw StreamError(kFakeFile, 300, id_, hp::kInternalError);
  awaiting_ = false;
  Answer(script_.answer_body);
}

// Returns true only for the call that really ends a wait, and counts every call, so tests can see
// repeated ones.
bool FakeSession::CancelAwaits() {
  ++cancel_calls;
  if (!awaiting_) return false;
  awaiting_ = false;
  return true;
}

// ---- FakeSessions

pl::Http2SessionFactories FakeSessions::Factories() {
  // The lambdas keep a pointer to this object, so it has to outlive the processor that is given
  // them.
  pl::Http2SessionFactories f;
  f.create = [this](uvo::ITracer* tracer, std::uint32_t id, const pl::Http2SessionContext& context,
                    const pl::DataSessionSettings*, pl::IStreamSourceOutput& client, pl::IStreamSourceOutput& server,
                    std::shared_ptr<hpack::IHeader> request, bool end_stream) -> pl::Http2SessionPtr {
    // Each creation is logged with a letter for its kind: c for a client stream, p for a pushed
    // one, u for an upgraded one, t for a tunnel. It is logged before a script can throw, so
    // failed attempts appear as well.
    created.push_back("c" + std::to_string(id));
    SessionScript script = ScriptFor(id);
    if (script.on_create) script.on_create(tracer);
    if (script.throw_on_create) throw StreamError(kFakeFile, 1, id, hp::kProtocolError);
    auto session = std::make_unique<FakeSession>(*this, FakeSession::Kind::kClient, id, context, client, server,
                                                 std::move(script));
    session->Start(std::move(request), end_stream);
    return session;
  };
  f.create_pushed = [this](uvo::ITracer*, std::uint32_t associated, std::uint32_t promised,
                           const pl::Http2SessionContext& context, const pl::DataSessionSettings*,
                           pl::IStreamSourceOutput& client, pl::IStreamSourceOutput& server,
                           std::shared_ptr<hpack::IHeader> request) -> pl::Http2SessionPtr {
    created.push_back("p" + std::to_string(promised));
    auto session = std::make_unique<FakeSession>(*this, FakeSession::Kind::kPushed, promised, context, client,
                                                 server, ScriptFor(promised));
    // A pushed request is complete: its head goes to the client as the promise.
    client.SendPushPromise(associated, pl::Http2HeaderBlock::ReceivedHead(std::move(request)));
    server.MarkClosed();
    // request was moved into the promise above, so a fixed request stands in for it here.
    session->Start(FieldList(Get("/pushed")), true, false);
    return session;
  };
  f.create_upgraded = [this](uvo::ITracer*, const pl::Http2SessionContext& context, const pl::DataSessionSettings*,
                             pl::IStreamSourceOutput& client, pl::IStreamSourceOutput& server,
                             pl::ExchangeContext&& exchange) -> pl::Http2SessionPtr {
    created.push_back("u1");
    upgraded_state = exchange.state;
    auto session = std::make_unique<FakeSession>(*this, FakeSession::Kind::kUpgraded, 1, context, client, server,
                                                 ScriptFor(1));
    // The request went over HTTP/1: nothing is ever sent on stream 1 toward the server.
    server.MarkClosed();
    session->Start(FieldList(Get("/upgraded")), true, false);
    return session;
  };
  f.create_tunneling = [this](uvo::ITracer*, std::uint32_t id, const pl::Http2TunnelContext&,
                              pl::IStreamSourceOutput& client, pl::IStreamSourceOutput& server, uvo::types::string_t,
                              std::unique_ptr<pl::IProtocolDetectInfo>) -> pl::Http2SessionPtr {
    created.push_back("t" + std::to_string(id));
    // A tunnel is given another kind of context, so the fake uses the copy left by the session
    // constructed last. Its script is empty: tunnels only pass DATA on.
    return std::make_unique<FakeSession>(*this, FakeSession::Kind::kTunnel, id, context_copy_, client, server,
                                         SessionScript{});
  };
  return f;
}

// ---- Harness

Harness::Harness(HarnessOptions options) {
  tracer_->SetMaxLevel(uvo::kTraceInfo);
  // Must be set before the processor is created, since on such a connection its own SETTINGS go
  // out during creation.
  if (options.no_server_side) connection_->SetReason(traffic_processing::traffic_monitor::kReasonNoServerSide);
  connection_->SetRemoteName("server.example", traffic_processing::traffic_monitor::kRemoteNameHost);
  auto services = std::make_shared<pl::Http2ProcessorServices>();
  services->error_statistics = uvo::ref_ptr<pl::IErrorStatistics>(statistics_.get());
  services->filters = options.filters;
  if (options.trace_frames) services->frame_dumper_factory = std::make_unique<TracingDumperFactory>();
  auto settings = std::make_shared<pl::Http2Settings>();
  processor_ = pl::Http2Processor::CreateWithSessions(
      uvo::ref_ptr<uvo::ITracer>(tracer_.get()), settings, services, options.upgrade,
      uvo::ref_ptr<traffic_processing::traffic_monitor::IConnectionInfoEx>(connection_.get()),
      uvo::ref_ptr<traffic_processing::traffic_monitor::IConnectionController>(controller_.get()),
      sessions.Factories());
}

// Lets the processor go while the other members are still alive, because the destructor of a
// FakeSession writes to its owner.
Harness::~Harness() { processor_ = nullptr; }

// One call is one range for the processor, so a test that joins frames into one string also tests
// them within a single flush. The result is returned unchecked.
uvo::result_t Harness::Client(const std::string& bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return processor_->ProcessData(kClient, p, p + bytes.size());
}

uvo::result_t Harness::Server(const std::string& bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return processor_->ProcessData(kServer, p, p + bytes.size());
}

uvo::result_t Harness::ClientBytewise(const std::string& bytes) {
  uvo::result_t r = 0;
  for (char c : bytes) {
    // Stops at the first failing octet and returns its result, so later octets are not sent to a
    // processor that has ended.
    const std::string one(1, c);
    r = Client(one);
    if (r != 0) return r;
  }
  return r;
}

// Moves the controller's record into the readers, the raw strings and the flush list. Clearing the
// record at the end keeps a second call from adding the same bytes again, while raw_ goes on
// growing for the whole connection.
void Harness::Drain() {
  for (const auto& call : controller_->calls()) {
    if (call.op == testhost::ControllerOp::SendData) {
      raw_[call.direction] += call.data0;
      (call.direction == traffic_processing::traffic_monitor::kToClient ? to_client_ : to_server_).Add(call.data0);
    } else if (call.op == testhost::ControllerOp::Flush) {
      flushes_.push_back(call.direction);
    }
  }
  controller_->Clear();
}

std::vector<WireFrame> Harness::ToClient() {
  // Drain handles both directions, but only one is taken. Frames toward the server wait in their
  // reader until ToServer asks for them.
  Drain();
  return to_client_.Take();
}

std::vector<WireFrame> Harness::ToServer() {
  Drain();
  return to_server_.Take();
}

std::vector<std::uint32_t> Harness::TakeFlushes() {
  Drain();
  return std::exchange(flushes_, {});
}

// Takes the connection past the preface and both SETTINGS exchanges, then throws away all output
// so that a test starts with nothing pending. An ACK is valid only after the SETTINGS it answers,
// which fixes the order of the calls. A failed ASSERT leaves only this method, and the test itself
// runs on.
void Harness::Open(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& client_settings,
                   const std::vector<std::pair<std::uint16_t, std::uint32_t>>& server_settings) {
  ASSERT_EQ(Client(kPreface + Writer::Settings(client_settings)), 0);
  ASSERT_EQ(Server(Writer::Settings(server_settings)), 0);
  ASSERT_EQ(Server(Writer::SettingsAck()), 0);
  ASSERT_EQ(Client(Writer::SettingsAck()), 0);
  ToClient();
  ToServer();
  TakeFlushes();
}

// Returns everything waiting toward the server, not just this request, so an earlier forwarded
// frame comes first, as in "SA H3+". Blocks come from the shared client_writer and have to be fed
// in the order in which they were made.
std::vector<WireFrame> Harness::Request(std::uint32_t stream, const Fields& fields, bool end_stream) {
  EXPECT_EQ(Client(client_writer.Headers(stream, fields, end_stream)), 0);
  return ToServer();
}

}  // namespace h2p
