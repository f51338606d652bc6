#pragma once
// Every live HTTP/2 stream of one connection: creation for client HEADERS, PUSH_PROMISE and the
// h2c upgrade, the routing of stream frames, the connection-level receive windows, the stream
// limits, what is remembered of closed streams, HEADERS toward each peer in stream-id order,
// and the removal of finished streams.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/http2/frame.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame_builder.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/flow_control.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/next_proto_http2_context.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/session.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/source_output.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/stream.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline {

// The connection output toward the client until the server's SETTINGS went to it: the server
// preface must be the first frame the client sees (RFC 9113 section 3.4), so the module's own
// WINDOW_UPDATE, RST_STREAM and PING frames wait and then go out in order. HEADERS wait in
// their streams (the dispatcher); GOAWAY is not held, the connection ends with it.
class ServerReadyGate final : public ISourceOutput {
 public:
  explicit ServerReadyGate(ISourceOutput& output) noexcept : output_(output) {}

  // Sends what waited; everything passes from now on.
  void Open();
  bool open() const noexcept { return open_; }
  std::size_t held() const noexcept { return held_.size(); }

  std::int64_t GetWindow() const override { return output_.GetWindow(); }
  std::uint32_t GetSendWindow() const override { return output_.GetSendWindow(); }
  uvo::result_t SendHeaders(std::uint32_t stream_id, const http_parser::HeadersPriority& priority,
                            const Http2HeaderBlock& header, bool end_stream) override {
    return output_.SendHeaders(stream_id, priority, header, end_stream);
  }
  uvo::result_t SendPushPromise(std::uint32_t stream_id, std::uint32_t promised_stream_id,
                                const Http2HeaderBlock& header) override {
    return output_.SendPushPromise(stream_id, promised_stream_id, header);
  }
  uvo::result_t SendData(std::uint32_t stream_id, traffic_monitor::DataRange& data, bool end_stream) override {
    return output_.SendData(stream_id, data, end_stream);
  }
  uvo::result_t SendPriority(std::uint32_t stream_id, const http_parser::StreamPriority& priority) override {
    return output_.SendPriority(stream_id, priority);
  }
  uvo::result_t SendRstStream(std::uint32_t stream_id, std::uint32_t error_code) override;
  uvo::result_t SendWindowUpdate(std::uint32_t stream_id, std::uint32_t increment) override;
  uvo::result_t SendGoAway(std::uint32_t last_stream_id, std::uint32_t error_code) override {
    return output_.SendGoAway(last_stream_id, error_code);
  }
  void Flush() override { output_.Flush(); }
  uvo::result_t SendSettings(const uvo::types::vector_t<http_parser::SettingsEntry>& entries) override {
    return output_.SendSettings(entries);
  }
  uvo::result_t SendSettingsAck() override { return output_.SendSettingsAck(); }
  uvo::result_t SendPing(bool ack, std::uint64_t payload) override;
  uvo::result_t SendAltSvc(std::uint32_t stream_id, http_parser::Http2Bytes origin,
                           http_parser::Http2Bytes value) override {
    return output_.SendAltSvc(stream_id, origin, value);
  }
  uvo::result_t ForwardFrame(const http_parser::Frame& frame) override { return output_.ForwardFrame(frame); }
  void IncreaseWindow(std::uint32_t increment) override { output_.IncreaseWindow(increment); }
  void AddQueued(std::size_t bytes) noexcept override { output_.AddQueued(bytes); }
  void RemoveQueued(std::size_t bytes) noexcept override { output_.RemoveQueued(bytes); }

 private:
  struct Held {
    std::uint32_t type;
    std::uint32_t stream_id;
    std::uint64_t value;  // error code, increment or PING payload
    bool ack;
  };

  ISourceOutput& output_;
  bool open_ = false;
  std::vector<Held> held_;
};

// The ids of streams that are gone, with why each ended for each peer, newest first; the
// oldest is forgotten past the bound. Lookups are by hash, not by search.
class ClosedStreams {
 public:
  struct Entry {
    StreamClosure closure[2];  // as the client, as the server sees it
  };

  explicit ClosedStreams(std::size_t bound) noexcept : bound_(bound) {}

  // A known id keeps its place and takes the new reasons.
  void Add(std::uint32_t id, StreamClosure client, StreamClosure server);
  // Valid until the next Add. Ids come in rising order, so most lookups are above every id
  // added and end here.
  const Entry* Find(std::uint32_t id) const { return id > highest_ ? nullptr : Search(id); }
  std::size_t size() const noexcept { return count_; }

 private:
  struct Slot {
    std::uint32_t id;
    Entry entry;
  };

  std::size_t Home(std::uint32_t id) const noexcept;
  // Where `id` sits in the index, or the free place where it would go.
  std::size_t Lookup(std::uint32_t id) const noexcept;
  void Unindex(std::size_t at) noexcept;
  const Entry* Search(std::uint32_t id) const;

