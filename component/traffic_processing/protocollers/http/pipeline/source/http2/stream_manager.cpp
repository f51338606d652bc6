#include "component/traffic_processing/protocollers/http/pipeline/http2/stream_manager.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <exception>
#include <utility>

#include "component/traffic_processing/helpers/tracer_with_prefix.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

namespace hp = http_parser;

constexpr const char* kFile = "component/traffic_processing/protocollers/http/pipeline/source/http2/stream_manager";
constexpr std::int32_t kLineIdle = 88;
constexpr std::int32_t kLineClientStreamId = 96;
constexpr std::int32_t kLineServerHeaders = 102;
constexpr std::int32_t kLineTooManyStreams = 103;
constexpr std::int32_t kLineAfterGoAway = 105;
constexpr std::int32_t kLineSelfDependency = 110;
constexpr std::int32_t kLineAssociated = 128;
constexpr std::int32_t kLinePromisedId = 131;
constexpr std::int32_t kLinePromisedExists = 133;
constexpr std::int32_t kLineTooManyPromised = 134;
constexpr std::int32_t kLineNotOpen = 391;
constexpr std::int32_t kLineLateFrame = 405;

// The stream a priority block names (the wire octets hold the exclusive bit on top).
std::uint32_t Dependency(const hp::StreamPriority& priority) noexcept {
  std::uint8_t octets[4];
  std::memcpy(octets, &priority.dependency, 4);
  return ((std::uint32_t{octets[0]} << 24) | (std::uint32_t{octets[1]} << 16) | (std::uint32_t{octets[2]} << 8) |
          octets[3]) &
         hp::kStreamIdMask;
}

// RFC 9113 section 5.3.1: a stream cannot depend on itself.
void CheckDependency(std::uint32_t stream_id, const hp::StreamPriority& priority) {
  if (Dependency(priority) == stream_id) throw StreamError(kFile, kLineSelfDependency, stream_id, hp::kProtocolError);
}

}  // namespace

// ---- ServerReadyGate

uvo::result_t ServerReadyGate::SendRstStream(std::uint32_t stream_id, std::uint32_t error_code) {
  if (open_) return output_.SendRstStream(stream_id, error_code);
  held_.push_back({hp::kRstStreamFrame, stream_id, error_code, false});
  return 0;
}

uvo::result_t ServerReadyGate::SendWindowUpdate(std::uint32_t stream_id, std::uint32_t increment) {
  if (open_) return output_.SendWindowUpdate(stream_id, increment);
  held_.push_back({hp::kWindowUpdateFrame, stream_id, increment, false});
  return 0;
}

uvo::result_t ServerReadyGate::SendPing(bool ack, std::uint64_t payload) {
  if (open_) return output_.SendPing(ack, payload);
  held_.push_back({hp::kPingFrame, 0, payload, ack});
  return 0;
}

void ServerReadyGate::Open() {
  if (open_) return;
  open_ = true;
  std::vector<Held> held = std::move(held_);
  held_.clear();
  for (const Held& h : held) {
    switch (h.type) {
      case hp::kRstStreamFrame: output_.SendRstStream(h.stream_id, static_cast<std::uint32_t>(h.value)); break;
      case hp::kWindowUpdateFrame: output_.SendWindowUpdate(h.stream_id, static_cast<std::uint32_t>(h.value)); break;
      default: output_.SendPing(h.ack, h.value); break;
    }
  }
}

// ---- ClosedStreams

std::size_t ClosedStreams::Home(std::uint32_t id) const noexcept {
  // The high bits of a Fibonacci product: ids of one side share their lowest bit.
  return static_cast<std::size_t>((std::uint64_t{id} * 0x9E3779B97F4A7C15ull) >> shift_);
}

std::size_t ClosedStreams::Lookup(std::uint32_t id) const noexcept {
  std::size_t at = Home(id);
  while (index_[at] != 0 && ring_[index_[at] - 1].id != id) at = (at + 1) & mask_;
  return at;
}

void ClosedStreams::Unindex(std::size_t hole) noexcept {
  // Backward-shift deletion: later entries of the probe run move up, so no tombstones pile up.
  for (std::size_t next = (hole + 1) & mask_; index_[next] != 0; next = (next + 1) & mask_) {
    const std::size_t home = Home(ring_[index_[next] - 1].id);
    if (((next - home) & mask_) >= ((next - hole) & mask_)) {
      index_[hole] = index_[next];
      hole = next;
    }
  }
  index_[hole] = 0;
}

