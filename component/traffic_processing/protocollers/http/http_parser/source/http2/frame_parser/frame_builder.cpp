/*
 * Serialises HTTP/2 frames into buffers supplied by the caller, replacing what they held.
 * Fixed-size and other single frames get their header from StartFrame and then write the payload
 * behind it. HEADERS and PUSH_PROMISE lay down their own fields first, and WriteHeaderBlock then
 * appends the encoded fields and splits the result into CONTINUATION frames where needed. Both
 * that split and the one for DATA follow max_frame_size_, which SetMaxFrameSize changes. Header
 * blocks share one HPACK encoder, whose state carries over, so they must be sent in the order they
 * were built.
 */
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame_builder.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "component/traffic_processing/protocollers/http/http_parser/http2/header_coder.h"

namespace traffic_processing::protocollers::http::http_parser {
namespace {

// Like PutU32, returns the position after the written octets, so calls can be nested with the
// innermost writing first.
std::uint8_t* PutU16(std::uint8_t* p, std::uint16_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
  return p + 2;
}

std::uint8_t* PutU32(std::uint8_t* p, std::uint32_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
  return p + 4;
}

// Only the low 24 bits of the length are stored, so callers must keep it below 2^24. Returns where
// the payload starts.
std::uint8_t* PutHeader(std::uint8_t* p, std::size_t length, std::uint8_t type, std::uint8_t flags,
                        std::uint32_t stream_id) noexcept {
  p[0] = static_cast<std::uint8_t>(length >> 16);
  p[1] = static_cast<std::uint8_t>(length >> 8);
  p[2] = static_cast<std::uint8_t>(length);
  p[3] = type;
  p[4] = flags;
  return PutU32(p + 5, stream_id);
}

// Octets 0-7 of a DATA frame header of at most 2^24-1 octets, as a little-endian host holds
// them in one 64-bit word: the length and the stream id's upper three octets big-endian.
std::uint64_t DataHeaderFront(std::uint32_t stream_id, std::size_t size, bool end_stream) noexcept {
  // For size 258 the shifted value 0x00010200 swaps to 0x00020100, which lies in memory as 00 01
  // 02 00. The fourth octet is left free for the type.
  const std::uint32_t length_type = __builtin_bswap32(static_cast<std::uint32_t>(size) << 8) | (kDataFrame << 24);
  // The shift makes room for the flags in octet 4 and pushes out the lowest octet of the id.
  // Callers handle that one separately as octet 8.
  const std::uint32_t flags_id = (end_stream ? kFlagEndStream : 0u) | (__builtin_bswap32(stream_id) << 8);
  return length_type | (std::uint64_t{flags_id} << 32);
}

// Empties `out` and makes it one frame with a payload of `length` octets; answers where the
// payload goes.
std::uint8_t* StartFrame(helpers::Buffer& out, std::size_t length, std::uint8_t type, std::uint8_t flags,
                         std::uint32_t stream_id) {
  out.Clear();
  out.Resize(kFrameHeaderSize + length);
  return PutHeader(out.data(), length, type, flags, stream_id);
}

// Division rounded up without adding to octets, so it cannot overflow. With a maximum of 16384,
// 16385 octets need 2 frames and 0 octets need none.
std::size_t FrameCount(std::size_t octets, std::uint32_t max_frame_size) noexcept {
  return octets / max_frame_size + (octets % max_frame_size != 0);
}

}  // namespace

// WriteHeaderBlock dereferences the encoder without a check, so it must be non-null and alive
// whenever headers or push promises are written.
std::unique_ptr<IFrameBuilder> FrameBuilder::Create(hpack::IEncoder* encoder) {
  return std::make_unique<FrameBuilder>(encoder);
}

void FrameBuilder::WriteHeaderBlock(std::uint32_t stream_id, std::uint8_t type, std::uint8_t flags, std::size_t fixed,
                                    const hpack::IHeaderCoder& header, helpers::Buffer& out) {
  // The caller has put the 9 header octets and `fixed` octets of its own fields in `out`.
  assert(out.size() == kFrameHeaderSize + fixed);
  (void)fixed;
  // Encoding comes before the frame header is filled in, because the length of the block is only
  // known afterwards.
  header.Encode(*encoder_, out);
  // The fixed fields count towards the first frame's payload, so they reduce the room left there
  // for encoded octets.
  const std::size_t block = out.size() - kFrameHeaderSize;
  const std::size_t first = std::min<std::size_t>(block, max_frame_size_);
  const std::size_t continuations = FrameCount(block - first, max_frame_size_);
  if (continuations) {
    // Insert the CONTINUATION headers in place, moving each piece once, the last one first.
    const std::size_t encoded_end = out.size();
    out.Resize(encoded_end + continuations * kFrameHeaderSize);
    std::uint8_t* base = out.data();
    std::size_t from_end = encoded_end;
    std::size_t to_end = out.size();
    // Pieces move towards the end, so going forwards would overwrite ones not yet moved. With a
    // 40000-octet block and a maximum of 16384, the last 7232 octets shift by 18, the middle 16384
    // by 9, and the first frame stays put.
    for (std::size_t i = continuations; i > 0; --i) {
      const std::size_t from = kFrameHeaderSize + first + (i - 1) * max_frame_size_;
      const std::size_t length = from_end - from;
      const std::size_t to = to_end - length;
      // Source and target usually overlap, as the shift is only nine octets per inserted header,
      // so memcpy would not do.
      std::memmove(base + to, base + from, length);
      // The header lands at or after the piece's old start, so it cannot touch octets still
      // waiting to move. Only the last piece carries END_HEADERS.
      PutHeader(base + to - kFrameHeaderSize, length, kContinuationFrame, i == continuations ? kFlagEndHeaders : 0,
                stream_id);
      from_end = from;
      to_end = to - kFrameHeaderSize;
    }
    assert(to_end == kFrameHeaderSize + first);
  } else {
    flags |= kFlagEndHeaders;
  }
  // When the block was split, this header goes out without END_HEADERS. Other flags from the
  // caller, such as END_STREAM, stay on this first frame.
  PutHeader(out.data(), first, type, flags, stream_id);
}

void FrameBuilder::WriteHeaders(std::uint32_t stream_id, const HeadersPriority& priority,
                                const hpack::IHeaderCoder& header, std::uint8_t flags, helpers::Buffer& out) {
  out.Clear();
  if (priority.has_priority) {
    out.Resize(kFrameHeaderSize + kPriorityBlockSize);
    // The dependency word is kept in wire order.
    std::memcpy(out.data() + kFrameHeaderSize, &priority.priority.dependency, 4);
    out.data()[kFrameHeaderSize + 4] = priority.priority.weight;
    flags |= kFlagPriority;
    WriteHeaderBlock(stream_id, kHeadersFrame, flags, kPriorityBlockSize, header, out);
  } else {
    out.Resize(kFrameHeaderSize);
    WriteHeaderBlock(stream_id, kHeadersFrame, flags, 0, header, out);
  }
}

void FrameBuilder::WritePushPromise(std::uint32_t stream_id, std::uint32_t promised_stream_id,
                                    const hpack::IHeaderCoder& header, helpers::Buffer& out) {
  out.Clear();
  out.Resize(kFrameHeaderSize + 4);
  // Must be in place before WriteHeaderBlock runs, since the encoded fields are appended right
  // behind it.
  PutU32(out.data() + kFrameHeaderSize, promised_stream_id);
  WriteHeaderBlock(stream_id, kPushPromiseFrame, 0, 4, header, out);
}

// The input must not lie inside out, which is cleared before the copy. 40000 octets with a maximum
// of 16384 become frames of 16384, 16384 and 7232 octets, 40027 in all with their headers.
void FrameBuilder::WriteData(std::uint32_t stream_id, const std::uint8_t* begin, const std::uint8_t* end,
                             bool end_stream, helpers::Buffer& out) {
  const std::size_t size = static_cast<std::size_t>(end - begin);
  // Empty input still produces one frame, so that END_STREAM can be sent without data.
  const std::size_t frames = std::max<std::size_t>(1, FrameCount(size, max_frame_size_));
  out.Clear();
  out.Resize(size + frames * kFrameHeaderSize);
  std::uint8_t* p = out.data();
  std::size_t left = size;
  for (std::size_t i = 1; i <= frames; ++i) {
    const std::size_t length = std::min<std::size_t>(left, max_frame_size_);
    const std::uint8_t flags = (i == frames && end_stream) ? kFlagEndStream : 0;
    p = PutHeader(p, length, kDataFrame, flags, stream_id);
    if (length) std::memcpy(p, begin, length);
    p += length;
    begin += length;
    left -= length;
  }
}

// Writes only the header, for a payload kept elsewhere. Returns false and leaves the header
// untouched when the payload does not fit in one frame.
bool FrameBuilder::WriteDataHeader(std::uint32_t stream_id, std::size_t size, bool end_stream,
                                   std::uint8_t (&header)[kFrameHeaderSize]) const noexcept {
  if (size > max_frame_size_) return false;
  if constexpr (std::endian::native == std::endian::little) {
    // The first eight octets in one store: callers compare the header at once, and a load
    // spanning several smaller stores waits for them to retire instead of being forwarded.
    const std::uint64_t first = DataHeaderFront(stream_id, size, end_stream);
    std::memcpy(header, &first, sizeof first);
    header[8] = static_cast<std::uint8_t>(stream_id);
  } else {
    PutHeader(header, size, kDataFrame, end_stream ? kFlagEndStream : 0, stream_id);
  }
  return true;
}

// True only if the nine octets match exactly what WriteDataHeader would produce, so an extra flag
// such as PADDED makes it false. A size over the limit is false without reading the header.
bool FrameBuilder::IsDataHeader(const std::uint8_t* header, std::uint32_t stream_id, std::size_t size,
                                bool end_stream) const noexcept {
  if (size > max_frame_size_) return false;
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t front;
    // Copied rather than read through a cast pointer, because the header may sit at any alignment.
    std::memcpy(&front, header, sizeof front);
    return front == DataHeaderFront(stream_id, size, end_stream) && header[8] == static_cast<std::uint8_t>(stream_id);
  } else {
    std::uint8_t built[kFrameHeaderSize];
    PutHeader(built, size, kDataFrame, end_stream ? kFlagEndStream : 0, stream_id);
    return std::memcmp(header, built, kFrameHeaderSize) == 0;
  }
}

