// HTTP/2 frame parser and readers: any octets, parsed whole and in pieces of a chosen size,
// must give the same frames and errors; every frame goes through its reader; what a reader
// accepts is written again by the builder and read back unchanged.
//
// Input: octet 0 picks the parser's maximum frame size, octet 1 the piece size, the rest is
// the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/http2/frame.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame_builder.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame_parser.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/header_coder.h"

namespace {

namespace hp = traffic_processing::protocollers::http::http_parser;
using traffic_processing::helpers::Buffer;
using traffic_processing::protocollers::http::ConnectionError;
using traffic_processing::protocollers::http::StreamError;
using Bytes = std::vector<std::uint8_t>;

// Failed expectations abort, also in builds without assertions, so the engine keeps the input.
void check(bool ok) {
  if (!ok) std::abort();
}

// Copies the viewed octets, because the comparisons here are made between vectors, by content.
Bytes ToBytes(hp::Http2Bytes r) { return Bytes(r.begin(), r.end()); }

// One outcome of parsing, in a form that two runs can compare. Fields that do not apply to a kind
// stay zero or empty, so they never make two events differ.
struct Event {
  int kind;  // 0 frame, 1 stream error, 2 connection error
  std::uint32_t type = 0, flags = 0, stream_id = 0, code = 0;
  // The line number that the parser's exception carries; comparing it tells apart errors that
  // share a code.
  std::int32_t line = 0;
  Bytes whole;
  bool operator==(const Event&) const = default;
};

// Parses the pieces in order; stops at a connection error, after checking that the parser
// stays failed.
std::vector<Event> Run(std::uint32_t max_frame_size, const std::vector<hp::Http2Bytes>& pieces,
                       std::vector<std::unique_ptr<hp::Frame>>* keep) {
  // One parser for all the pieces, as it has to carry an unfinished frame from one piece to the
  // next.
  hp::FrameParser parser;
  parser.SetMaxFrameSize(max_frame_size);
  std::vector<Event> events;
  // The view is copied, and Parse moves its start forward; the caller's list stays unchanged.
  for (hp::Http2Bytes in : pieces) {
    while (!in.empty()) {
      const std::uint8_t* before = in.data();
      try {
        std::unique_ptr<hp::Frame> f = parser.Parse(in);
        // No frame means that more octets are needed, so the whole piece must have been taken in.
        // A frame still unfinished after the last piece leaves no event.
        if (!f) {
          check(in.empty());
          break;
        }
        check(f->payload.size() <= max_frame_size);
        // The buffer holds the nine octets of the frame header and then the payload, with no spare
        // capacity that could hide an over-read.
        check(f->buffer.size() == f->payload.size() + 9 && f->buffer.capacity() == f->buffer.size());
        // Recorded before the frame is handed to keep, since it cannot be read here after the
        // move.
        events.push_back({0, f->type, f->flags, f->stream_id, 0, 0, Bytes(f->buffer.begin(), f->buffer.end())});
        if (keep) keep->push_back(std::move(f));
      } catch (const StreamError& e) {
        // The expected line is pinned to the parser's source, so moving that throw means changing
        // the number here. After a stream error the loop goes on with the next octets.
        check(e.line() == 66 && e.GetStreamId() != 0);
        events.push_back({1, 0, 0, e.GetStreamId(), e.GetErrorCode(), e.line(), {}});
      } catch (const ConnectionError& e) {
        // Pinned to the parser's source in the same way, for its two connection errors.
        check(e.line() == 60 || e.line() == 64);
        events.push_back({2, 0, 0, 0, e.GetErrorCode(), e.line(), {}});
        const std::uint8_t* at = in.data();
        // A second call must throw the same error and take nothing. If it returns instead, the
        // check after it aborts.
        try {
          parser.Parse(in);
          check(false);
        } catch (const ConnectionError& again) {
          check(again.line() == e.line() && in.data() == at);
        }
        return events;
      }
      // Each round has to take something in, or the loop would never end.
      check(in.data() > before || in.empty());
    }
  }
  return events;
}

// Writes a header block that is already coded, octet for octet, and leaves the HPACK encoder
// unused. What is tested is thus the framing, and the fragments can be compared exactly.
class BlockCoder final : public hp::hpack::IHeaderCoder {
 public:
  // Keeps only a view, so the frame the block came from must outlive the coder.
  explicit BlockCoder(hp::Http2Bytes block) : block_(block) {}
  void Encode(hp::hpack::IEncoder&, Buffer& out) const override {
    out.Append(block_.data(), block_.data() + block_.size());
  }