void ClosedStreams::Add(std::uint32_t id, StreamClosure client, StreamClosure server) {
  if (bound_ == 0) return;
  if (index_.empty()) {
    unsigned bits = 1;
    while ((std::size_t{1} << bits) < 2 * bound_) ++bits;
    index_.assign(std::size_t{1} << bits, 0);
    mask_ = index_.size() - 1;
    shift_ = 64 - bits;
    ring_.resize(bound_);
  }
  std::size_t at = Lookup(id);
  if (index_[at] != 0) {
    ring_[index_[at] - 1].entry = Entry{{client, server}};
    return;
  }
  std::size_t place = 0;
  if (count_ == bound_) {
    // The oldest id goes, and the new one takes its place at the back of the ring.
    place = head_;
    Unindex(Lookup(ring_[place].id));
    head_ = (head_ + 1) % bound_;
    at = Lookup(id);
  } else {
    place = (head_ + count_) % bound_;
    ++count_;
  }
  ring_[place] = Slot{id, Entry{{client, server}}};
  highest_ = std::max(highest_, id);
  index_[at] = static_cast<std::uint32_t>(place + 1);
}

const ClosedStreams::Entry* ClosedStreams::Search(std::uint32_t id) const {
  if (index_.empty()) return nullptr;
  const std::size_t at = Lookup(id);
  return index_[at] == 0 ? nullptr : &ring_[index_[at] - 1].entry;
}

// ---- StreamManager

StreamManager::Side::Side(uvo::ITracer* tracer, std::uint32_t side, ISourceOutput& out, const ISourceOutput& other)
    : output(out),
      receive_tracer(TracerWithPrefix::Create(uvo::ref_ptr<uvo::ITracer>(tracer),
                                              uvo::types::string_t(side == 0 ? "Stream(0): [C=>P]"
                                                                             : "Stream(0): [P<=S]"))),
      receive(receive_tracer.get(), 0, out, SourceOutput::kInitialWindow, other) {}

StreamManager::CallScope::~CallScope() {
  // A call that left by an exception may have ended a stream and skipped its Cleanup.
  if (std::uncaught_exceptions() != 0) manager_.Unsettle();
  if (--manager_.depth_ == 0) manager_.ReleaseRemoved();
}

StreamManager::StreamManager(uvo::ITracer* tracer, const Http2StreamCreationContext& context,
                             const Http2SessionFactories& factories, const DataSessionSettings& settings,
                             ServerReadyGate& client_output, ISourceOutput& server_output,
                             INextProtoHttp2Context* upgrade)
    : WeakTracerProvider(tracer),
      context_(context),
      factories_(factories),
      settings_(settings),
      gate_(client_output),
      sides_{Side(tracer, 0, client_output, server_output), Side(tracer, 1, server_output, client_output)} {
  context_.session.session_blocks = &session_blocks_;
  if (upgrade == nullptr || !upgrade->HasUpgradedRequest()) return;
  CallScope scope(*this);
  sides_[0].highest_stream_id = 1;
  Append(1).StartForUpgrade(std::move(upgrade->GetExchangeContext()));
}

StreamManager::~StreamManager() {
  ReleaseRemoved();
  // In table order; a stream is unlisted once it is gone, as its owning pointer would be.
  for (Table& table : tables_) {
    for (Stream*& stream : table) {
      delete stream;
      stream = nullptr;
    }
    table.clear();
  }
  ids_[0].clear();
  ids_[1].clear();
}

Stream::Setup StreamManager::MakeSetup() noexcept {
  Stream::Setup setup;
  setup.tracer = GetTracer();
  setup.context = &context_;
  setup.factories = &factories_;
  setup.settings = &settings_;
  setup.owner = this;
  setup.outputs[0] = &sides_[0].output;
  setup.outputs[1] = &sides_[1].output;
  return setup;
}

Stream& StreamManager::Append(std::uint32_t stream_id) {
  const std::uint32_t windows[2] = {sides_[0].initial_window, sides_[1].initial_window};
  Table& table = TableOf(stream_id);
  std::vector<std::uint32_t>& ids = ids_[SideOf(stream_id)];
  // New ids are above every id of their table, so appending keeps it in order.
  std::unique_ptr<Stream> stream(new (&stream_blocks_) Stream(MakeSetup(), stream_id, windows));
  ids.push_back(stream_id);
  try {
    table.push_back(stream.get());
  } catch (...) {
    ids.pop_back();
    throw;
  }
  return *stream.release();
}

