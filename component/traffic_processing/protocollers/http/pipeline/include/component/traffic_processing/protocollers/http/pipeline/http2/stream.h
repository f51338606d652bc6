#pragma once
// One HTTP/2 stream of an intercepted connection as the module carries it: a half-stream
// toward each peer (its send side and the receive window of that peer's DATA) and the session
// that turns the stream's frames into a request and a response for the filters.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "component/traffic_processing/protocollers/http/http_parser/http2/frame_builder.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/block_cache.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/flow_control.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/session.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/source_output.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/stream_source_output.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline {

// The stream manager as its streams see it.
class IStreamOwner : public IStreamDispatcher {
 public:
  // Takes a session that a stream replaced; it is destroyed once no call from it can be on
  // the stack.
  virtual void Retire(Http2SessionPtr session) = 0;
};

// Why a stream ended, as the peer on one side sees it; decides what that peer's late frames
// on the stream mean (RFC 9113 section 5.1).
enum class StreamClosure : std::uint8_t {
  kEnded,          // END_STREAM went both ways: DATA or HEADERS are a connection error
  kResetByModule,  // the module reset or abandoned it: late frames are ignored
  kResetByPeer,    // the peer sent RST_STREAM: DATA or HEADERS are a stream error
};

class Stream {
 public:
  // What every stream of a connection is built from; all of it outlives the streams.
  struct Setup {
    uvo::ITracer* tracer = nullptr;  // the connection's
    const Http2StreamCreationContext* context = nullptr;
    const Http2SessionFactories* factories = nullptr;
    const DataSessionSettings* settings = nullptr;
    IStreamOwner* owner = nullptr;
    ISourceOutput* outputs[2] = {nullptr, nullptr};  // toward the client, toward the server
  };

  // `windows` are the initial send windows toward the client and toward the server. The stream
  // has no session until one of the Start operations made it.
  Stream(const Setup& setup, std::uint32_t id, const std::uint32_t (&windows)[2]);
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream();

  // The block comes from the stream manager's cache and goes back to it.
  static void* operator new(std::size_t size, BlockCache* cache) { return BlockCache::Allocate(size, cache); }
  static void* operator new(std::size_t size) { return BlockCache::Allocate(size, nullptr); }
  static void operator delete(void* stream, BlockCache*) noexcept { BlockCache::Free(stream); }
  static void operator delete(void* stream) noexcept { BlockCache::Free(stream); }

  // A client HEADERS opened the stream; its priority goes with the HEADERS to the server.
  void StartFromHeaders(const http_parser::HeadersPriority& priority,
                        std::shared_ptr<http_parser::hpack::IHeader> request, bool end_stream);
  // Stream 1 after an h2c upgrade: the request went to the server over HTTP/1.
  void StartForUpgrade(ExchangeContext&& exchange);
  // A PUSH_PROMISE on `associated_stream_id` promised the stream.
  void StartForPush(std::uint32_t associated_stream_id, std::shared_ptr<http_parser::hpack::IHeader> request);

  // Frames of the stream from peer `direction` (0 client, 1 server).
  void OnHeaders(std::uint32_t direction, const http_parser::HeadersPriority& priority,
                 std::shared_ptr<http_parser::hpack::IHeader> fields, bool end_stream);
  // `frame_length` counts the padding: it is what flow control counts (RFC 9113 section 6.9).
  void OnData(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end, bool end_stream,
              std::uint32_t frame_length);
  void OnPriority(std::uint32_t direction, const http_parser::StreamPriority& priority);
  // A WINDOW_UPDATE for the stream, or 0 after a connection-level one.
  void OnWindowUpdate(std::uint32_t direction, std::uint32_t increment);
  // The peer of `side` changed SETTINGS_INITIAL_WINDOW_SIZE by `delta`.
  void ApplyWindowDelta(std::uint32_t side, std::int32_t delta);
  // The peer of `direction` reset the stream: the other peer gets the reset if it knows the
  // stream; the sender is never answered.
  void ResetFromPeer(std::uint32_t direction, std::uint32_t error_code);
  // The module resets the stream: each peer that knows it gets RST_STREAM with the code.
  void ResetBoth(std::uint32_t error_code);
  void SendAsyncResponse(IResponseMessage* response);
  // Acts on what the session reports: a blocked exchange resets the stream, an established
  // tunnel replaces the session.
  void UpdateSession();

