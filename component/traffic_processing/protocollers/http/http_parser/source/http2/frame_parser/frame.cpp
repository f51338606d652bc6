/*
 * Turns the octets of received HTTP/2 frames into typed values and turns protocol codes into
 * readable names. The parsers read flags and stream id through the shared header helpers, check
 * them and the payload length, and return values or subspans of the payload. They do not look at
 * the type octet, so the caller must choose the parser by type first. A broken rule leaves as an
 * exception: ConnectionError in general, StreamError for two faults that concern one stream.
 * Parsers share no mutable state, so every call stands alone.
 */
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "component/uvo/text/format.h"
#include "component/uvo/text/utf.h"

namespace traffic_processing::protocollers::http {

// The message is the code's name in UTF-16. GetErrorCodeName falls back to the decimal number, so
// a code outside the table still yields a message.
ConnectionError::ConnectionError(const char* file, std::int32_t line, std::uint32_t error_code)
    : ExceptionBase(file, line, http_parser::Http2ErrorResult(error_code),
                    uvo::text::to_utf16(http_parser::GetErrorCodeName(error_code).c_str())),
      error_code_(error_code) {}

// Carries the stream id besides the code, so that a handler can tell which stream failed while the
// connection goes on.
StreamError::StreamError(const char* file, std::int32_t line, std::uint32_t stream_id, std::uint32_t error_code)
    : ExceptionBase(file, line, http_parser::Http2ErrorResult(error_code),
                    uvo::text::to_utf16(http_parser::GetErrorCodeName(error_code).c_str())),
      stream_id_(stream_id),
      error_code_(error_code) {}

}  // namespace traffic_processing::protocollers::http

