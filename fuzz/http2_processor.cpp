// The HTTP/2 processor between two peers whose byte streams are interleaved as the input says,
// on a controller that drops what it is given, with sessions that pass every frame through (some
// hold their request head until resumed, some wait for an asynchronous answer). Any input must
// leave the processor consistent: no crash or sanitizer report, results that are 0 or a failure,
// a failure that stays, and never more live streams than the bound.
//
// Input: the client preface is fed first. Then records: one control octet (bit 0 the direction,
// bits 1-2 the kind), then for kind 0 a length octet and that many octets of data (direction's
// bytes), for kinds 1-3 one octet naming a stream (2n+1): 1 a PING of the module, 2 the
// asynchronous answer of that stream, 3 the release of that stream's held head.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame_parser.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/header_block.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/http2_processor.h"
#include "component/traffic_processing/traffic_monitor/connection_info.h"
#include "component/uvo/rtl/object.h"

namespace {

namespace hp = traffic_processing::protocollers::http::http_parser;
namespace pl = traffic_processing::protocollers::http::pipeline;
namespace tmon = traffic_processing::traffic_monitor;

// Ends the process on a broken expectation, which the engine reports along with the input.
void check(bool ok) {
  if (!ok) std::abort();
}

// Takes every call and answers success.
class NullController final : public tmon::IConnectionController {
 public:
  // The counts are constants because the object is static and no reference may ever destroy it.
  std::uint32_t AddRef() noexcept override { return 2; }
  std::uint32_t Release() noexcept override { return 1; }
  uvo::result_t QueryInterface(uvo::iid_t, void**) noexcept override { return uvo::eNoInterface; }
  uvo::result_t SendData(std::uint32_t, const std::uint8_t*, const std::uint8_t*) noexcept override { return 0; }
  uvo::result_t Close(std::uint32_t) noexcept override { return 0; }
  // Nothing is really closed, so the input may go on feeding data after the processor has ended
  // the connection.
  uvo::result_t Terminate() noexcept override { return 0; }
  uvo::result_t SwitchToDetect(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                               const std::uint8_t*) noexcept override {
    return 0;
  }
  uvo::result_t SwitchToRetranslate() noexcept override { return 0; }
  uvo::result_t Flush(std::uint32_t) noexcept override { return 0; }
};

// Refuses every record, as a host tracer that is switched off.
class NullTracer final : public uvo::ITracer {
 public:
  // Constant as in the controller, and for the same reason.
  std::uint32_t AddRef() noexcept override { return 2; }
  std::uint32_t Release() noexcept override { return 1; }
  uvo::result_t QueryInterface(uvo::iid_t, void**) noexcept override { return uvo::eNoInterface; }
  uvo::result_t record(std::uint32_t, char**, std::size_t) noexcept override { return uvo::eNotSupported; }
  uvo::result_t commit(char*, std::size_t) noexcept override { return 0; }
};

// Declared ahead because the two classes need each other: a session enters itself in Sessions, and
// Sessions creates it. The constructor and destructor of PassThrough are therefore defined below
// both.
class Sessions;

// A session whose behaviour follows from its stream number, so that the input picks it by opening
// a stream. Streams 3, 11 and 19 hold their head, 5, 13 and 21 wait for an answer, 9 and 25 become
// blocked, and 17 and 49 ask for the connection to close.
class PassThrough final : public pl::IHttp2Session {
 public:
  PassThrough(Sessions& owner, std::uint32_t id, pl::IStreamSourceOutput& client, pl::IStreamSourceOutput& server,
              pl::IHttp2ResumableProtocolProcessor* processor, bool forward_head);
  ~PassThrough() override;