  std::size_t bound_;
  // Both made at the first Add, so that a connection that closes no stream pays nothing, and
  // neither allocates after that: a stream closes per request.
  std::vector<Slot> ring_;  // bound_ places, the oldest at head_
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::vector<std::uint32_t> index_;  // linear probing by id: ring place + 1, 0 when free
  std::size_t mask_ = 0;
  unsigned shift_ = 0;
  std::uint32_t highest_ = 0;  // the highest id ever added, kept after it is dropped
};

class StreamManager final : public IStreamOwner, private uvo::WeakTracerProvider {
 public:
  // Streams each peer may have open at once through the module, and closed ids remembered.
  static constexpr std::size_t kMaxStreams = 2000;
  static constexpr std::size_t kMaxClosedIds = 2000;

  struct ReportTexts {
    uvo::types::string_t url;
    uvo::types::string_t referer_or_origin;
    uvo::types::string_t method;
  };

  // `client_output` is the gate over the connection output toward the client. Everything
  // given outlives the manager; the context, factories and settings are copied. With an h2c
  // context that carries the upgraded request, stream 1 is created from it.
  StreamManager(uvo::ITracer* tracer, const Http2StreamCreationContext& context,
                const Http2SessionFactories& factories, const DataSessionSettings& settings,
                ServerReadyGate& client_output, ISourceOutput& server_output, INextProtoHttp2Context* upgrade);
  StreamManager(const StreamManager&) = delete;
  StreamManager& operator=(const StreamManager&) = delete;
  ~StreamManager() override;

  // A complete header block of a HEADERS frame from `direction`.
  void OnHeaders(std::uint32_t stream_id, std::uint32_t direction, const http_parser::HeadersPriority& priority,
                 std::shared_ptr<http_parser::hpack::IHeader> fields, bool end_stream);
  // A complete header block of a PUSH_PROMISE from the server.
  void OnPushPromise(std::uint32_t associated_stream_id, std::uint32_t promised_stream_id,
                     std::shared_ptr<http_parser::hpack::IHeader> fields);
  void OnData(std::uint32_t stream_id, std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end,
              bool end_stream, std::uint32_t frame_length);
  // A DATA frame that the parser refused for its size and skipped: it counts against the
  // connection window and is dropped (RFC 9113 section 6.9). Call after the stream was reset.
  void OnSkippedData(std::uint32_t direction, std::uint32_t frame_length);
  void OnPriority(std::uint32_t stream_id, std::uint32_t direction, const http_parser::StreamPriority& priority);
  void OnRstStream(std::uint32_t stream_id, std::uint32_t direction, std::uint32_t error_code);
  // A stream error in a frame from `direction`: every peer that knows the stream gets
  // RST_STREAM with the code, the sender of the frame in any case.
  void ResetStream(std::uint32_t stream_id, std::uint32_t direction, std::uint32_t error_code);
  void OnWindowUpdate(std::uint32_t stream_id, std::uint32_t direction, std::uint32_t increment);
  // A connection-level WINDOW_UPDATE from that peer enlarged the send window toward it.
  void OnConnectionWindow(std::uint32_t direction);
  // The peer of `side` changed SETTINGS_INITIAL_WINDOW_SIZE (at the ACK that applies it).
  void SetInitialWindow(std::uint32_t side, std::uint32_t value);
  // The server's first frame went to the client; acts once.
  void SetServerReady();
  bool server_ready() const noexcept { return server_ready_; }
  // The last stream id of a GOAWAY toward that side: the highest stream opened by that peer
  // that went to the other peer or that a filter answered.
  std::uint32_t LastStreamId(std::uint32_t side) const;
  // GOAWAY NO_ERROR to both peers; held streams that the GOAWAY leaves out are refused.
  void GracefulShutdown();
  // A GOAWAY with this last stream id went to that side: later streams of its peer are refused.
  void NoteGoAway(std::uint32_t side, std::uint32_t last_stream_id) noexcept;
  // False when no stream of that id is live.
  bool SendAsyncResponse(std::uint32_t stream_id, IResponseMessage* response);
  void Resume(std::uint32_t stream_id);
  void TerminateAll();
  void EndOfData(std::uint32_t direction);
  ReportTexts GetReportTexts(std::uint32_t stream_id) const;
  // An id above the highest its peer opened, neither live nor remembered (RFC 9113 section 5.1).
  bool IsIdle(std::uint32_t stream_id) const;

  bool CanDispatch(std::uint32_t stream_id, bool toward_client) override;
  void Retire(Http2SessionPtr session) override;

  // Live streams by id; null when there is none.
  Stream* Find(std::uint32_t stream_id) const;
  std::size_t stream_count(std::uint32_t side) const noexcept { return tables_[side].size(); }
  const ClosedStreams& closed() const noexcept { return closed_; }
  const FlowControl& connection_window(std::uint32_t sender) const noexcept { return sides_[sender].receive; }
  std::uint32_t initial_window(std::uint32_t side) const noexcept { return sides_[side].initial_window; }

 private:
  // The streams are owned: Remove and the destructor delete them. Plain pointers, so that
  // removing the oldest of many open streams moves the others as one block.
  using Table = std::vector<Stream*>;
  // Freed stream and session blocks kept for the next streams: about as many as a client
  // usually has open at once.
  static constexpr std::size_t kSpareBlocks = 128;