std::size_t StreamManager::LowerBound(std::uint32_t stream_id) const noexcept {
  const std::vector<std::uint32_t>& ids = ids_[SideOf(stream_id)];
  // Most frames open a new stream, are for the one just opened or for the oldest one: the ends
  // are looked at first, which spares a search through the streams between.
  if (ids.empty()) return 0;
  const std::uint32_t last = ids.back();
  if (last < stream_id) return ids.size();
  if (last == stream_id) return ids.size() - 1;
  const std::uint32_t first = ids.front();
  if (first >= stream_id) return 0;
  // A peer opens its ids in steps of two and streams mostly end in order, so the ids between
  // are often without gaps: where they would be is looked at before searching.
  const std::size_t dense = (stream_id - first) / 2;
  if (dense < ids.size() && ids[dense] == stream_id) return dense;
  return static_cast<std::size_t>(std::lower_bound(ids.begin() + 1, ids.end() - 1, stream_id) - ids.begin());
}

Stream* StreamManager::Find(std::uint32_t stream_id) const {
  const std::size_t at = LowerBound(stream_id);
  const std::vector<std::uint32_t>& ids = ids_[SideOf(stream_id)];
  return at < ids.size() && ids[at] == stream_id ? TableOf(stream_id)[at] : nullptr;
}

bool StreamManager::IsIdle(std::uint32_t stream_id) const {
  return stream_id > sides_[SideOf(stream_id)].highest_stream_id && !Find(stream_id) && !closed_.Find(stream_id);
}

void StreamManager::LateFrame(std::uint32_t stream_id, std::uint32_t direction, const ClosedStreams::Entry& entry,
                              std::int32_t line) {
  switch (entry.closure[direction]) {
    case StreamClosure::kResetByModule: return;  // in flight when the reset went out
    case StreamClosure::kResetByPeer: throw StreamError(kFile, line, stream_id, hp::kStreamClosed);
    case StreamClosure::kEnded: throw ConnectionError(kFile, line, hp::kStreamClosed);
  }
}

void StreamManager::OnHeaders(std::uint32_t stream_id, std::uint32_t direction, const hp::HeadersPriority& priority,
                              std::shared_ptr<hp::hpack::IHeader> fields, bool end_stream) {
  CallScope scope(*this);
  if (const ClosedStreams::Entry* closed = closed_.Find(stream_id)) {
    LateFrame(stream_id, direction, *closed, kLineLateFrame);
    return;
  }
  if (Stream* stream = Find(stream_id)) {
    if (priority.has_priority) CheckDependency(stream_id, priority.priority);
    stream->OnHeaders(direction, priority, std::move(fields), end_stream);
    AfterStreamEvent(*stream);
    return;
  }
  if (direction == 1) {
    if (IsIdle(stream_id)) throw ConnectionError(kFile, kLineIdle, hp::kProtocolError);
    throw StreamError(kFile, kLineServerHeaders, stream_id, hp::kProtocolError);
  }
  // A client opens odd ids only, each above every id it opened (RFC 9113 section 5.1.1).
  Side& client = sides_[0];
  if (!hp::IsClientStreamId(stream_id) || stream_id <= client.highest_stream_id) {
    throw ConnectionError(kFile, kLineClientStreamId, hp::kProtocolError);
  }
  // Refused or not, the id is used up.
  client.highest_stream_id = stream_id;
  if (priority.has_priority) CheckDependency(stream_id, priority.priority);
  if (stream_id > client.goaway_limit) throw StreamError(kFile, kLineAfterGoAway, stream_id, hp::kRefusedStream);
  if (tables_[0].size() >= kMaxStreams) throw StreamError(kFile, kLineTooManyStreams, stream_id, hp::kRefusedStream);
  Stream& stream = Append(stream_id);
  stream.StartFromHeaders(priority, std::move(fields), end_stream);
  AfterStreamEvent(stream);
}

void StreamManager::RefusePromised(std::uint32_t promised_stream_id) {
  // The server reserved the stream; it is refused and what comes on it is dropped.
  closed_.Add(promised_stream_id, StreamClosure::kResetByModule, StreamClosure::kResetByModule);
  sides_[1].output.SendRstStream(promised_stream_id, hp::kRefusedStream);
}

