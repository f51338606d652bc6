#pragma once
// One received HTTP/2 frame (RFC 9113 section 4.1, ALTSVC of RFC 7838) and the readers that
// check it and turn it into a typed record. The readers keep no state; every byte range they
// return points into the frame's own buffer and lives as long as the frame.
#include <cstddef>
#include <cstdint>
#include <span>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/uvo/types/string.h"
#include "component/uvo/types/vector.h"

namespace traffic_processing::protocollers::http::http_parser {

using Http2Bytes = std::span<const std::uint8_t>;

// Octets of the frame header: 24-bit length, type, flags, reserved bit and 31-bit stream id.
inline constexpr std::size_t kFrameHeaderSize = 9;
// Largest payload a peer may send before its peer's SETTINGS_MAX_FRAME_SIZE is in effect
// (RFC 9113 section 4.2); also the smallest value that setting may take.
inline constexpr std::uint32_t kDefaultMaxFrameSize = 16384;
// Largest payload the 24-bit length can carry; the largest SETTINGS_MAX_FRAME_SIZE.
inline constexpr std::uint32_t kLargestMaxFrameSize = 0xFFFFFF;
// Largest flow-control window (RFC 9113 section 6.9.1); the largest SETTINGS_INITIAL_WINDOW_SIZE.
inline constexpr std::uint32_t kMaxWindowSize = 0x7FFFFFFF;
// Stream ids, promised ids, last stream ids and window increments are 31 bits; the top bit
// is reserved and ignored on receipt (RFC 9113 sections 4.1, 6.6, 6.8, 6.9).
inline constexpr std::uint32_t kStreamIdMask = 0x7FFFFFFF;

enum FrameType : std::uint32_t {
  kDataFrame = 0x0,
  kHeadersFrame = 0x1,
  kPriorityFrame = 0x2,
  kRstStreamFrame = 0x3,
  kSettingsFrame = 0x4,
  kPushPromiseFrame = 0x5,
  kPingFrame = 0x6,
  kGoAwayFrame = 0x7,
  kWindowUpdateFrame = 0x8,
  kContinuationFrame = 0x9,
  kAltSvcFrame = 0xA,
  kOriginFrame = 0xC,
  kPriorityUpdateFrame = 0x10,
};

inline constexpr std::uint8_t kFlagEndStream = 0x1;   // DATA, HEADERS
inline constexpr std::uint8_t kFlagAck = 0x1;         // SETTINGS, PING
inline constexpr std::uint8_t kFlagEndHeaders = 0x4;  // HEADERS, PUSH_PROMISE, CONTINUATION
inline constexpr std::uint8_t kFlagPadded = 0x8;      // DATA, HEADERS, PUSH_PROMISE
inline constexpr std::uint8_t kFlagPriority = 0x20;   // HEADERS

enum SettingsId : std::uint16_t {
  kSettingsHeaderTableSize = 1,
  kSettingsEnablePush = 2,
  kSettingsMaxConcurrentStreams = 3,
  kSettingsInitialWindowSize = 4,
  kSettingsMaxFrameSize = 5,
  kSettingsMaxHeaderListSize = 6,
  kSettingsEnableConnectProtocol = 8,
  kSettingsNoRfc7540Priorities = 9,
  kSettingsTlsRenegPermitted = 16,
};

// Octets of a priority block: exclusive bit with 31-bit dependency, then the weight.
inline constexpr std::size_t kPriorityBlockSize = 5;
// Octets of one SETTINGS entry: 16-bit identifier, 32-bit value.
inline constexpr std::size_t kSettingsEntrySize = 6;

struct SettingsEntry {
  std::uint16_t id = 0;
  std::uint16_t reserved = 0;  // always 0
  std::uint32_t value = 0;
};

struct Frame {
  std::uint32_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream_id = 0;  // reserved bit cleared
  Http2Bytes payload;           // octets 9 to the end, inside the frame's bytes
  helpers::Buffer buffer;       // the whole frame, header included, unless `bytes` is set
  Http2Bytes bytes;             // the whole frame inside the caller's input, when parsed in place
};

// The whole frame, header included, wherever it is kept.
inline Http2Bytes FrameBytes(const Frame& frame) noexcept {
  return frame.bytes.empty() ? Http2Bytes(frame.buffer.data(), frame.buffer.size()) : frame.bytes;
}

// Read from a buffer that holds one whole frame; fewer than 9 octets is a connection error.
std::uint32_t GetType(const helpers::Buffer& frame);
std::uint8_t GetFlags(const helpers::Buffer& frame);
std::uint32_t GetStreamId(const helpers::Buffer& frame);

struct DataFrame {
  bool end_stream = false;
  Http2Bytes data;  // padding removed
};

struct HeaderBlock {
  Http2Bytes fragment;
  bool end_headers = false;
  Http2Bytes unpadded_payload;
};

struct StreamPriority {
  std::uint32_t dependency = 0;  // the 4 wire octets in wire order: exclusive bit and dependency
  std::uint8_t weight = 0;
};

struct HeadersFrame {
  bool end_stream = false;
  HeaderBlock block;
  StreamPriority priority;
  bool has_priority = false;
};

struct PushPromiseFrame {
  HeaderBlock block;
  std::uint32_t promised_stream_id = 0;
};

struct PingFrame {
  bool ack = false;
  std::uint64_t data = 0;  // the 8 octets read big-endian
};

struct GoAwayFrame {
  std::uint32_t last_stream_id = 0;
  std::uint32_t error_code = 0;
  Http2Bytes debug_data;
};

struct AltSvcFrame {
  Http2Bytes origin;
  Http2Bytes value;
};

struct SettingsFrame {
  bool ack = false;
  uvo::types::vector_t<SettingsEntry> entries;
};

// The readers throw ConnectionError or StreamError on a malformed frame.
DataFrame ParseDataFrame(const Frame& frame);
HeadersFrame ParseHeadersFrame(const Frame& frame);
StreamPriority ParsePriorityFrame(const Frame& frame);
std::uint32_t ParseRstStreamFrame(const Frame& frame);
SettingsFrame ParseSettingsFrame(const Frame& frame);
PushPromiseFrame ParsePushPromiseFrame(const Frame& frame);
PingFrame ParsePingFrame(const Frame& frame);
GoAwayFrame ParseGoAwayFrame(const Frame& frame);
std::uint32_t ParseWindowUpdateFrame(const Frame& frame);
// Checks the stream id and reads END_HEADERS only: the fragment stays empty, because a
// CONTINUATION frame's fragment is its whole payload, which the caller takes as it is.
HeaderBlock ParseContinuationFrame(const Frame& frame);
AltSvcFrame ParseAltSvcFrame(const Frame& frame);

// The entries of a SETTINGS payload in wire order, duplicates and unknown ids kept. Every
// entry passes CheckSettingValue, so that nothing that forwards or applies a list ever sees a
// value out of range.
uvo::types::vector_t<SettingsEntry> ParseSettingsPayload(Http2Bytes payload);
// The range checks of ENABLE_PUSH, INITIAL_WINDOW_SIZE, MAX_FRAME_SIZE (RFC 9113 section
// 6.5.2), ENABLE_CONNECT_PROTOCOL (RFC 8441) and NO_RFC7540_PRIORITIES (RFC 9218): 0 or 1 for
// the flags. A value out of range is a ConnectionError. Also applied to the settings of an h2c
// upgrade, which arrive outside a frame.
void CheckSettingValue(const SettingsEntry& entry);

constexpr bool IsClientStreamId(std::uint32_t id) noexcept { return (id & 1) != 0; }
constexpr bool IsServerStreamId(std::uint32_t id) noexcept { return (id & 1) == 0; }

// Named in the type table, or a reserved grease type 0x0B + 0x1F * k (RFC 9113 section 5.5).
bool IsKnownFrameType(std::uint32_t type) noexcept;
constexpr bool IsExperimentalFrameType(std::uint32_t type) noexcept { return type >= 0xF0 && type <= 0xFF; }
constexpr bool IsUnassignedSetting(std::uint16_t id) noexcept {
  return (id >= 10 && id <= 15) || (id >= 17 && id <= 0xEFFF);
}
constexpr bool IsExperimentalSetting(std::uint16_t id) noexcept { return id >= 0xF000; }

// Display names; a code without a name gives its decimal digits.
uvo::types::string_t GetErrorCodeName(std::uint32_t code);
uvo::types::string_t GetSettingName(std::uint32_t id);
uvo::types::string_t GetFrameTypeName(std::uint32_t type);
// "Stream(<id>): ", the trace prefix of one stream.
uvo::types::string_t FormatStreamPrefix(std::uint32_t stream_id);
// The same prefix written into `out`, without allocating; answers its length.
inline constexpr std::size_t kMaxStreamPrefixSize = 20;  // "Stream(4294967295): "
std::size_t WriteStreamPrefix(std::uint32_t stream_id, char (&out)[kMaxStreamPrefixSize]) noexcept;

}  // namespace traffic_processing::protocollers::http::http_parser