  std::uint32_t id() const noexcept { return id_; }
  // Side of the peer that opened the stream: 0 for client streams, 1 for promised ones.
  std::uint32_t initiator() const noexcept { return initiator_; }
  bool has_session() const noexcept { return static_cast<bool>(session_); }
  // The session is complete and both outputs sent their end or a reset. The outputs first:
  // they are the cheaper test, and the one that fails on a stream still sending (Cleanup asks
  // every stream after the one an event was on).
  bool IsClosed() const {
    return client_output_->IsClosed() && server_output_->IsClosed() && session_ && session_->IsComplete();
  }
  // Reset by either peer or by the module: the stream is to be removed.
  bool IsReset() const noexcept { return reset_; }
  // The opening frame went toward the peer that did not open the stream, or that output
  // closed before it could.
  bool IsDispatched() const;
  // Some frame of the stream went to the other peer, or a filter answered it: a GOAWAY's last
  // stream id covers it.
  bool IsForwarded() const;
  bool IsCloseRequested() const;
  StreamClosure Closure(std::uint32_t side) const noexcept;
  // Whether a reset dropped DATA that the outputs had queued.
  bool dropped_queue() const noexcept { return dropped_queue_; }
  bool TrySendPending(std::uint32_t toward_side);
  bool CancelAwaits();
  void EndOfData(std::uint32_t direction);
  uvo::types::string_t GetUrl() const;
  uvo::types::string_t GetRefererOrOrigin() const;
  uvo::types::string_t GetMethod() const;

  // Taken out of the stream manager's tables: nothing is acted on any more.
  void MarkRemoved() noexcept { removed_ = true; }
  bool removed() const noexcept { return removed_; }

  StreamSourceOutput& output(std::uint32_t side) noexcept { return *outputs_[side]; }
  const FlowControl& receive_window(std::uint32_t sender) const noexcept { return receive_[sender]; }

 private:
  // The stream's tracer with the side of a receive window in front. It lives in the stream and
  // only the window that the stream owns holds it, so it counts no references.
  class SideTracer final : public uvo::ITracer {
   public:
    SideTracer(uvo::ITracer* stream_tracer, std::string_view prefix) noexcept
        : target_(stream_tracer), prefix_(prefix) {}
    SideTracer(const SideTracer&) = delete;
    SideTracer& operator=(const SideTracer&) = delete;

    std::uint32_t AddRef() noexcept override { return 1; }
    std::uint32_t Release() noexcept override { return 1; }
    uvo::result_t QueryInterface(uvo::iid_t iid, void** out) noexcept override;
    uvo::result_t record(std::uint32_t level, char** buffer, std::size_t size) noexcept override;
    uvo::result_t commit(char* buffer, std::size_t used) noexcept override;

   private:
    uvo::ITracer* target_;
    std::string_view prefix_;
  };

  // Whether the peer of `side` has seen the stream open.
  bool PeerKnows(std::uint32_t side) const;
  void ResetToward(std::uint32_t side, std::uint32_t error_code);
  void NoteQueueDropped() noexcept;

  // What the stream manager reads of every later stream after an event (IsReset, then the
  // client output's state in IsClosed) lies in the first 48 octets. A stream block starts 16
  // octets into a cache line, so the walk reads one line of each stream still open.
  bool reset_ = false;
  bool ended_from_[2] = {false, false};     // END_STREAM received from that peer
  bool reset_by_peer_[2] = {false, false};  // RST_STREAM received from that peer
  bool module_reset_[2] = {false, false};   // the module reset or abandoned it toward that peer
  bool removed_ = false;
  uvo::ref_ptr<uvo::ITracer> tracer_;  // before the outputs, which keep it
  // The outputs toward the client and toward the server, in the stream's block.
  std::optional<StreamSourceOutput> client_output_;
  std::optional<StreamSourceOutput> server_output_;
  StreamSourceOutput* outputs_[2];  // the two above
  Http2SessionPtr session_;
  std::uint32_t id_;
  std::uint32_t initiator_;
  bool upgraded_ = false;
  bool dropped_queue_ = false;
  const Http2StreamCreationContext* context_;
  const Http2SessionFactories* factories_;
  const DataSessionSettings* settings_;
  IStreamOwner* owner_;
  // Before the windows that use them, so that they go after them.
  SideTracer receive_tracers_[2];
  // The receive window of each peer's DATA: [0] the client's, [1] the server's.
  FlowControl receive_[2];
};

}  // namespace traffic_processing::protocollers::http::pipeline
