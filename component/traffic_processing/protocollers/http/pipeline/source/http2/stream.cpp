#include "component/traffic_processing/protocollers/http/pipeline/http2/stream.h"

#include <string_view>
#include <utility>

#include "component/traffic_processing/helpers/tracer_with_prefix.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

namespace hp = http_parser;

constexpr const char* kFile = "component/traffic_processing/protocollers/http/pipeline/source/http2/stream";
constexpr std::int32_t kLineAfterEnd = 68;

// RFC 9113 section 5.1: a peer that ended its side (half-closed (remote) for the module) may
// send no more DATA or HEADERS on the stream.
void CheckNotEnded(bool ended, std::uint32_t stream_id) {
  if (ended) throw StreamError(kFile, kLineAfterEnd, stream_id, hp::kStreamClosed);
}

// The stream's tracer ("Stream(<id>): "), counted: the sessions and what they make keep it.
// The prefix lives in the object, so a stream makes one block for it.
class StreamTracer : public uvo::object::Ifaces<uvo::ITracer> {
 public:
  StreamTracer(uvo::ITracer* target, std::uint32_t stream_id) noexcept
      : target_(target), size_(hp::WriteStreamPrefix(stream_id, prefix_)) {}

  uvo::result_t record(std::uint32_t level, char** buffer, std::size_t size) noexcept override {
    return RecordBehindPrefix(*target_, size_, level, buffer, size);
  }
  uvo::result_t commit(char* buffer, std::size_t used) noexcept override {
    return CommitBehindPrefix(*target_, std::string_view(prefix_, size_), buffer, used);
  }

 private:
  uvo::ref_ptr<uvo::ITracer> target_;
  char prefix_[hp::kMaxStreamPrefixSize];
  std::size_t size_;
};

uvo::ref_ptr<uvo::ITracer> CreateStreamTracer(uvo::ITracer* tracer, std::uint32_t stream_id) {
  return uvo::ref_ptr<uvo::ITracer>::adopt(KeptObject<StreamTracer>::Create(tracer, stream_id));
}

}  // namespace

Stream::Stream(const Setup& setup, std::uint32_t id, const std::uint32_t (&windows)[2])
    : tracer_(CreateStreamTracer(setup.tracer, id)),
      client_output_(std::in_place, StreamSourceOutput::Key{}, tracer_.get(), id, 0, *setup.owner, *setup.outputs[0],
                     windows[0]),
      server_output_(std::in_place, StreamSourceOutput::Key{}, tracer_.get(), id, 1, *setup.owner, *setup.outputs[1],
                     windows[1]),
      outputs_{&*client_output_, &*server_output_},
      id_(id),
      initiator_(hp::IsClientStreamId(id) ? 0 : 1),
      context_(setup.context),
      factories_(setup.factories),
      settings_(setup.settings),
      owner_(setup.owner),
      receive_tracers_{SideTracer(tracer_.get(), "[C=>P]"), SideTracer(tracer_.get(), "[P<=S]")},
      // A sender's window is what the other peer granted the module (its initial window, which
      // the module forwarded), and it mirrors the room toward that other peer.
      receive_{FlowControl(&receive_tracers_[0], id, *setup.outputs[0], windows[1], *server_output_),
               FlowControl(&receive_tracers_[1], id, *setup.outputs[1], windows[0], *client_output_)} {
  uvo::trace::write(tracer_.get(), uvo::kTraceInfo, "Created");
}

Stream::~Stream() {
  uvo::trace::write(tracer_.get(), uvo::kTraceInfo, "Deleted");
  session_.reset();
  // The windows go with the stream's members, after the outputs that they name: they only
  // hold them and never call them on the way out.
  server_output_.reset();
  client_output_.reset();
}

uvo::result_t Stream::SideTracer::QueryInterface(uvo::iid_t iid, void** out) noexcept {
  if (iid != uvo::IObject::iid && iid != uvo::ITracer::iid) return uvo::eNoInterface;
  *out = static_cast<uvo::ITracer*>(this);
  return uvo::sOk;
}

uvo::result_t Stream::SideTracer::record(std::uint32_t level, char** buffer, std::size_t size) noexcept {
  return RecordBehindPrefix(*target_, prefix_.size(), level, buffer, size);
}

uvo::result_t Stream::SideTracer::commit(char* buffer, std::size_t used) noexcept {
  return CommitBehindPrefix(*target_, prefix_, buffer, used);
}

void Stream::StartFromHeaders(const hp::HeadersPriority& priority, std::shared_ptr<hp::hpack::IHeader> request,
                              bool end_stream) {
  if (end_stream) ended_from_[0] = true;
  if (priority.has_priority) outputs_[1]->SetPriority(priority.priority);
  session_ = factories_->create(tracer_.get(), id_, context_->session, settings_, *outputs_[0], *outputs_[1],
                                std::move(request), end_stream);
  UpdateSession();
}

void Stream::StartForUpgrade(ExchangeContext&& exchange) {
  // The client sent the whole request over HTTP/1 and can send nothing more on stream 1; the
  // server knows the stream from the upgrade.
  upgraded_ = true;
  ended_from_[0] = true;
  session_ = factories_->create_upgraded(tracer_.get(), context_->session, settings_, *outputs_[0],
                                         *outputs_[1], std::move(exchange));
}

void Stream::StartForPush(std::uint32_t associated_stream_id, std::shared_ptr<hp::hpack::IHeader> request) {
  // A promised stream is half-closed toward the server from the start (RFC 9113 section 8.4).
  ended_from_[0] = true;
  session_ = factories_->create_pushed(tracer_.get(), associated_stream_id, id_, context_->session,
                                       settings_, *outputs_[0], *outputs_[1], std::move(request));
  UpdateSession();
}