void StreamManager::OnPushPromise(std::uint32_t associated_stream_id, std::uint32_t promised_stream_id,
                                  std::shared_ptr<hp::hpack::IHeader> fields) {
  CallScope scope(*this);
  Side& server = sides_[1];
  // Pushes go on streams the client opened (RFC 9113 section 8.4).
  if (!hp::IsClientStreamId(associated_stream_id)) throw ConnectionError(kFile, kLineAssociated, hp::kProtocolError);
  // A promised id must be new (RFC 9113 sections 5.1.1, 6.6).
  if (Find(promised_stream_id)) {
    throw StreamError(kFile, kLinePromisedExists, associated_stream_id, hp::kProtocolError);
  }
  if (promised_stream_id <= server.highest_stream_id) throw ConnectionError(kFile, kLinePromisedId, hp::kProtocolError);
  server.highest_stream_id = promised_stream_id;
  if (const ClosedStreams::Entry* closed = closed_.Find(associated_stream_id)) {
    RefusePromised(promised_stream_id);
    LateFrame(associated_stream_id, 1, *closed, kLineLateFrame);
    return;
  }
  if (!Find(associated_stream_id)) {
    if (IsIdle(associated_stream_id)) throw ConnectionError(kFile, kLineIdle, hp::kProtocolError);
    RefusePromised(promised_stream_id);
    throw StreamError(kFile, kLineNotOpen, associated_stream_id, hp::kStreamClosed);
  }
  if (promised_stream_id > server.goaway_limit || tables_[1].size() >= kMaxStreams) {
    throw StreamError(kFile, promised_stream_id > server.goaway_limit ? kLineAfterGoAway : kLineTooManyPromised,
                      promised_stream_id, hp::kRefusedStream);
  }
  Stream& promised = Append(promised_stream_id);
  promised.StartForPush(associated_stream_id, std::move(fields));
  AfterStreamEvent(promised);
}

void StreamManager::OnData(std::uint32_t stream_id, std::uint32_t direction, const std::uint8_t* begin,
                           const std::uint8_t* end, bool end_stream, std::uint32_t frame_length) {
  CallScope scope(*this);
  FlowControl& connection = sides_[direction].receive;
  connection.Consume(frame_length);
  // Every DATA frame reopens the connection window once it is handled, whatever happened to it:
  // dropped bytes would otherwise be lost to the sender for good.
  if (const ClosedStreams::Entry* closed = closed_.Find(stream_id)) {
    connection.OnDataPassed();
    LateFrame(stream_id, direction, *closed, kLineLateFrame);
    return;
  }
  Stream* stream = Find(stream_id);
  if (!stream) {
    if (IsIdle(stream_id)) throw ConnectionError(kFile, kLineIdle, hp::kProtocolError);
    connection.OnDataPassed();
    throw StreamError(kFile, kLineNotOpen, stream_id, hp::kStreamClosed);
  }
  try {
    stream->OnData(direction, begin, end, end_stream, frame_length);
  } catch (...) {
    connection.OnDataPassed();
    throw;
  }
  connection.OnDataPassed();
  AfterStreamEvent(*stream);
}

void StreamManager::OnSkippedData(std::uint32_t direction, std::uint32_t frame_length) {
  CallScope scope(*this);
  FlowControl& connection = sides_[direction].receive;
  connection.Consume(frame_length);
  connection.OnDataPassed();
}

void StreamManager::OnPriority(std::uint32_t stream_id, std::uint32_t direction, const hp::StreamPriority& priority) {
  CallScope scope(*this);
  CheckDependency(stream_id, priority);
  if (closed_.Find(stream_id)) return;
  if (Stream* stream = Find(stream_id)) {
    stream->OnPriority(direction, priority);
    return;
  }
  // A stream the module does not carry (idle, or closed long ago): the other peer gets it.
  sides_[1 - direction].output.SendPriority(stream_id, priority);
}

Stream* StreamManager::FindForStreamControl(std::uint32_t stream_id) const {
  if (closed_.Find(stream_id)) return nullptr;
  Stream* stream = Find(stream_id);
  if (!stream && IsIdle(stream_id)) throw ConnectionError(kFile, kLineIdle, hp::kProtocolError);
  return stream;
}