  struct Side {
    Side(uvo::ITracer* tracer, std::uint32_t side, ISourceOutput& output, const ISourceOutput& other);

    ISourceOutput& output;
    std::uint32_t initial_window = SourceOutput::kInitialWindow;
    uvo::ref_ptr<uvo::ITracer> receive_tracer;
    FlowControl receive;  // the peer's DATA on the whole connection
    std::uint32_t highest_stream_id = 0;  // the highest stream this peer opened
    std::uint32_t highest_forwarded = 0;  // the same among removed streams that were forwarded
    std::uint32_t goaway_limit = http_parser::kStreamIdMask;  // of the GOAWAY sent to this peer
  };

  // Removals wait until the outermost call into the manager returns: a session or data session
  // may be the caller of the call that ends its stream.
  class CallScope {
   public:
    explicit CallScope(StreamManager& manager) noexcept : manager_(manager) { ++manager_.depth_; }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    ~CallScope();

   private:
    StreamManager& manager_;
  };

  static std::uint32_t SideOf(std::uint32_t stream_id) noexcept { return http_parser::IsClientStreamId(stream_id) ? 0 : 1; }
  Table& TableOf(std::uint32_t stream_id) noexcept { return tables_[SideOf(stream_id)]; }
  const Table& TableOf(std::uint32_t stream_id) const noexcept { return tables_[SideOf(stream_id)]; }
  // The place of the first stream of that id's table whose id is not below it.
  std::size_t LowerBound(std::uint32_t stream_id) const noexcept;
  Stream::Setup MakeSetup() noexcept;
  Stream& Append(std::uint32_t stream_id);
  // The live stream that a RST_STREAM or WINDOW_UPDATE acts on; null when the frame is to be
  // ignored (a remembered or long-closed stream). On an idle stream it is a connection error
  // (RFC 9113 section 5.1).
  Stream* FindForStreamControl(std::uint32_t stream_id) const;
  // A frame from `direction` on a remembered stream.
  void LateFrame(std::uint32_t stream_id, std::uint32_t direction, const ClosedStreams::Entry& entry,
                 std::int32_t line);
  // Takes the stream out of its table and remembers it.
  void Remove(std::uint32_t stream_id);
  // After a frame or call for that stream: later streams may go on, finished ones go.
  void AfterStreamEvent(Stream& stream);
  // Removes the stream if it is closed or reset: after an event on it, the only one that can
  // have ended (see the comment at its definition).
  void Cleanup(std::uint32_t stream_id);
  // The same, with the stream of that id when it is live (null when it is not).
  void Cleanup(std::uint32_t stream_id, const Stream* live);
  // Removes every closed and reset stream.
  void CleanupAll();
  // Removes the closed and reset streams of that table from that place on.
  void CleanupFrom(std::uint32_t side, std::size_t from);
  // Whether a stream of that table from that place on is closed or reset but still live.
  bool HoldsEnded(std::uint32_t side, std::size_t from) const;
  // Ended streams may be live anywhere: Cleanup walks until CleanupAll found them.
  void Unsettle() noexcept { unsettled_[0] = unsettled_[1] = http_parser::kStreamIdMask; }
  // A filter's answer asked to close the connection.
  void ShutDownOnRequest();
  // Calls `call` for each stream live at the start that is still live when its turn comes: the
  // calls may end streams.
  template <class Call>
  void ForEachStream(Call&& call);
  void DispatchWaiting(std::uint32_t stream_id);
  void RefusePromised(std::uint32_t promised_stream_id);
  void ReleaseRemoved() noexcept;

  // Before everything that holds streams or sessions: their blocks go back to these.
  BlockCache stream_blocks_{kSpareBlocks, 64};  // on cache lines: see Stream's first members
  BlockCache session_blocks_{kSpareBlocks};
  Http2StreamCreationContext context_;
  Http2SessionFactories factories_;
  DataSessionSettings settings_;
  ServerReadyGate& gate_;
  Side sides_[2];
  Table tables_[2];  // client streams (odd ids), promised streams (even ids), ascending
  // The ids of each table in its order: searched without reading the streams.
  std::vector<std::uint32_t> ids_[2];
  // How many leading streams of each table are known dispatched: a stream never goes back to
  // waiting, so DispatchWaiting starts its walk there instead of at the front.
  std::size_t dispatched_prefix_[2] = {0, 0};
  ClosedStreams closed_{kMaxClosedIds};
  bool server_ready_ = false;
  std::uint32_t depth_ = 0;
  std::vector<Http2SessionPtr> retired_sessions_;
  std::vector<std::unique_ptr<Stream>> removed_streams_;
  // Ids up to which a table may hold a live stream that ended outside its own Cleanup.
  std::uint32_t unsettled_[2] = {0, 0};
  std::vector<std::uint32_t> cleanup_ids_;  // Cleanup's list of streams to remove, kept for its room
};

}  // namespace traffic_processing::protocollers::http::pipeline