// The block must hold five octets already in wire form: the dependency word and then the weight.
void FrameBuilder::WritePriority(std::uint32_t stream_id, const std::uint8_t* block, helpers::Buffer& out) {
  std::memcpy(StartFrame(out, kPriorityBlockSize, kPriorityFrame, 0, stream_id), block, kPriorityBlockSize);
}

void FrameBuilder::WriteRstStream(std::uint32_t stream_id, std::uint32_t error_code, helpers::Buffer& out) {
  PutU32(StartFrame(out, 4, kRstStreamFrame, 0, stream_id), error_code);
}

void FrameBuilder::WriteSettings(const uvo::types::vector_t<SettingsEntry>& entries, helpers::Buffer& out) {
  std::uint8_t* p = StartFrame(out, entries.size() * kSettingsEntrySize, kSettingsFrame, 0, 0);
  // Id 4 with value 65535 becomes 00 04 00 00 FF FF. Values are written unchecked, so the caller
  // must keep them within the limits that CheckSettingValue enforces.
  for (const SettingsEntry& entry : entries) p = PutU32(PutU16(p, entry.id), entry.value);
}

void FrameBuilder::WriteSettingsAck(helpers::Buffer& out) { StartFrame(out, 0, kSettingsFrame, kFlagAck, 0); }