void Stream::OnHeaders(std::uint32_t direction, const hp::HeadersPriority& priority,
                       std::shared_ptr<hp::hpack::IHeader> fields, bool end_stream) {
  CheckNotEnded(ended_from_[direction], id_);
  if (end_stream) ended_from_[direction] = true;
  if (!session_ || !session_->IsActive()) return;
  if (priority.has_priority) outputs_[1 - direction]->SetPriority(priority.priority);
  session_->OnHeaders(direction, std::move(fields), end_stream);
  UpdateSession();
}

void Stream::OnData(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end, bool end_stream,
                    std::uint32_t frame_length) {
  CheckNotEnded(ended_from_[direction], id_);
  if (end_stream) ended_from_[direction] = true;
  if (!session_ || !session_->IsActive()) return;
  // Counted before anything moves on: DATA beyond the window is refused, never forwarded.
  receive_[direction].Consume(frame_length);
  session_->OnData(direction, begin, end, end_stream);
  UpdateSession();
  // A sender that ended its side needs no more window.
  if (!reset_ && !removed_ && !ended_from_[direction]) receive_[direction].OnDataPassed();
}

void Stream::OnPriority(std::uint32_t direction, const hp::StreamPriority& priority) {
  outputs_[1 - direction]->SetPriority(priority);
}

void Stream::OnWindowUpdate(std::uint32_t direction, std::uint32_t increment) {
  outputs_[direction]->ApplyWindowDelta(static_cast<std::int32_t>(increment), false);
  // The room toward this peer grew: the other peer's DATA may move on, for as long as that
  // peer can still send on the stream.
  const std::uint32_t other = 1 - direction;
  if (!reset_ && !removed_ && !ended_from_[other] && PeerKnows(other)) receive_[other].OnWindowGrown();
}

void Stream::ApplyWindowDelta(std::uint32_t side, std::int32_t delta) {
  outputs_[side]->ApplyWindowDelta(delta, true);
  // The other peer applied the same change to its window toward the module, on every stream,
  // seen or not (RFC 9113 section 6.9.2).
  receive_[1 - side].AdjustTarget(delta);
}

void Stream::ResetFromPeer(std::uint32_t direction, std::uint32_t error_code) {
  NoteQueueDropped();
  reset_ = true;
  reset_by_peer_[direction] = true;
  ResetToward(1 - direction, error_code);
  // RST_STREAM is never answered (RFC 9113 section 5.4.2).
  outputs_[direction]->MarkClosed();
}

void Stream::ResetBoth(std::uint32_t error_code) {
  NoteQueueDropped();
  reset_ = true;
  ResetToward(0, error_code);
  ResetToward(1, error_code);
}

void Stream::ResetToward(std::uint32_t side, std::uint32_t error_code) {
  // A peer that sent its END_STREAM and got ours has closed the stream: nothing more goes to it.
  if (ended_from_[side] && outputs_[side]->IsClosed() && !reset_by_peer_[side]) {
    outputs_[side]->MarkClosed();
    return;
  }
  module_reset_[side] = true;
  outputs_[side]->Reset(error_code);
}

void Stream::NoteQueueDropped() noexcept {
  if (outputs_[0]->queued() != 0 || outputs_[1]->queued() != 0) dropped_queue_ = true;
}

void Stream::SendAsyncResponse(IResponseMessage* response) {
  if (!session_) return;
  session_->SendAsyncResponse(response);
  UpdateSession();
}

void Stream::UpdateSession() {
  if (removed_ || reset_ || !session_) return;
  if (session_->IsBlocked()) {
    ResetBoth(hp::kNoError);
    return;
  }
  if (!session_->IsTunnelEstablished()) return;
  Http2SessionPtr tunnel =
      factories_->create_tunneling(tracer_.get(), id_, context_->TunnelContext(), *outputs_[0], *outputs_[1],
                                   session_->GetUrl(), session_->TakeProtocolDetectInfo());
  // The replaced session may be the caller of this call: it goes once the call returned.
  std::swap(session_, tunnel);
  owner_->Retire(std::move(tunnel));
}

bool Stream::IsDispatched() const { return outputs_[1 - initiator_]->IsDispatched(); }

bool Stream::IsForwarded() const {
  return upgraded_ || outputs_[0]->IsOpeningSent() || outputs_[1]->IsOpeningSent();
}

bool Stream::IsCloseRequested() const { return session_ && session_->IsCloseRequested(); }

StreamClosure Stream::Closure(std::uint32_t side) const noexcept {
  if (reset_by_peer_[side]) return StreamClosure::kResetByPeer;
  if (!module_reset_[side] && ended_from_[side] && outputs_[side]->IsClosed()) return StreamClosure::kEnded;
  return StreamClosure::kResetByModule;
}

bool Stream::PeerKnows(std::uint32_t side) const {
  return side == initiator_ || outputs_[side]->IsOpeningSent() || (upgraded_ && side == 1);
}

bool Stream::TrySendPending(std::uint32_t toward_side) { return outputs_[toward_side]->TrySendPending(); }

bool Stream::CancelAwaits() { return session_ && session_->CancelAwaits(); }

void Stream::EndOfData(std::uint32_t direction) {
  if (session_) session_->EndOfData(direction);
}

uvo::types::string_t Stream::GetUrl() const { return session_ ? session_->GetUrl() : uvo::types::string_t(); }

uvo::types::string_t Stream::GetRefererOrOrigin() const {
  return session_ ? session_->GetRefererOrOrigin() : uvo::types::string_t();
}

uvo::types::string_t Stream::GetMethod() const { return session_ ? session_->GetMethod() : uvo::types::string_t(); }

}  // namespace traffic_processing::protocollers::http::pipeline
