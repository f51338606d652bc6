/*
 * Turns the HTTP/2 frames read from and written to the two peers into dump records: the raw bytes
 * first, then a readable text that is also traced. Received frames arrive whole through
 * DumpInFrame, while output arrives as byte runs through DumpOutData and is cut back into frames
 * by FeedOut; both paths meet in Dump and Format. Header blocks are decoded with one HPACK state
 * per side and direction, so frames must be fed in wire order and without gaps. The first
 * exception ends dumping and stays inside the dumper. The factory picks the full, trace or null
 * dumper.
 */
#include "component/traffic_processing/protocollers/http/pipeline/http2/frame_dumper.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "component/uvo/text/format.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

namespace hp = http_parser;

// Given to the environment expansion as it stands. IsDumpSwitchOn compares the answer with this
// same text to recognise a variable that was not expanded.
constexpr std::u16string_view kSwitchVariable = u"%DumpNetworkTraffic%";
constexpr const char kBinaryKind[] = "http2_bin";
constexpr const char kTextKind[] = "http2_txt";
// The frames of the two peers and of the module's own writers may carry anything up to the
// 24-bit length.
constexpr std::uint32_t kOutMaxFrameSize = hp::kLargestMaxFrameSize;
// A header block gathered from HEADERS and CONTINUATION frames, as bounded for the processor.
constexpr std::size_t kMaxPendingBlockSize = 1u << 20;
constexpr std::size_t kHexRowBytes = 32;
// Rows printed after the cut of a long hex dump: the last 33 to 64 bytes.
constexpr std::size_t kHexTailBytes = 2 * kHexRowBytes;
// The five bytes of a PRIORITY payload fill less than one row, so this limit is not reached.
constexpr std::size_t kPriorityRawRows = 16;

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

// States are numbered side * 2 + out.
constexpr std::size_t StateIndex(std::uint32_t side, bool out) noexcept { return side * 2 + (out ? 1 : 0); }

// P is the module between C, side 0, and S, side 1, and the arrow follows the bytes: a frame read
// from side 1 is [P<=S], one written to it is [P=>S].
const char* SideTag(std::uint32_t side, bool out) noexcept {
  if (side == 0) return out ? "[C<=P]" : "[C=>P]";
  return out ? "[P=>S]" : "[P<=S]";
}

// Pads with zeros on the left up to min_digits and cuts nothing: with 3, the value 7 becomes 007
// and 1234 stays 1234.
void AppendDecimal(uvo::types::string_t& out, std::uint64_t value, std::uint32_t min_digits = 1) {
  uvo::detail::format_spec_t spec;
  spec.width = min_digits;
  spec.fill = L'0';
  uvo::detail::format_integer(out, spec, value, 10);
}

// Collects the digits from the low end and pushes them in reverse: 0x1F4 is stored as 4, f, 1 and
// written as 1f4. The do loop makes 0 print as a single 0, and 16 places hold the 64 bits of
// value.
void AppendHex(uvo::types::string_t& out, std::uint64_t value) {
  char digits[16];
  std::size_t n = 0;
  do {
    digits[n++] = kHexLower[value & 0xF];
    value >>= 4;
  } while (value);
  while (n) out.push_back(digits[--n]);
}

// The view borrows the frame's bytes and must not outlive them.
std::string_view AsText(hp::Http2Bytes bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Peer bytes in a text record: CR and LF would make the record look like more lines.
void AppendEscaped(uvo::types::string_t& out, std::string_view text) {
  // Text is copied in runs between line breaks, with from at the start of the run not yet written.
  // For a, CR, LF, b the loop writes a and \r, then an empty run and \n; the append after the loop
  // writes b.
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    out.append(text.substr(from, i - from));
    out.append(text[i] == '\r' ? std::string_view("\\r") : std::string_view("\\n"));
    from = i + 1;
  }
  out.append(text.substr(from));
}

// Folds ASCII letters only and ignores the locale; other bytes must be equal.
bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Fields whose values are secrets: written as their length only.
bool IsCredentialField(std::string_view name) noexcept {
  // HTTP field names do not depend on case, so Cookie is hidden like cookie. AppendHeaderLines
  // asks this before it writes a value: another secret field has to be added here to stay out of
  // both the dump and the trace.
  return EqualsNoCase(name, "authorization") || EqualsNoCase(name, "proxy-authorization") ||
         EqualsNoCase(name, "cookie") || EqualsNoCase(name, "set-cookie");
}