 private:
  hp::Http2Bytes block_;
};

std::vector<std::unique_ptr<hp::Frame>> Reparse(const Buffer& out) {
  hp::FrameParser parser;
  // The largest limit, so that no frame the builder may write is refused for its size.
  parser.SetMaxFrameSize(hp::kLargestMaxFrameSize);
  // An exact copy, so that an over-read of the builder's output is seen.
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[out.size() ? out.size() : 1]);
  // Skipped for an empty buffer, whose data pointer may be null.
  if (out.size()) std::memcpy(copy.get(), out.data(), out.size());
  hp::Http2Bytes in(copy.get(), out.size());
  std::vector<std::unique_ptr<hp::Frame>> frames;
  while (!in.empty()) {
    std::unique_ptr<hp::Frame> f = parser.Parse(in);
    // A null frame would mean that the builder's output stops inside a frame.
    check(f != nullptr);
    frames.push_back(std::move(f));
  }
  // The copy is freed on return, so the frames must own their octets. Most callers take element 0
  // and thus rely on the builder having written at least one frame.
  return frames;
}

// Joins a header block that was split over frames. The first part comes from the caller, because
// the payload of frame 0 can hold more than the block, such as a priority or a promised stream.
Bytes Reassemble(const std::vector<std::unique_ptr<hp::Frame>>& frames, hp::Http2Bytes first) {
  Bytes block = ToBytes(first);
  for (std::size_t i = 1; i < frames.size(); ++i) {
    check(frames[i]->type == hp::kContinuationFrame);
    // The end flag belongs on the last frame alone: of three frames, number 1 must lack it and
    // number 2 must have it. For a single frame the loop does not run.
    check(((frames[i]->flags & hp::kFlagEndHeaders) != 0) == (i + 1 == frames.size()));
    block.insert(block.end(), frames[i]->payload.begin(), frames[i]->payload.end());
  }
  return block;
}