  // Called once, right after construction, with the request head. Both special cases need an odd
  // stream number, so even ones go straight to the last test.
  void Start(std::shared_ptr<hp::hpack::IHeader> request, bool end_stream) {
    ended_[0] = end_stream;
    if (id_ % 8 == 5) {
      awaiting_ = true;
      // The answer will come from the module, so nothing will be sent to the server on this
      // stream.
      server_.MarkClosed();
    } else if (id_ % 8 == 3) {
      // A non-null held_ is itself the mark that the head is kept; the flag beside it remembers
      // whether that head ended the stream.
      held_ = std::move(request);
      held_end_ = end_stream;
    } else if (forward_head_) {
      server_.SendHeaders(pl::Http2HeaderBlock::ReceivedHead(std::move(request)), end_stream);
    }
  }
  // Sends the kept head and wakes the processor. Without a kept head it does nothing, so releasing
  // a stream twice, or one that never held, is harmless.
  void Release() {
    if (!held_) return;
    server_.SendHeaders(pl::Http2HeaderBlock::ReceivedHead(std::move(held_)), held_end_);
    // Cleared before Resume, because OnHeaders and OnData drop request frames for as long as it is
    // set.
    held_.reset();
    // Comes last: the processor runs inside this call, and no member is touched after it.
    processor_->Resume(id_);
  }

  void OnHeaders(std::uint32_t direction, std::shared_ptr<hp::hpack::IHeader> fields, bool end_stream) override {
    // Once set, the end of a direction stays set. The direction is used as an index and must be 0
    // or 1.
    ended_[direction] = ended_[direction] || end_stream;
    // Request frames that arrive while the head is held or an answer is awaited are dropped, not
    // kept for later; their end has been noted above. Responses still go to the client.
    if (direction == 0 && (held_ || awaiting_)) return;
    (direction == 0 ? server_ : client_)
        .SendHeaders(pl::Http2HeaderBlock::ReceivedHead(std::move(fields)), end_stream);
  }
  void OnData(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end, bool end_stream) override {
    ended_[direction] = ended_[direction] || end_stream;
    if (direction == 0 && (held_ || awaiting_)) return;
    (direction == 0 ? server_ : client_).WriteData(begin, end, end_stream);
  }
  void EndOfData(std::uint32_t) override {}
  bool IsRequestSent(std::uint32_t) override { return server_.IsOpeningSent(); }
  bool IsActive() override { return !IsComplete(); }
  // Counts the ends seen by the session, not what has been written out, so output may still be
  // pending.
  bool IsComplete() override { return ended_[0] && ended_[1]; }
  uvo::types::string_t GetUrl() override { return uvo::types::string_t("https://fuzz.example/"); }
  uvo::types::string_t GetRefererOrOrigin() override { return {}; }
  uvo::types::string_t GetMethod() override { return uvo::types::string_t("GET"); }
  // Turns true only when the request has ended, so the processor sees a stream become blocked
  // after it has already been passing frames.
  bool IsBlocked() override { return id_ % 16 == 9 && ended_[0]; }
  bool IsTunnelEstablished() override { return false; }
  bool IsCloseRequested() override { return id_ % 32 == 17; }
  // Works once, and only for a stream that waits. The message is ignored in favour of a fixed
  // answer. The state is changed before anything is sent, so that calls coming back from the
  // output see a finished session.
  void SendAsyncResponse(traffic_processing::protocollers::http::IResponseMessage*) override {
    if (!awaiting_) return;
    awaiting_ = false;
    ended_[1] = true;
    // Larger than the default HTTP/2 window of 65535 octets, so with that window the last 4465
    // have to wait for a window update.
    static const std::string body(70000, 'a');
    client_.SendHeaders(pl::Http2HeaderBlock::ReceivedHead(Status()), false);
    client_.WriteData(reinterpret_cast<const std::uint8_t*>(body.data()),
                      reinterpret_cast<const std::uint8_t*>(body.data() + body.size()), true);
  }
  // The result tells whether there was a wait to cancel; a later SendAsyncResponse then does
  // nothing.
  bool CancelAwaits() override {
    const bool was = awaiting_;
    awaiting_ = false;
    return was;
  }
  std::unique_ptr<pl::IProtocolDetectInfo> TakeProtocolDetectInfo() override { return nullptr; }