void StreamManager::OnRstStream(std::uint32_t stream_id, std::uint32_t direction, std::uint32_t error_code) {
  CallScope scope(*this);
  Stream* stream = FindForStreamControl(stream_id);
  if (!stream) return;
  // The stream ends whatever waits on it: a pending asynchronous responder is shut down first.
  while (stream->CancelAwaits()) {
    if (!(stream = Find(stream_id))) return;
  }
  stream->ResetFromPeer(direction, error_code);
  Remove(stream_id);
  DispatchWaiting(stream_id);
  Cleanup(stream_id);
}

void StreamManager::ResetStream(std::uint32_t stream_id, std::uint32_t direction, std::uint32_t error_code) {
  CallScope scope(*this);
  if (Stream* stream = Find(stream_id)) {
    stream->ResetBoth(error_code);
    Remove(stream_id);
    DispatchWaiting(stream_id);
    Cleanup(stream_id);
    return;
  }
  // A stream the module does not carry: only the sender of the frame hears of it, and its
  // frames in flight are ignored from now on.
  const ClosedStreams::Entry* known = closed_.Find(stream_id);
  // Toward a peer that the module reset the stream for, or abandoned it, nothing more goes.
  if (known && known->closure[direction] == StreamClosure::kResetByModule) return;
  StreamClosure closure[2] = {StreamClosure::kResetByModule, StreamClosure::kResetByModule};
  if (known) closure[1 - direction] = known->closure[1 - direction];
  closed_.Add(stream_id, closure[0], closure[1]);
  sides_[direction].output.SendRstStream(stream_id, error_code);
}

void StreamManager::OnWindowUpdate(std::uint32_t stream_id, std::uint32_t direction, std::uint32_t increment) {
  CallScope scope(*this);
  Stream* stream = FindForStreamControl(stream_id);
  if (!stream) return;
  stream->OnWindowUpdate(direction, increment);
  Cleanup(stream_id, stream->removed() ? nullptr : stream);
}

void StreamManager::OnConnectionWindow(std::uint32_t direction) {
  CallScope scope(*this);
  for (Table& table : tables_) {
    for (Stream* stream : table) stream->OnWindowUpdate(direction, 0);
  }
  CleanupAll();
  sides_[1 - direction].receive.OnWindowGrown();
}

void StreamManager::SetInitialWindow(std::uint32_t side, std::uint32_t value) {
  CallScope scope(*this);
  // Both values are at most 2^31-1, so the difference fits.
  const std::int32_t delta =
      static_cast<std::int32_t>(static_cast<std::int64_t>(value) - static_cast<std::int64_t>(sides_[side].initial_window));
  sides_[side].initial_window = value;
  for (Table& table : tables_) {
    for (Stream* stream : table) stream->ApplyWindowDelta(side, delta);
  }
  CleanupAll();
}

void StreamManager::SetServerReady() {
  if (server_ready_) return;
  CallScope scope(*this);
  server_ready_ = true;
  gate_.Open();
  for (Stream* stream : tables_[0]) stream->TrySendPending(0);
  CleanupAll();
}

std::uint32_t StreamManager::LastStreamId(std::uint32_t side) const {
  std::uint32_t last = sides_[side].highest_forwarded;
  for (Stream* stream : tables_[side]) {
    if (stream->IsForwarded()) last = std::max(last, stream->id());
  }
  return last;
}

void StreamManager::NoteGoAway(std::uint32_t side, std::uint32_t last_stream_id) noexcept {
  sides_[side].goaway_limit = std::min(sides_[side].goaway_limit, last_stream_id);
}

void StreamManager::GracefulShutdown() {
  CallScope scope(*this);
  std::uint32_t last[2];
  for (std::uint32_t side = 0; side < 2; ++side) {
    last[side] = LastStreamId(side);
    sides_[side].output.SendGoAway(last[side], hp::kNoError);
    NoteGoAway(side, last[side]);
  }
  // The peers take every stream above the last id as never processed (RFC 9113 section 6.8):
  // what a filter still holds there must never go out.
  for (std::uint32_t side = 0; side < 2; ++side) {
    std::vector<std::uint32_t> refused;
    for (Stream* stream : tables_[side]) {
      if (stream->id() > last[side]) refused.push_back(stream->id());
    }
    for (std::uint32_t id : refused) {
      if (Stream* stream = Find(id)) {
        stream->ResetBoth(hp::kRefusedStream);
        Remove(id);
      }
    }
  }
}