// "_sid" + the stream id in at least three digits + "_" + the type name.
uvo::types::string_t DumpName(const hp::Frame& frame) {
  // Stream 5 gives a name that starts with _sid005_, stream 1234 one that starts with _sid1234_.
  uvo::types::string_t name("_sid");
  AppendDecimal(name, frame.stream_id, 3);
  name.push_back('_');
  name.append(hp::GetFrameTypeName(frame.type));
  return name;
}

}  // namespace

// Empty text and 0 mean off, and so does the variable's own text in any letter case, which is the
// unexpanded answer. Other text switches dumping on, even a word such as false.
bool IsDumpSwitchOn(std::u16string_view value) noexcept {
  if (value.empty() || value == u"0") return false;
  // Text of another length cannot be the unexpanded one; equal lengths also let the loop index
  // both views.
  if (value.size() != kSwitchVariable.size()) return true;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char16_t a = value[i], b = kSwitchVariable[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b - u'A' + u'a');
    if (a != b) return true;
  }
  return false;
}

FrameDumperFactory::FrameDumperFactory(uvo::ITracer*, helpers::IEnvironmentExpansion* environment) : dump_(false) {
  // A failed expansion counts as the unexpanded text, which leaves dumping off.
  uvo::types::u16string_t value;
  // The variable is read once, here. Later calls of Create go by the stored dump_, so a change of
  // the environment does not reach an existing factory.
  if (environment && uvo::succeeded(environment->Expand(kSwitchVariable.data(), &value))) {
    dump_ = IsDumpSwitchOn(value.view());
  }
}

// With the switch off, the trace record written here doubles as the test: a tracer that accepts it
// gets a TraceFrameDumper, while a null or refusing one leads to the NullFrameDumper. Only the
// full dumper is given the sink.
std::shared_ptr<IFrameDumper> FrameDumperFactory::Create(uvo::ITracer* tracer, traffic_monitor::IDumpSink* sink) {
  if (dump_) return std::make_shared<FullFrameDumper>(tracer, sink);
  static constexpr std::string_view kCreated = "Frame dumper created";
  if (TraceLiteral(tracer, kCreated.data(), kCreated.size())) return std::make_shared<TraceFrameDumper>(tracer);
  return std::make_shared<NullFrameDumper>();
}

// Asks the tracer for a buffer of length bytes, fills it and commits it. False means that nothing
// was traced: no tracer, a refused record or no buffer. Create depends on the result, Dump ignores
// it.
bool TraceLiteral(uvo::ITracer* tracer, const char* text, std::size_t length) noexcept {
  if (!tracer) return false;
  char* buffer = nullptr;
  if (tracer->record(uvo::kTraceInfo, &buffer, length) != 0 || !buffer) return false;
  if (length) std::memcpy(buffer, text, length);
  tracer->commit(buffer, length);
  return true;
}

// A row holds the offset, 32 hex cells and the printable characters. After row_limit rows the
// middle is left out if more than 64 bytes remain: 200 bytes with a limit of 2 give rows 0000 and
// 0020, three dots, then 00a0 and 00c0. A limit of 0 cuts nothing, because rows is raised before
// it is compared.
uvo::types::string_t HexDump(const std::uint8_t* data, std::size_t count, std::size_t row_limit) {
  uvo::types::string_t out;
  std::size_t rows = 0;
  for (std::size_t at = 0; at < count;) {
    if (rows) out.append(std::string_view("\r\n"));
    // The offset in four digits; a longer one keeps its first four.
    char offset[16];
    std::size_t digits = 0;
    // Fills offset from the lowest digit up. The test on digits makes offset 0 yield one digit,
    // which the next loop pads to four.
    for (std::size_t v = at; v || !digits; v >>= 4) offset[digits++] = kHexLower[v & 0xF];
    for (std::size_t i = digits; i < 4; ++i) out.push_back('0');
    for (std::size_t i = 0; i < std::min<std::size_t>(digits, 4); ++i) out.push_back(offset[digits - 1 - i]);
    out.append(std::string_view(": "));
    const std::size_t n = std::min(kHexRowBytes, count - at);
    for (std::size_t i = 0; i < kHexRowBytes; ++i) {
      if (i < n) {
        out.push_back(kHexUpper[data[at + i] >> 4]);
        out.push_back(kHexUpper[data[at + i] & 0xF]);
        out.push_back(' ');
      } else {
        // Blank cells keep the character column aligned when the last row is short.
        out.append(std::string_view("   "));
      }
    }
    out.append(std::string_view("  "));
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t c = data[at + i];
      out.push_back(c >= 32 && c <= 126 ? static_cast<char>(c) : '.');
    }
    at += n;
    if (++rows == row_limit && count - at > kHexTailBytes) {
      out.append(std::string_view("\r\n..."));
      // Goes to the last row but one: for 200 bytes (199 / 32 - 1) * 32 = 160. Since more than 64
      // bytes were left, this lies at least one row ahead, so no row is printed twice.
      at = ((count - 1) / kHexRowBytes - 1) * kHexRowBytes;
    }
  }
  return out;
}