// The increment is written as given and must lie between 1 and 2^31-1; ParseWindowUpdateFrame
// rejects zero.
void FrameBuilder::WriteWindowUpdate(std::uint32_t stream_id, std::uint32_t increment, helpers::Buffer& out) {
  PutU32(StartFrame(out, 4, kWindowUpdateFrame, 0, stream_id), increment);
}

void FrameBuilder::WritePing(bool ack, std::uint64_t data, helpers::Buffer& out) {
  std::uint8_t* p = StartFrame(out, 8, kPingFrame, ack ? kFlagAck : 0, 0);
  PutU32(PutU32(p, static_cast<std::uint32_t>(data >> 32)), static_cast<std::uint32_t>(data));
}

void FrameBuilder::WriteGoAway(std::uint32_t last_stream_id, std::uint32_t error_code, helpers::Buffer& out) {
  // Runs from the inside out: header, last stream id, error code. The frame has no debug data.
  PutU32(PutU32(StartFrame(out, 8, kGoAwayFrame, 0, 0), last_stream_id), error_code);
}

void FrameBuilder::WriteAltSvc(std::uint32_t stream_id, Http2Bytes origin, Http2Bytes value, helpers::Buffer& out) {
  std::uint8_t* p = StartFrame(out, 2 + origin.size() + value.size(), kAltSvcFrame, 0, stream_id);
  // The length field has 16 bits, so the origin must not exceed 65535 octets, or the prefix would
  // no longer match it.
  p = PutU16(p, static_cast<std::uint16_t>(origin.size()));
  if (!origin.empty()) std::memcpy(p, origin.data(), origin.size());
  if (!value.empty()) std::memcpy(p + origin.size(), value.data(), value.size());
}

void FrameBuilder::SetMaxFrameSize(std::uint32_t size) {
  // A smaller value never passes the SETTINGS check; 0 would make every split endless.
  assert(size >= kDefaultMaxFrameSize && size <= kLargestMaxFrameSize);
  // Affects only frames built from now on. The upper limit keeps every length within the three
  // octets of the header.
  max_frame_size_ = size;
}

}  // namespace traffic_processing::protocollers::http::http_parser