bool StreamManager::SendAsyncResponse(std::uint32_t stream_id, IResponseMessage* response) {
  CallScope scope(*this);
  Stream* stream = Find(stream_id);
  if (!stream) return false;
  stream->SendAsyncResponse(response);
  AfterStreamEvent(*stream);
  return true;
}

void StreamManager::Resume(std::uint32_t stream_id) {
  CallScope scope(*this);
  Stream* stream = Find(stream_id);
  if (!stream) return;
  stream->UpdateSession();
  AfterStreamEvent(*stream);
}

template <class Call>
void StreamManager::ForEachStream(Call&& call) {
  for (const Table& table : tables_) {
    std::vector<std::uint32_t> ids;
    ids.reserve(table.size());
    for (Stream* stream : table) ids.push_back(stream->id());
    for (std::uint32_t id : ids) {
      if (Stream* stream = Find(id)) call(id, *stream);
    }
  }
}

void StreamManager::TerminateAll() {
  CallScope scope(*this);
  ForEachStream([this](std::uint32_t id, Stream& first) {
    // The second call answers false once the first shut a responder down.
    for (Stream* stream = &first; stream && stream->CancelAwaits(); stream = Find(id)) {
    }
  });
  // A responder shut down may have ended its stream, and nothing cleaned that up.
  Unsettle();
}

void StreamManager::EndOfData(std::uint32_t direction) {
  CallScope scope(*this);
  ForEachStream([direction](std::uint32_t, Stream& stream) { stream.EndOfData(direction); });
  CleanupAll();
}

StreamManager::ReportTexts StreamManager::GetReportTexts(std::uint32_t stream_id) const {
  ReportTexts texts;
  if (const Stream* stream = Find(stream_id)) {
    texts.url = stream->GetUrl();
    texts.referer_or_origin = stream->GetRefererOrOrigin();
    texts.method = stream->GetMethod();
  }
  return texts;
}

bool StreamManager::CanDispatch(std::uint32_t stream_id, bool toward_client) {
  const bool client_stream = hp::IsClientStreamId(stream_id);
  if (!toward_client && !client_stream) return true;
  if (toward_client) {
    // Nothing goes to the client before the server's SETTINGS (RFC 9113 section 3.4).
    if (!server_ready_) return false;
    if (client_stream) return true;
  }
  // New streams reach each peer in increasing id order, even when a filter holds an earlier one.
  const std::size_t at = LowerBound(stream_id);
  return at == 0 || TableOf(stream_id)[at - 1]->IsDispatched();
}

void StreamManager::Retire(Http2SessionPtr session) { retired_sessions_.push_back(std::move(session)); }

void StreamManager::Remove(std::uint32_t stream_id) {
  Table& table = TableOf(stream_id);
  std::vector<std::uint32_t>& ids = ids_[SideOf(stream_id)];
  const std::size_t at = LowerBound(stream_id);
  if (at == ids.size() || ids[at] != stream_id) return;
  std::unique_ptr<Stream> stream(table[at]);
  table.erase(table.begin() + static_cast<std::ptrdiff_t>(at));
  ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(at));
  std::size_t& prefix = dispatched_prefix_[SideOf(stream_id)];
  if (at < prefix) --prefix;
  stream->MarkRemoved();
  Side& opener = sides_[stream->initiator()];
  if (stream->IsForwarded()) opener.highest_forwarded = std::max(opener.highest_forwarded, stream_id);
  closed_.Add(stream_id, stream->Closure(0), stream->Closure(1));
  const bool dropped = stream->dropped_queue();
  removed_streams_.push_back(std::move(stream));
  if (dropped) {
    // Bytes dropped from its queues counted against both connection windows: the senders get
    // that room back.
    sides_[0].receive.OnWindowGrown();
    sides_[1].receive.OnWindowGrown();
  }
}

void StreamManager::AfterStreamEvent(Stream& stream) {
  // A removed stream stays allocated until the outermost call returns, and is live no more.
  if (!stream.removed() && stream.IsDispatched()) DispatchWaiting(stream.id());
  Cleanup(stream.id(), stream.removed() ? nullptr : &stream);
}