 private:
  // Builds a head with the one field that a response needs.
  static std::shared_ptr<hp::hpack::IHeader> Status() {
    hp::hpack::Codings codings;
    hp::hpack::Fields fields;
    auto field = hp::hpack::LiteralField::Create(":status", "200", hp::hpack::FieldKind::kWithoutIndexing);
    // The list of fields holds plain pointers while the codings own the objects, so the pointer is
    // taken before the move and both lists go into the header together.
    fields.push_back(field.get());
    codings.push_back(std::move(field));
    return hp::hpack::Header::Create(std::move(codings), std::move(fields));
  }

  Sessions& owner_;
  std::uint32_t id_;
  pl::IStreamSourceOutput& client_;
  pl::IStreamSourceOutput& server_;
  pl::IHttp2ResumableProtocolProcessor* processor_;
  bool forward_head_;
  // Set only between Start and Release, on the streams that hold their head.
  std::shared_ptr<hp::hpack::IHeader> held_;
  bool held_end_ = false;
  // Indexed by direction: 0 for the request, 1 for the response.
  bool ended_[2] = {false, false};
  bool awaiting_ = false;
};

class Sessions {
 public:
  // The lambdas keep the address of this object, so it has to outlive the processor that uses
  // them.
  pl::Http2SessionFactories Factories() {
    pl::Http2SessionFactories f;
    f.create = [this](uvo::ITracer*, std::uint32_t id, const pl::Http2SessionContext& context,
                      const pl::DataSessionSettings*, pl::IStreamSourceOutput& client,
                      pl::IStreamSourceOutput& server, std::shared_ptr<hp::hpack::IHeader> request,
                      bool end_stream) -> pl::Http2SessionPtr {
      // Streams 33 and 97 are refused by an exception. It is thrown before a session exists, so
      // nothing is entered in live.
      if (id % 64 == 33) throw traffic_processing::protocollers::http::StreamError("fuzz", 1, id, hp::kProtocolError);
      auto s = std::make_unique<PassThrough>(*this, id, client, server, context.processor, true);
      s->Start(std::move(request), end_stream);
      return s;
    };
    f.create_pushed = [this](uvo::ITracer*, std::uint32_t associated, std::uint32_t promised,
                             const pl::Http2SessionContext& context, const pl::DataSessionSettings*,
                             pl::IStreamSourceOutput& client, pl::IStreamSourceOutput& server,
                             std::shared_ptr<hp::hpack::IHeader> request) -> pl::Http2SessionPtr {
      // With forward_head false, Start does not send the request on: it came from the server, and
      // the client learns of it through the promise.
      auto s = std::make_unique<PassThrough>(*this, promised, client, server, context.processor, false);
      // The head is copied here, as Start still needs it below. The promise goes out on the
      // associated stream and before any response on the promised one.
      client.SendPushPromise(associated, pl::Http2HeaderBlock::ReceivedHead(request));
      server.MarkClosed();
      // A pushed request has no body, so its direction has already ended.
      s->Start(std::move(request), true);
      return s;
    };
    // No upgrade is set up here, so a call would itself be an error and aborts. The same holds for
    // tunnels, since IsTunnelEstablished is always false.
    f.create_upgraded = [](uvo::ITracer*, const pl::Http2SessionContext&, const pl::DataSessionSettings*,
                           pl::IStreamSourceOutput&, pl::IStreamSourceOutput&,
                           pl::ExchangeContext&&) -> pl::Http2SessionPtr { std::abort(); };
    f.create_tunneling = [](uvo::ITracer*, std::uint32_t, const pl::Http2TunnelContext&, pl::IStreamSourceOutput&,
                            pl::IStreamSourceOutput&, uvo::types::string_t,
                            std::unique_ptr<pl::IProtocolDetectInfo>) -> pl::Http2SessionPtr { std::abort(); };
    return f;
  }