namespace traffic_processing::protocollers::http::http_parser {
namespace {

// The numbers passed along with this path are fixed literals, not __LINE__. They identify the
// check that failed and do not follow the lines of this file when code moves.
constexpr const char* kFile =
    "component/traffic_processing/protocollers/http/http_parser/source/http2/frame_parser/frame";

// Being noreturn lets the parsers use it as a one-line guard: code after a failed check is never
// reached.
[[noreturn]] void ThrowConnectionError(std::int32_t line, std::uint32_t code) {
  throw ConnectionError(kFile, line, code);
}

std::uint16_t ReadU16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t ReadU32(const std::uint8_t* p) noexcept {
  // Each octet is widened before its shift. Without that, p[0] << 24 would be done in a signed int
  // and overflow for octets from 0x80 up.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The header fields of a whole frame, from its own buffer or from where it was parsed in place.
std::uint32_t TypeOf(Http2Bytes frame) {
  // The length is checked before indexing, so a buffer shorter than a header throws instead of
  // being read past its end.
  if (frame.size() < kFrameHeaderSize) ThrowConnectionError(23, kProtocolError);
  return frame[3];
}

std::uint8_t FlagsOf(Http2Bytes frame) {
  if (frame.size() < kFrameHeaderSize) ThrowConnectionError(29, kProtocolError);
  return frame[4];
}

std::uint32_t StreamIdOf(Http2Bytes frame) {
  if (frame.size() < kFrameHeaderSize) ThrowConnectionError(35, kProtocolError);
  // Three length octets, the type and the flags come first, so the id starts at octet 5. The mask
  // drops the reserved top bit, which a receiver has to ignore.
  return ReadU32(frame.data() + 5) & kStreamIdMask;
}

// The payload without its padding (RFC 9113 section 6.1): a pad-length octet first, then the
// data, then that many octets of zeros.
Http2Bytes RemovePadding(const Frame& frame) {
  Http2Bytes payload = frame.payload;
  if (!(FlagsOf(FrameBytes(frame)) & kFlagPadded)) return payload;
  if (payload.empty()) ThrowConnectionError(49, kProtocolError);
  const std::size_t pad = payload[0];
  // The payload is known to be non-empty here, so size - 1 cannot wrap. Padding may take up
  // everything after the pad-length octet, which leaves empty data.
  if (payload.size() - 1 < pad) ThrowConnectionError(51, kProtocolError);
  Http2Bytes padding = payload.last(pad);
  for (std::uint8_t octet : padding) {
    if (octet != 0) ThrowConnectionError(58, kProtocolError);
  }
  // With 10 payload octets and a pad length of 3, this skips octet 0 and returns the 6 octets from
  // 1 to 6.
  return payload.subspan(1, payload.size() - 1 - pad);
}

// A row of the lookup tables below. The text is a view, so it must refer to storage that outlives
// the table, as string literals do.
struct Name {
  std::uint32_t code;
  std::string_view text;
};

constexpr Name kErrorCodeNames[] = {
    {kNoError, "Graceful shutdown"},
    {kProtocolError, "Protocol error detected"},
    {kInternalError, "Implementation fault"},
    {kFlowControlError, "Violated the flow-control protocol"},
    {kSettingsTimeout, "Settings not acknowledged"},
    {kStreamClosed, "Frame received for closed stream"},
    {kFrameSizeError, "Frame size incorrect"},
    {kRefusedStream, "Stream not processed"},
    {kCancel, "Stream cancelled"},
    {kCompressionError, "Compression state not updated"},
    {kConnectError, "TCP connection error for CONNECT method"},
    {kEnhanceYourCalm, "Processing capacity exceeded"},
    {kInadequateSecurity, "Negotiated TLS parameters not acceptable"},
    {kHttp11Required, "Use HTTP/1.1 for the request"},
    {kProxyTimeout, "Proxy timeout"},
};

constexpr Name kSettingNames[] = {
    {kSettingsHeaderTableSize, "HeaderTableSize"},
    {kSettingsEnablePush, "EnablePush"},
    {kSettingsMaxConcurrentStreams, "MaxConcurrentStreams"},
    {kSettingsInitialWindowSize, "InitialWindowSize"},
    {kSettingsMaxFrameSize, "MaxFrameSize"},
    {kSettingsMaxHeaderListSize, "MaxHeaderListSize"},
    {kSettingsEnableConnectProtocol, "SettingsEnableConnectProtocol"},
    {kSettingsNoRfc7540Priorities, "NoRFC7540Priorities"},
    {kSettingsTlsRenegPermitted, "TlsRenegPermitted"},
};

// Besides supplying names, this table decides what IsKnownFrameType accepts, so adding or removing
// a row changes more than the text.
constexpr Name kFrameTypeNames[] = {
    {kDataFrame, "Data"},
    {kHeadersFrame, "Headers"},
    {kPriorityFrame, "Priority"},
    {kRstStreamFrame, "RstStream"},
    {kSettingsFrame, "Settings"},
    {kPushPromiseFrame, "PushPromise"},
    {kPingFrame, "Ping"},
    {kGoAwayFrame, "GoAway"},
    {kWindowUpdateFrame, "WindowUpdate"},
    {kContinuationFrame, "Continuation"},
    {kAltSvcFrame, "AltSvc"},
    {kOriginFrame, "Origin"},
    {kPriorityUpdateFrame, "PriorityUpdate"},
};

// Takes the table by reference to an array so that its length is deduced. Returns the first
// matching row, or nullptr when there is none.
template <std::size_t N>
const Name* FindName(const Name (&table)[N], std::uint32_t code) noexcept {
  for (const Name& row : table) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

void AppendDecimal(uvo::types::string_t& out, std::uint64_t value) {
  uvo::detail::format_integer(out, uvo::detail::format_spec_t{}, value, 10);
}

// Joins prefix and decimal code: "Grease-" with 42 gives "Grease-42". An empty prefix gives the
// bare number.
uvo::types::string_t Numbered(std::string_view prefix, std::uint32_t code) {
  uvo::types::string_t out(prefix);
  AppendDecimal(out, code);
  return out;
}

template <std::size_t N>
uvo::types::string_t NameFrom(const Name (&table)[N], std::uint32_t code) {
  if (const Name* row = FindName(table, code)) return uvo::types::string_t(row->text);
  return Numbered({}, code);
}

// Reserved types that exercise the "ignore unknown types" rule (RFC 9113 section 5.5 and
// RFC 8701's grease pattern): 0x0B + 0x1F * k below 0x100.
constexpr bool IsGreaseFrameType(std::uint32_t type) noexcept {
  // The matches run from 0x0B and 0x2A up to 0xE4, where k is 7; the next step would be 0x103. The
  // lower bound comes first so that the unsigned subtraction cannot wrap.
  return type >= 0x0B && type <= 0xE4 && (type - 0x0B) % 0x1F == 0;
}

}  // namespace

std::uint32_t GetType(const helpers::Buffer& frame) { return TypeOf({frame.data(), frame.size()}); }

std::uint8_t GetFlags(const helpers::Buffer& frame) { return FlagsOf({frame.data(), frame.size()}); }

std::uint32_t GetStreamId(const helpers::Buffer& frame) { return StreamIdOf({frame.data(), frame.size()}); }

// Padding is validated before the stream id, but both failures raise the same protocol error. The
// data may be empty, for instance in a frame that only ends the stream.
DataFrame ParseDataFrame(const Frame& frame) {
  DataFrame out;
  out.data = RemovePadding(frame);
  if (StreamIdOf(FrameBytes(frame)) == 0) ThrowConnectionError(96, kProtocolError);
  out.end_stream = (FlagsOf(FrameBytes(frame)) & kFlagEndStream) != 0;
  return out;
}

// Sets end_headers only and leaves the fragment and payload views alone. The HEADERS and
// PUSH_PROMISE parsers start from this result for the stream 0 check and the END_HEADERS bit, then
// fill in the views after removing padding.
HeaderBlock ParseContinuationFrame(const Frame& frame) {
  if (StreamIdOf(FrameBytes(frame)) == 0) ThrowConnectionError(103, kProtocolError);
  HeaderBlock out;
  out.end_headers = (FlagsOf(FrameBytes(frame)) & kFlagEndHeaders) != 0;
  return out;
}

HeadersFrame ParseHeadersFrame(const Frame& frame) {
  HeadersFrame out;
  out.block = ParseContinuationFrame(frame);
  Http2Bytes rest = RemovePadding(frame);
  // This view still includes the priority block, while the fragment set below starts after it.
  // With 20 payload octets, 4 of them padding, and a priority block, this is 15 octets long and
  // the fragment 10.
  out.block.unpadded_payload = rest;
  const std::uint8_t flags = FlagsOf(FrameBytes(frame));
  if (flags & kFlagPriority) {
    if (rest.size() < kPriorityBlockSize) ThrowConnectionError(126, kProtocolError);
    // Copied without byte swapping, so the word stays in wire order with its exclusive bit.
    // FrameBuilder::WriteHeaders copies it back the same way; arithmetic on it needs a conversion
    // first.
    std::memcpy(&out.priority.dependency, rest.data(), 4);
    out.priority.weight = rest[4];
    out.has_priority = true;
    rest = rest.subspan(kPriorityBlockSize);
  }
  out.block.fragment = rest;
  out.end_stream = (flags & kFlagEndStream) != 0;
  return out;
}

StreamPriority ParsePriorityFrame(const Frame& frame) {
  const std::uint32_t stream_id = StreamIdOf(FrameBytes(frame));
  // Stream 0 has to be ruled out first, because the length error below is charged to a single
  // stream and needs a real stream id.
  if (stream_id == 0) ThrowConnectionError(138, kProtocolError);
  if (frame.payload.size() != kPriorityBlockSize) throw StreamError(kFile, 141, stream_id, kFrameSizeError);
  StreamPriority out;
  std::memcpy(&out.dependency, frame.payload.data(), 4);
  out.weight = frame.payload[4];
  return out;
}

// Unlike PRIORITY, a wrong length here is a connection error. The error code is returned as
// received, even when it has no name in the table.
std::uint32_t ParseRstStreamFrame(const Frame& frame) {
  if (StreamIdOf(FrameBytes(frame)) == 0) ThrowConnectionError(150, kProtocolError);
  if (frame.payload.size() != 4) ThrowConnectionError(152, kFrameSizeError);
  return ReadU32(frame.payload.data());
}

void CheckSettingValue(const SettingsEntry& entry) {
  // RFC 9113 section 6.5.2 and RFC 8441 section 3, RFC 9218 section 2.1: values out of range
  // are connection errors.
  switch (entry.id) {
    case kSettingsEnablePush:
      if (entry.value > 1) ThrowConnectionError(206, kProtocolError);
      break;
    case kSettingsInitialWindowSize:
      // An initial window above the limit is the one bad setting reported as a flow-control error
      // rather than a protocol error.
      if (entry.value > kMaxWindowSize) ThrowConnectionError(208, kFlowControlError);
      break;
    case kSettingsMaxFrameSize:
      if (entry.value < kDefaultMaxFrameSize || entry.value > kLargestMaxFrameSize) {
        ThrowConnectionError(210, kProtocolError);
      }
      break;
    case kSettingsEnableConnectProtocol:
      if (entry.value > 1) ThrowConnectionError(212, kProtocolError);
      break;
    case kSettingsNoRfc7540Priorities:
      if (entry.value > 1) ThrowConnectionError(214, kProtocolError);
      break;
    // Settings without a limit here and unknown ids pass, since HTTP/2 requires a receiver to
    // ignore settings it does not know.
    default: break;
  }
}

// Works on a bare payload, with no frame header needed. Entries keep their wire order and
// duplicates stay separate, so applying them in sequence lets the last value win. An empty payload
// gives an empty list.
uvo::types::vector_t<SettingsEntry> ParseSettingsPayload(Http2Bytes payload) {
  if (payload.size() % kSettingsEntrySize != 0) ThrowConnectionError(203, kFrameSizeError);
  uvo::types::vector_t<SettingsEntry> entries;
  entries.reserve(payload.size() / kSettingsEntrySize);
  for (std::size_t at = 0; at < payload.size(); at += kSettingsEntrySize) {
    SettingsEntry entry;
    entry.id = ReadU16(payload.data() + at);
    entry.value = ReadU32(payload.data() + at + 2);
    // Checked before it is stored: one bad value throws and the caller gets no partial list.
    CheckSettingValue(entry);
    entries.push_back(entry);
  }
  return entries;
}

SettingsFrame ParseSettingsFrame(const Frame& frame) {
  if (StreamIdOf(FrameBytes(frame)) != 0) ThrowConnectionError(219, kProtocolError);
  SettingsFrame out;
  out.ack = (FlagsOf(FrameBytes(frame)) & kFlagAck) != 0;
  // An acknowledgement must be empty, so a frame with ack set always comes back without entries.
  if (out.ack && !frame.payload.empty()) ThrowConnectionError(224, kFrameSizeError);
  out.entries = ParseSettingsPayload(frame.payload);
  return out;
}

PushPromiseFrame ParsePushPromiseFrame(const Frame& frame) {
  PushPromiseFrame out;
  out.block = ParseContinuationFrame(frame);
  Http2Bytes rest = RemovePadding(frame);
  out.block.unpadded_payload = rest;
  if (rest.size() < 4) ThrowConnectionError(245, kProtocolError);
  out.promised_stream_id = ReadU32(rest.data()) & kStreamIdMask;
  // Only servers promise streams, so the promised id must be neither 0, which stands for the
  // connection, nor an id that belongs to a client.
  if (out.promised_stream_id == 0 || IsClientStreamId(out.promised_stream_id)) {
    ThrowConnectionError(247, kProtocolError);
  }
  out.block.fragment = rest.subspan(4);
  return out;
}

PingFrame ParsePingFrame(const Frame& frame) {
  // PING belongs to the connection (RFC 9113 section 6.7).
  if (StreamIdOf(FrameBytes(frame)) != 0) ThrowConnectionError(259, kProtocolError);
  if (frame.payload.size() != 8) ThrowConnectionError(261, kFrameSizeError);
  PingFrame out;
  out.ack = (FlagsOf(FrameBytes(frame)) & kFlagAck) != 0;
  // The first four octets become the upper half, the order in which FrameBuilder::WritePing writes
  // them, so a value survives the round trip.
  out.data = (std::uint64_t{ReadU32(frame.payload.data())} << 32) | ReadU32(frame.payload.data() + 4);
  return out;
}

GoAwayFrame ParseGoAwayFrame(const Frame& frame) {
  if (StreamIdOf(FrameBytes(frame)) != 0) ThrowConnectionError(277, kProtocolError);
  // Eight octets are the minimum, not the exact size: anything after the last stream id and the
  // error code is debug data, which may be empty.
  if (frame.payload.size() < 8) ThrowConnectionError(279, kProtocolError);
  GoAwayFrame out;
  out.last_stream_id = ReadU32(frame.payload.data()) & kStreamIdMask;
  out.error_code = ReadU32(frame.payload.data() + 4);
  out.debug_data = frame.payload.subspan(8);
  return out;
}

std::uint32_t ParseWindowUpdateFrame(const Frame& frame) {
  if (frame.payload.size() != 4) ThrowConnectionError(294, kFrameSizeError);
  const std::uint32_t increment = ReadU32(frame.payload.data()) & kStreamIdMask;
  // The reserved bit is already masked off, so a payload of 80 00 00 00 also counts as zero. On
  // stream 0 that fails the connection, elsewhere only the stream concerned.
  if (increment == 0) {
    const std::uint32_t stream_id = StreamIdOf(FrameBytes(frame));
    if (stream_id == 0) ThrowConnectionError(300, kProtocolError);
    throw StreamError(kFile, 302, stream_id, kProtocolError);
  }
  return increment;
}

AltSvcFrame ParseAltSvcFrame(const Frame& frame) {
  if (frame.payload.size() < 2) ThrowConnectionError(317, kProtocolError);
  const std::size_t origin_length = ReadU16(frame.payload.data());
  // The two length octets are known to be there, so the subtraction cannot wrap. In a 12-octet
  // payload an origin length of 4 leaves 6 octets of value, 10 leaves none, and 11 throws.
  if (origin_length > frame.payload.size() - 2) ThrowConnectionError(319, kProtocolError);
  AltSvcFrame out;
  out.origin = frame.payload.subspan(2, origin_length);
  out.value = frame.payload.subspan(2 + origin_length);
  return out;
}

bool IsKnownFrameType(std::uint32_t type) noexcept {
  return FindName(kFrameTypeNames, type) != nullptr || IsGreaseFrameType(type);
}

uvo::types::string_t GetErrorCodeName(std::uint32_t code) { return NameFrom(kErrorCodeNames, code); }

uvo::types::string_t GetSettingName(std::uint32_t id) {
  const std::uint16_t setting = static_cast<std::uint16_t>(id);
  // The range checks run before the table lookup, so a table row whose id lies in either range
  // would never be used.
  if (IsUnassignedSetting(setting)) return Numbered("Unassigned-", setting);
  if (IsExperimentalSetting(setting)) return Numbered("Experimental-", setting);
  return NameFrom(kSettingNames, setting);
}

uvo::types::string_t GetFrameTypeName(std::uint32_t type) {
  if (IsExperimentalFrameType(type)) return Numbered("Experimental-", type);
  if (IsGreaseFrameType(type)) return Numbered("Grease-", type);
  return NameFrom(kFrameTypeNames, type);
}

// Returns the number of characters written and adds no terminator. Stream 5 gives "Stream(5): ",
// 11 characters. The longest id has 10 digits, so kMaxStreamPrefixSize must be at least 7 + 10 + 3
// = 20.
std::size_t WriteStreamPrefix(std::uint32_t stream_id, char (&out)[kMaxStreamPrefixSize]) noexcept {
  constexpr std::string_view kOpen = "Stream(";
  constexpr std::string_view kClose = "): ";
  char* at = std::copy(kOpen.begin(), kOpen.end(), out);
  at = std::to_chars(at, out + kMaxStreamPrefixSize, stream_id).ptr;
  at = std::copy(kClose.begin(), kClose.end(), at);
  return static_cast<std::size_t>(at - out);
}

uvo::types::string_t FormatStreamPrefix(std::uint32_t stream_id) {
  char text[kMaxStreamPrefixSize];
  // The length is passed explicitly because the text is not null-terminated.
  return uvo::types::string_t(text, WriteStreamPrefix(stream_id, text));
}

}  // namespace traffic_processing::protocollers::http::http_parser