// After an event on a stream, only that stream can have ended, so Cleanup looks at it alone
// where it would otherwise ask every later stream (a walk of the live streams per frame):
// - A stream's outputs and session change only in calls made for that stream (its frames, its
//   asynchronous answer, its resumption, each ending in its own Cleanup) and in the calls that
//   act on every stream (OnConnectionWindow, SetInitialWindow, SetServerReady, EndOfData),
//   which end in CleanupAll.
// - An event on one stream reaches others in two ways only: DispatchWaiting sends held
//   openings of later streams and then calls CleanupAll; ResetStream and GracefulShutdown
//   reset streams and remove them at once.
// Where that does not hold, Cleanup walks the later streams as before: in a call made from
// inside another (the outer stream may have ended and is cleaned up when its call returns), and
// after a call that left by an exception or a TerminateAll, which may leave ended streams live
// until a walk finds them. Debug builds check the rest.
void StreamManager::Cleanup(std::uint32_t stream_id) { Cleanup(stream_id, Find(stream_id)); }

void StreamManager::Cleanup(std::uint32_t stream_id, const Stream* live) {
  const std::uint32_t side = SideOf(stream_id);
  if (depth_ > 1 || stream_id <= unsettled_[side]) {
    CleanupFrom(side, LowerBound(stream_id));
    return;
  }
  bool shutdown = false;
  if (live && (live->IsReset() || live->IsClosed())) {
    shutdown = !live->IsReset() && live->IsCloseRequested();
    Remove(stream_id);
  }
  assert(!HoldsEnded(side, LowerBound(stream_id)));
  if (shutdown) ShutDownOnRequest();
}

bool StreamManager::HoldsEnded(std::uint32_t side, std::size_t from) const {
  for (std::size_t at = from; at < tables_[side].size(); ++at) {
    const Stream& stream = *tables_[side][at];
    if (stream.IsReset() || stream.IsClosed()) return true;
  }
  return false;
}

void StreamManager::ShutDownOnRequest() {
  uvo::trace::write(GetTracer(), uvo::kTraceInfo,
                    "Filter response with connection close sent, performing graceful shutdown...");
  GracefulShutdown();
}

void StreamManager::CleanupFrom(std::uint32_t side, std::size_t from) {
  const Table& table = tables_[side];
  bool shutdown = false;
  // The list is lent for the call: a removal that called back in gets a list of its own.
  std::vector<std::uint32_t> done = std::move(cleanup_ids_);
  done.clear();
  for (std::size_t at = from; at < table.size(); ++at) {
    const Stream& stream = *table[at];
    if (stream.IsReset()) {
      done.push_back(stream.id());
    } else if (stream.IsClosed()) {
      done.push_back(stream.id());
      shutdown = shutdown || stream.IsCloseRequested();
    }
  }
  for (std::uint32_t id : done) Remove(id);
  cleanup_ids_ = std::move(done);
  // The whole table was looked at: no ended stream is left in it.
  if (from == 0) unsettled_[side] = 0;
  if (shutdown) ShutDownOnRequest();
}

void StreamManager::CleanupAll() {
  if (!tables_[0].empty()) CleanupFrom(0, 0);
  if (!tables_[1].empty()) CleanupFrom(1, 0);
}

void StreamManager::DispatchWaiting(std::uint32_t stream_id) {
  const std::uint32_t side = SideOf(stream_id);
  const std::uint32_t toward = 1 - side;
  const Table& table = tables_[side];
  std::size_t& prefix = dispatched_prefix_[side];
  while (prefix < table.size() && table[prefix]->IsDispatched()) ++prefix;
  bool sent = false;
  for (std::size_t at = prefix; at < table.size(); ++at) {
    Stream* stream = table[at];
    if (stream->IsDispatched()) continue;
    if (!stream->TrySendPending(toward)) break;
    sent = true;
  }
  // A stream sent here may have finished with it.
  if (sent) CleanupAll();
}

void StreamManager::ReleaseRemoved() noexcept {
  // Sessions first: a retired session may still point into its stream.
  // Each list is swapped out while its entries go (they may add to it), and its room comes
  // back when nothing was added: a stream is removed per request.
  while (!retired_sessions_.empty() || !removed_streams_.empty()) {
    std::vector<Http2SessionPtr> sessions;
    sessions.swap(retired_sessions_);
    sessions.clear();
    if (retired_sessions_.empty()) retired_sessions_.swap(sessions);
    std::vector<std::unique_ptr<Stream>> streams;
    streams.swap(removed_streams_);
    streams.clear();
    if (removed_streams_.empty()) removed_streams_.swap(streams);
  }
}

}  // namespace traffic_processing::protocollers::http::pipeline