// The limit counts input bytes, not digits, and the dots appear only after a cut: 0A 1B 2C with a
// limit of 2 gives 0A1B...
uvo::types::string_t HexString(const std::uint8_t* data, std::size_t count, std::size_t byte_limit) {
  uvo::types::string_t out;
  const std::size_t n = std::min(count, byte_limit);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kHexUpper[data[i] >> 4]);
    out.push_back(kHexUpper[data[i] & 0xF]);
  }
  if (n < count) out.append(std::string_view("..."));
  return out;
}

namespace detail {

FrameDumperBase::FrameDumperBase(uvo::ITracer* tracer, traffic_monitor::IDumpSink* sink)
    : WeakTracerProvider(tracer), sink_(sink) {
  // Four separate decoders, one for each side and direction, because what the module writes is
  // encoded apart from what it received. A block given to the wrong decoder would spoil the
  // dynamic table for the blocks after it.
  for (DecodingState& state : states_) {
    state.decoder = hp::hpack::Decoder::Create(hp::hpack::kDefaultTableSize);
    state.table_size_limit = hp::hpack::kDefaultTableSize;
  }
  for (OutStream& stream : out_) stream.parser.SetMaxFrameSize(kOutMaxFrameSize);
  // Only the server is sent the client connection preface.
  out_[0].preface_done = true;
}

FrameDumperBase::~FrameDumperBase() = default;

// Sets the flag that both entry points test first; nothing here clears it. After a failed frame
// the header tables and frame boundaries may no longer match the wire, so later records would
// mislead.
void FrameDumperBase::Stop(const char* what) noexcept {
  stopped_ = true;
  uvo::trace::write(GetTracer(), uvo::kTraceWarning, "HTTP/2 frame dumping stopped: ", what);
}

void FrameDumperBase::DumpInFrame(std::uint32_t side, const hp::Frame& frame) noexcept {
  // The side indexes states_ and out_ further down, which have entries for 0 and 1 only.
  if (stopped_ || side > 1) return;
  try {
    Dump(side, false, frame);
  } catch (const std::exception& e) {
    Stop(e.what());
  } catch (...) {
    Stop("unknown exception");
  }
}

// Takes bytes written toward side, cut at any place: a run may end inside a frame that the next
// one completes. An exception ends the dump and does not reach the writer.
void FrameDumperBase::DumpOutData(std::uint32_t side, const std::uint8_t* begin, const std::uint8_t* end) noexcept {
  if (stopped_ || side > 1 || begin == end) return;
  try {
    FeedOut(side, hp::Http2Bytes(begin, static_cast<std::size_t>(end - begin)));
  } catch (const std::exception& e) {
    Stop(e.what());
  } catch (...) {
    Stop("unknown exception");
  }
}

void FrameDumperBase::FeedOut(std::uint32_t side, hp::Http2Bytes bytes) {
  OutStream& stream = out_[side];
  if (!stream.preface_done) {
    // Matches byte by byte and keeps the count in the stream, so a preface split over several runs
    // is still recognised. Matched bytes are taken off the run.
    while (!bytes.empty() && stream.preface_matched < hp::kClientConnectionPrefaceSize &&
           bytes[0] == hp::kClientConnectionPreface[stream.preface_matched]) {
      ++stream.preface_matched;
      bytes = bytes.subspan(1);
    }
    // If the run ends inside the preface, neither branch is taken and the next run continues from
    // the count.
    if (stream.preface_matched == hp::kClientConnectionPrefaceSize) {
      stream.preface_done = true;
    } else if (!bytes.empty()) {
      // Not a preface after all: what matched so far was the start of a frame.
      stream.preface_done = true;
      hp::Http2Bytes matched(hp::kClientConnectionPreface, stream.preface_matched);
      // The matched bytes are no longer in the run, and some may have come in an earlier one, so
      // they are replayed from the constant they were equal to. They must reach the parser ahead
      // of the rest to keep the wire order.
      while (!matched.empty()) {
        if (auto frame = stream.parser.Parse(matched)) Dump(side, true, *frame);
      }
    }
  }
  while (!bytes.empty()) {
    if (auto frame = stream.parser.Parse(bytes)) Dump(side, true, *frame);
  }
}

// The binary record is written before formatting, so a frame whose text cannot be made still
// leaves its bytes. Without a sink the text goes to the trace alone.
void FrameDumperBase::Dump(std::uint32_t side, bool out, const hp::Frame& frame) {
  const uvo::types::string_t name = DumpName(frame);
  const auto dump = [&](const char* kind, const std::uint8_t* begin, const std::uint8_t* end) {
    if (!sink_) return;
    // Output is reported under the number of the opposite side: a frame written toward side 1
    // becomes DumpOut(0, ...).
    if (out) {
      sink_->DumpOut(1 - side, name.c_str(), kind, begin, end);
    } else {
      sink_->DumpIn(side, name.c_str(), kind, begin, end);
    }
  };
  const hp::Http2Bytes whole = hp::FrameBytes(frame);
  dump(kBinaryKind, whole.data(), whole.data() + whole.size());
  // Formatting also decodes header blocks: it runs whether or not the text is wanted, so
  // that the decoders stay in step with the peers' encoders.
  uvo::types::string_t text;
  Format(side, out, frame, text);
  TraceLiteral(GetTracer(), text.data(), text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  dump(kTextKind, bytes, bytes + text.size());
}

// Expects a complete header block. Decoding changes the dynamic table, so each block must pass
// here once and in order. A credential value of 24 bytes appears as <24 bytes>.
void FrameDumperBase::AppendHeaderLines(DecodingState& state, hp::Http2Bytes block, uvo::types::string_t& text) {
  const std::shared_ptr<hp::hpack::IHeader> header = state.decoder->Decode(block);
  const std::size_t count = header->GetFieldCount();
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view name, value;
    header->GetFieldByIndex(i, name, value);
    text.append(std::string_view("\r\n\t"));
    AppendEscaped(text, name);
    text.append(std::string_view(": "));
    if (IsCredentialField(name)) {
      text.push_back('<');
      AppendDecimal(text, value.size());
      text.append(std::string_view(" bytes>"));
    } else {
      AppendEscaped(text, value);
    }
  }
}

// Writes the head common to all frames, then what the type adds; a type without a case keeps the
// head alone. Errors from the parse functions pass through Dump to the entry points, which stop
// dumping.
void FrameDumperBase::Format(std::uint32_t side, bool out, const hp::Frame& frame, uvo::types::string_t& text) {
  DecodingState& state = states_[StateIndex(side, out)];
  text.append(hp::FormatStreamPrefix(frame.stream_id));
  text.append(std::string_view(SideTag(side, out)));
  text.push_back(' ');
  text.append(hp::GetFrameTypeName(frame.type));
  text.append(std::string_view(": Flags:0x"));
  AppendHex(text, frame.flags);
  text.append(std::string_view(", Size:"));
  AppendDecimal(text, frame.payload.size());

  switch (frame.type) {
    case hp::kDataFrame: {
      const hp::DataFrame data = hp::ParseDataFrame(frame);
      // The sizes differ when the frame is padded: a payload of 10 with its pad length byte and 4
      // bytes of padding shows UsefulSize:5.
      if (data.data.size() != frame.payload.size()) {
        text.append(std::string_view(", UsefulSize:"));
        AppendDecimal(text, data.data.size());
      }
      if (data.end_stream) text.append(std::string_view(", EndStream"));
      break;
    }
    case hp::kHeadersFrame: {
      const hp::HeadersFrame headers = hp::ParseHeadersFrame(frame);
      if (headers.has_priority) text.append(std::string_view(", Priority"));
      if (headers.block.end_headers) text.append(std::string_view(", EndHeaders"));
      if (headers.end_stream) text.append(std::string_view(", EndStream"));
      if (headers.block.end_headers) {
        AppendHeaderLines(state, headers.block.fragment, text);
      } else {
        // The start of the block waits in the state of this side and direction until CONTINUATION
        // frames complete it. One slot is enough, as HTTP/2 lets no other frame come between the
        // parts of a block.
        state.pending.Assign(headers.block.fragment.data(), headers.block.fragment.data() + headers.block.fragment.size());
      }
      break;
    }
    case hp::kPriorityFrame: {
      // The parsed fields are dropped; the line shows the raw bytes instead.
      hp::ParsePriorityFrame(frame);
      text.append(std::string_view(", PriorityRaw: "));
      text.append(HexDump(frame.payload.data(), hp::kPriorityBlockSize, kPriorityRawRows));
      break;
    }
    case hp::kRstStreamFrame:
      text.append(std::string_view(", ErrorCode: 0x"));
      AppendHex(text, hp::ParseRstStreamFrame(frame));
      break;
    case hp::kSettingsFrame: {
      const hp::SettingsFrame settings = hp::ParseSettingsFrame(frame);
      if (settings.ack) {
        text.append(std::string_view(", Ack"));
        break;
      }
      // A table size granted here bounds the size updates of the blocks that come back the
      // other way. The largest grant seen is kept: a lowered one applies only once its ACK
      // arrives, and a dump must not fail where the peers agree.
      DecodingState& granted = states_[StateIndex(side, !out)];
      // For SETTINGS read from the client (state 0) the grant goes to state 1, the decoder of what
      // is written to the client.
      for (const hp::SettingsEntry& entry : settings.entries) {
        text.append(std::string_view("\r\n\t"));
        text.append(hp::GetSettingName(entry.id));
        text.append(std::string_view(": "));
        AppendDecimal(text, entry.value);
        // After a grant of 65536 a later 4096 leaves the limit as it is.
        if (entry.id == hp::kSettingsHeaderTableSize && entry.value > granted.table_size_limit) {
          granted.table_size_limit = entry.value;
          granted.decoder->SetTableSizeLimit(entry.value);
        }
      }
      break;
    }
    case hp::kPushPromiseFrame: {
      const hp::PushPromiseFrame promise = hp::ParsePushPromiseFrame(frame);
      // A promise that continues in CONTINUATION frames is printed without its new stream id,
      // since just its fragment is kept.
      if (promise.block.end_headers) {
        text.append(std::string_view(", EndHeaders, NewStreamId: "));
        AppendDecimal(text, promise.promised_stream_id);
        AppendHeaderLines(state, promise.block.fragment, text);
      } else {
        state.pending.Assign(promise.block.fragment.data(), promise.block.fragment.data() + promise.block.fragment.size());
      }
      break;
    }
    case hp::kPingFrame: {
      const hp::PingFrame ping = hp::ParsePingFrame(frame);
      if (ping.ack) text.append(std::string_view(", Ack"));
      text.append(std::string_view(", OpaqueData:"));
      AppendHex(text, ping.data);
      break;
    }
    case hp::kGoAwayFrame: {
      const hp::GoAwayFrame goaway = hp::ParseGoAwayFrame(frame);
      text.append(std::string_view(", LastStreamId: "));
      AppendDecimal(text, goaway.last_stream_id);
      text.append(std::string_view(", ErrorCode: "));
      text.append(hp::GetErrorCodeName(goaway.error_code));
      if (!goaway.debug_data.empty()) {
        text.append(std::string_view(", DebugData: "));
        AppendEscaped(text, AsText(goaway.debug_data));
      }
      break;
    }
    case hp::kWindowUpdateFrame:
      text.append(std::string_view(", Increment:"));
      AppendDecimal(text, hp::ParseWindowUpdateFrame(frame));
      break;
    case hp::kContinuationFrame: {
      // Used for its END_HEADERS flag; a CONTINUATION payload has no padding or extra fields, so
      // it is appended whole.
      const hp::HeaderBlock block = hp::ParseContinuationFrame(frame);
      if (frame.payload.size() > kMaxPendingBlockSize - state.pending.size()) {
        throw std::length_error("header block too large");
      }
      state.pending.Append(frame.payload.data(), frame.payload.data() + frame.payload.size());
      if (block.end_headers) {
        text.append(std::string_view(", EndHeaders"));
        // The local takes over the gathered bytes for the decoding and releases them at the end of
        // this case, also when decoding throws.
        helpers::Buffer whole(std::move(state.pending));
        AppendHeaderLines(state, hp::Http2Bytes(whole.data(), whole.size()), text);
      }
      break;
    }
    case hp::kAltSvcFrame: {
      const hp::AltSvcFrame altsvc = hp::ParseAltSvcFrame(frame);
      if (!altsvc.origin.empty()) {
        text.append(std::string_view(" Orign: "));
        AppendEscaped(text, AsText(altsvc.origin));
        text.push_back(',');
      }
      text.append(std::string_view(" FieldValue: "));
      AppendEscaped(text, AsText(altsvc.value));
      break;
    }
    default: break;
  }
}

}  // namespace detail

}  // namespace traffic_processing::protocollers::http::pipeline