// Reads the frame with its reader; what is accepted is written again and read back.
void ReadAndRebuild(const hp::Frame& f, hp::IFrameBuilder& builder) {
  Buffer out;
  try {
    switch (f.type) {
      case hp::kDataFrame: {
        const hp::DataFrame d = hp::ParseDataFrame(f);
        // The builder may split the data when its current maximum is smaller than the frame that
        // was read, hence the loop over the results.
        builder.WriteData(f.stream_id, d.data.data(), d.data.data() + d.data.size(), d.end_stream, out);
        Bytes joined;
        const auto frames = Reparse(out);
        for (std::size_t i = 0; i < frames.size(); ++i) {
          const hp::DataFrame back = hp::ParseDataFrame(*frames[i]);
          // Only the last of the pieces may end the stream, and only if the original did.
          check(back.end_stream == (d.end_stream && i + 1 == frames.size()));
          joined.insert(joined.end(), back.data.begin(), back.data.end());
        }
        check(joined == ToBytes(d.data));
        break;
      }
      case hp::kHeadersFrame: {
        const hp::HeadersFrame h = hp::ParseHeadersFrame(f);
        BlockCoder coder(h.block.fragment);
        // Only the end of the stream is passed as a flag; the priority goes by its own argument
        // and the end of the headers is left to the builder.
        builder.WriteHeaders(f.stream_id, {h.priority, h.has_priority}, coder, h.end_stream ? hp::kFlagEndStream : 0,
                             out);
        const auto frames = Reparse(out);
        const hp::HeadersFrame back = hp::ParseHeadersFrame(*frames[0]);
        check(back.has_priority == h.has_priority && back.end_stream == h.end_stream);
        // The priority is compared only if there is one, as its fields say nothing otherwise.
        check(!h.has_priority ||
              (back.priority.dependency == h.priority.dependency && back.priority.weight == h.priority.weight));
        // The first frame ends the headers exactly when no continuation follows.
        check(back.block.end_headers == (frames.size() == 1));
        check(Reassemble(frames, back.block.fragment) == ToBytes(h.block.fragment));
        break;
      }
      case hp::kPushPromiseFrame: {
        const hp::PushPromiseFrame p = hp::ParsePushPromiseFrame(f);
        BlockCoder coder(p.block.fragment);
        builder.WritePushPromise(f.stream_id, p.promised_stream_id, coder, out);
        const auto frames = Reparse(out);
        const hp::PushPromiseFrame back = hp::ParsePushPromiseFrame(*frames[0]);
        // The promised stream stands ahead of the block in the payload, so it is checked apart
        // from the joined fragments.
        check(back.promised_stream_id == p.promised_stream_id);
        check(Reassemble(frames, back.block.fragment) == ToBytes(p.block.fragment));
        break;
      }
      case hp::kPriorityFrame: {
        // Called for its exceptions alone. It must come first, as WritePriority gets a pointer
        // without a length and relies on the payload having been accepted.
        hp::ParsePriorityFrame(f);
        builder.WritePriority(f.stream_id, f.payload.data(), out);
        const auto frames = Reparse(out);
        check(frames[0]->stream_id == f.stream_id && ToBytes(frames[0]->payload) == ToBytes(f.payload));
        break;
      }
      case hp::kRstStreamFrame: {
        const std::uint32_t code = hp::ParseRstStreamFrame(f);
        builder.WriteRstStream(f.stream_id, code, out);
        check(hp::ParseRstStreamFrame(*Reparse(out)[0]) == code);
        break;
      }
      case hp::kSettingsFrame: {
        const hp::SettingsFrame s = hp::ParseSettingsFrame(f);
        // An acknowledgement has a writer of its own, and the read back must then show no more
        // entries than were read.
        if (s.ack) {
          builder.WriteSettingsAck(out);
        } else {
          builder.WriteSettings(s.entries, out);
        }
        const hp::SettingsFrame back = hp::ParseSettingsFrame(*Reparse(out)[0]);
        check(back.ack == s.ack && back.entries.size() == s.entries.size());
        for (std::size_t i = 0; i < s.entries.size(); ++i) {
          // Entries are compared by position, so their order has to survive, and so do repeated
          // identifiers.
          check(back.entries[i].id == s.entries[i].id && back.entries[i].value == s.entries[i].value);
          // Values that reach anyone are in range.
          if (s.entries[i].id == hp::kSettingsMaxFrameSize) {
            check(s.entries[i].value >= hp::kDefaultMaxFrameSize && s.entries[i].value <= hp::kLargestMaxFrameSize);
            // The builder is shared by all frames of the input, so this changes how later frames
            // are split.
            builder.SetMaxFrameSize(s.entries[i].value);
          }
        }
        break;
      }
      case hp::kPingFrame: {
        const hp::PingFrame p = hp::ParsePingFrame(f);
        builder.WritePing(p.ack, p.data, out);
        const hp::PingFrame back = hp::ParsePingFrame(*Reparse(out)[0]);
        check(back.ack == p.ack && back.data == p.data);
        break;
      }
      case hp::kGoAwayFrame: {
        const hp::GoAwayFrame g = hp::ParseGoAwayFrame(f);
        // The reserved top bit must have been cleared by the reader.
        check(g.last_stream_id <= hp::kStreamIdMask);
        builder.WriteGoAway(g.last_stream_id, g.error_code, out);
        const auto frames = Reparse(out);
        const hp::GoAwayFrame back = hp::ParseGoAwayFrame(*frames[0]);
        // The debug data is not passed to the builder, so it must be empty when read back,
        // whatever the received frame held.
        check(back.last_stream_id == g.last_stream_id && back.error_code == g.error_code && back.debug_data.empty());
        break;
      }
      case hp::kWindowUpdateFrame: {
        const std::uint32_t increment = hp::ParseWindowUpdateFrame(f);
        // Zero is not a valid increment; the reader has to throw for it rather than return it.
        check(increment >= 1 && increment <= hp::kMaxWindowSize);
        builder.WriteWindowUpdate(f.stream_id, increment, out);
        check(hp::ParseWindowUpdateFrame(*Reparse(out)[0]) == increment);
        break;
      }
      case hp::kContinuationFrame:
        // Only read here, since a continuation is written as part of a header block; Reassemble
        // checks those.
        hp::ParseContinuationFrame(f);
        break;
      case hp::kAltSvcFrame: {
        const hp::AltSvcFrame a = hp::ParseAltSvcFrame(f);
        builder.WriteAltSvc(f.stream_id, a.origin, a.value, out);
        const auto frames = Reparse(out);
        const hp::AltSvcFrame back = hp::ParseAltSvcFrame(*frames[0]);
        // The length of the origin is what separates the two texts, so both are compared to show
        // that the split is kept.
        check(ToBytes(back.origin) == ToBytes(a.origin) && ToBytes(back.value) == ToBytes(a.value));
        break;
      }
      // Types without a reader come here; the lookup of the name has to cope with any value.
      default:
        (void)hp::GetFrameTypeName(f.type);
        break;
    }
  } catch (const StreamError& e) {
    // An error that concerns one stream must name the stream of this frame. Stream 0 stands for
    // the connection, so it may only give a ConnectionError.
    check(e.GetStreamId() == f.stream_id && f.stream_id != 0);
  } catch (const ConnectionError&) {
  }
}

}  // namespace