  // The sessions that exist now, by stream number. The pointers do not own: the processor holds
  // the sessions, which enter and remove themselves.
  std::map<std::uint32_t, PassThrough*> live;
};

PassThrough::PassThrough(Sessions& owner, std::uint32_t id, pl::IStreamSourceOutput& client,
                         pl::IStreamSourceOutput& server, pl::IHttp2ResumableProtocolProcessor* processor,
                         bool forward_head)
    : owner_(owner), id_(id), client_(client), server_(server), processor_(processor), forward_head_(forward_head) {
  // Replaces an entry that an earlier session with the same number may still have.
  owner_.live[id_] = this;
}

PassThrough::~PassThrough() {
  auto it = owner_.live.find(id_);
  // Removes only its own entry. If a newer session has taken the number, the older one must leave
  // that entry alone when it goes.
  if (it != owner_.live.end() && it->second == this) owner_.live.erase(it);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static NullController controller;
  static NullTracer tracer;
  // Outside the block, because the destructors of the sessions still use live while the processor
  // is torn down.
  Sessions sessions;
  {
    auto connection = tmon::ConnectionInfo::Create(uvo::ref_ptr<uvo::ITracer>(&tracer), nullptr, nullptr,
                                                   tmon::ConnectionInfo::Attributes{});
    auto processor = pl::Http2Processor::CreateWithSessions(
        uvo::ref_ptr<uvo::ITracer>(&tracer), std::make_shared<pl::Http2Settings>(), std::make_shared<pl::Http2ProcessorServices>(), nullptr,
        connection, uvo::ref_ptr<tmon::IConnectionController>(&controller), sessions.Factories());
    // The concrete class is needed for Ping, Send and the state checks. The reference is valid
    // only as long as processor.
    pl::Http2Processor& p = pl::Http2Processor::From(processor.get());
    uvo::result_t failure = 0;
    // Feeds one piece and checks the result. The comparison with an earlier failure comes before
    // the update, so a failed processor has to keep giving the very same code. Failures that do
    // not put the processor itself in the failed state are not remembered.
    auto feed = [&](std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end) {
      const uvo::result_t r = processor->ProcessData(direction, begin, end);
      check(r == 0 || uvo::failed(r));
      if (failure) check(r == failure);
      if (uvo::failed(r) && p.failed()) failure = r;
    };
    // Fed here so that the input need not discover the preface before it can reach the frames.
    feed(0, hp::kClientConnectionPreface, hp::kClientConnectionPreface + hp::kClientConnectionPrefaceSize);
    std::size_t at = 0;
    while (at < size) {
      const std::uint8_t control = data[at++];
      const std::uint32_t direction = control & 1;
      const std::uint32_t kind = (control >> 1) & 3;
      // Each kind needs at least one more octet, so a control octet at the very end is dropped.
      if (at >= size) break;
      if (kind == 0) {
        const std::size_t length = data[at++];
        // A length beyond the input is cut to the octets that remain.
        const std::size_t n = std::min(length, size - at);
        feed(direction, data + at, data + at + n);
        at += n;
        continue;
      }
      // Gives the odd numbers from 1 to 511, those of streams opened by a client. An octet of 1
      // names stream 3, which holds its head, and 2 names stream 5, which waits for an answer.
      const std::uint32_t stream = 2u * data[at++] + 1;
      // A ping concerns the connection; its stream octet is read, so that the records keep one
      // shape, but not used.
      if (kind == 1) {
        try {
          p.Ping();
        } catch (...) {
        }
      } else if (kind == 2) {
        // No message is needed, as the session sends its own fixed answer.
        p.Send(stream, nullptr);
      } else if (auto it = sessions.live.find(stream); it != sessions.live.end()) {
        // The iterator is not used after this call, which may end the session and remove its
        // entry.
        it->second->Release();
      }
      check(p.stream_manager().stream_count(0) <= pl::StreamManager::kMaxStreams);
    }
    processor->EndOfData(0);
    processor->EndOfData(1);
  }
  // The processor is gone by now and its sessions must be too; an entry left here is a session
  // that was never destroyed.
  check(sessions.live.empty());
  return 0;
}