// Parses the stream twice, whole and in pieces, and then rebuilds the frames of the first run. An
// octet 0 of 2 gives a maximum payload of 16 and 254 gives 2032; with 0 only empty payloads pass.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // Small maxima reach the size checks with short inputs.
  const std::uint32_t max_frame_size = data[0] == 0xFF ? hp::kLargestMaxFrameSize : data[0] * 8u;
  // Ranges from 1 to 256, so a piece is never empty and the loop that cuts the stream always moves
  // on.
  const std::size_t piece = std::size_t{data[1]} + 1;
  // The stream in a block of exactly its size.
  const std::size_t n = size - 2;
  std::unique_ptr<std::uint8_t[]> stream(new std::uint8_t[n ? n : 1]);
  if (n) std::memcpy(stream.get(), data + 2, n);

  std::vector<std::unique_ptr<hp::Frame>> frames;
  // Only this run keeps its frames; the second one is there for its events alone.
  const std::vector<Event> whole = Run(max_frame_size, {hp::Http2Bytes(stream.get(), n)}, &frames);
  std::vector<hp::Http2Bytes> pieces;
  // The last piece takes what is left: 10 octets in pieces of 4 give 4, 4 and 2. An empty stream
  // gives no pieces and so no events, as in the whole run.
  for (std::size_t at = 0; at < n; at += piece) pieces.emplace_back(stream.get() + at, std::min(piece, n - at));
  check(Run(max_frame_size, pieces, nullptr) == whole);

  // Declared before the builder, which gets only a raw pointer to it, and so destroyed after it.
  std::unique_ptr<hp::hpack::IEncoder> encoder = hp::hpack::Encoder::Create(4096, 0);
  std::unique_ptr<hp::IFrameBuilder> builder = hp::FrameBuilder::Create(encoder.get());
  for (const auto& f : frames) ReadAndRebuild(*f, *builder);
  return 0;
}
