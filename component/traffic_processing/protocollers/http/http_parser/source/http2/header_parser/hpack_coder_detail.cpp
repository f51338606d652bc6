// HPACK primitives: representations, prefixed integers and string literals (RFC 7541
// sections 5 and 6).
#include <cstring>

#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_primitives.h"
#include "hpack_detail.h"

namespace traffic_processing::protocollers::http::http_parser::hpack {
namespace {

using detail::kCoderDetailFile;
using detail::kMaxIntegerOctets;
using detail::kRepresentations;
using detail::PutInteger;
using detail::ThrowCompressionError;

constexpr std::int32_t kLineClassifyEmpty = 76;
constexpr std::int32_t kLineIntegerTruncated = 109;
constexpr std::int32_t kLineIntegerOverflow = 113;
constexpr std::int32_t kLineIntegerEmpty = 121;
constexpr std::int32_t kLineStringEmpty = 132;
constexpr std::int32_t kLineStringTruncated = 137;
constexpr std::int32_t kLinePatternOverlap = 168;
constexpr std::int32_t kLineStringTooLong = 181;

// 7 value bits per continuation octet: a 32-bit value needs at most 5 of them (RFC 7541
// section 5.1 leaves the limit to the implementation).
constexpr unsigned kMaxContinuationShift = 28;
// The string literal's length has a 7-bit prefix behind the H flag (section 5.2).
constexpr std::uint8_t kStringLengthMask = 0x7F;
constexpr std::uint8_t kHuffmanFlag = 0x80;

// Octets of a prefixed integer.
std::size_t IntegerLength(std::uint8_t prefix_mask, std::uint32_t value) noexcept {
  if (value < prefix_mask) return 1;
  std::size_t octets = 2;
  for (value -= prefix_mask; value >= 0x80; value >>= 7) ++octets;
  return octets;
}

// The length is a 32-bit integer on both ends; a longer literal cannot be written.
std::uint32_t LiteralLength(std::uint64_t length) {
  if (length > UINT32_MAX) ThrowCompressionError(kCoderDetailFile, kLineStringTooLong);
  return static_cast<std::uint32_t>(length);
}

}  // namespace

// ---- Shared with the encoder and decoder

void detail::ThrowCompressionError(const char* file, std::int32_t line) {
  throw ConnectionError(file, line, kCompressionError);
}

std::string_view detail::ReadStringView(Bytes& range, Scratch& scratch) {
  if (range.empty()) ThrowCompressionError(kCoderDetailFile, kLineStringEmpty);
  const bool huffman = (range[0] & kHuffmanFlag) != 0;
  const std::uint32_t length = detail::ReadPrefixed(range, kStringLengthMask);
  if (length > range.size()) ThrowCompressionError(kCoderDetailFile, kLineStringTruncated);
  const std::uint8_t* text = range.data();
  range = range.subspan(length);
  if (!huffman) return {reinterpret_cast<const char*>(text), length};
  char* out = scratch.Reserve(HuffmanDecodeRoom(length));
  return {out, HuffmanDecodeTo(text, text + length, out)};
}

std::uint8_t* detail::PutInteger(std::uint8_t pattern, std::uint8_t prefix_mask, std::uint32_t value,
                                 std::uint8_t* o) noexcept {
  if (value < prefix_mask) {
    *o++ = static_cast<std::uint8_t>(pattern | value);
    return o;
  }
  *o++ = static_cast<std::uint8_t>(pattern | prefix_mask);
  value -= prefix_mask;
  while (value >= 0x80) {
    *o++ = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  *o++ = static_cast<std::uint8_t>(value);
  return o;
}

std::uint8_t* detail::PutLiteral(std::string_view text, bool huffman_allowed, std::uint8_t* o) {
  const std::uint32_t size = LiteralLength(text.size());
  if (huffman_allowed && size) {
    // One pass: the Huffman form goes behind room for the longest length prefix it can need
    // (that of the plain length), and is given up once it is no shorter than the text.
    const std::size_t prefix = IntegerLength(kStringLengthMask, size);
    const std::size_t coded = HuffmanEncodeShorter(text, o + prefix);
    if (coded) {
      const std::size_t used = IntegerLength(kStringLengthMask, static_cast<std::uint32_t>(coded));
      if (used != prefix) std::memmove(o + used, o + prefix, coded);
      PutInteger(kHuffmanFlag, kStringLengthMask, static_cast<std::uint32_t>(coded), o);
      return o + used + coded;
    }
  }
  o = PutInteger(0, kStringLengthMask, size, o);
  if (size) std::memcpy(o, text.data(), size);
  return o + size;
}

// ---- Representations

std::uint8_t GetPatternBits(Representation representation) noexcept {
  const auto i = static_cast<std::uint32_t>(representation);
  return i < std::size(kRepresentations) ? kRepresentations[i].pattern : 0;
}

std::uint8_t GetPrefixMask(Representation representation) noexcept {
  const auto i = static_cast<std::uint32_t>(representation);
  return i < std::size(kRepresentations) ? kRepresentations[i].mask : 0;
}

FieldKind GetFieldKind(Representation representation) noexcept { return detail::KindOf(representation); }

Representation ClassifyRepresentation(const Bytes& range) {
  if (range.empty()) ThrowCompressionError(kCoderDetailFile, kLineClassifyEmpty);
  return detail::Classify(range[0]);
}

// ---- Readers

std::uint32_t ReadInteger(Bytes& range, std::uint32_t prefix_mask) {
  if (range.empty()) ThrowCompressionError(kCoderDetailFile, kLineIntegerEmpty);
  const std::uint8_t* p = range.data();
  const std::uint8_t* const end = p + range.size();
  std::uint32_t value = *p++ & prefix_mask;
  if (value == prefix_mask) {
    for (unsigned shift = 0;; shift += 7) {
      if (p == end) ThrowCompressionError(kCoderDetailFile, kLineIntegerTruncated);
      const std::uint8_t b = *p++;
      const std::uint32_t add = b & 0x7Fu;
      // Checked before adding: the group must fit above the shift and the sum below 2^32.
      if (shift > kMaxContinuationShift || add > (UINT32_MAX >> shift) || (add << shift) > UINT32_MAX - value) {
        ThrowCompressionError(kCoderDetailFile, kLineIntegerOverflow);
      }
      value += add << shift;
      if (!(b & 0x80)) break;
    }
  }
  range = range.subspan(static_cast<std::size_t>(p - range.data()));
  return value;
}

uvo::types::string_t ReadString(Bytes& range) {
  detail::Scratch scratch;
  return uvo::types::string_t(detail::ReadStringView(range, scratch));
}

// ---- Writers

void WriteInteger(std::uint8_t pattern, std::uint8_t prefix_mask, std::uint32_t value, helpers::Buffer& out) {
  if (pattern & prefix_mask) ThrowCompressionError(kCoderDetailFile, kLinePatternOverlap);
  if (value < prefix_mask) {
    // One octet, as for nearly every index: the buffer grows once, by exactly that.
    *detail::AppendRoom(out, 1) = static_cast<std::uint8_t>(pattern | value);
    return;
  }
  std::uint8_t* const start = detail::AppendRoom(out, kMaxIntegerOctets);
  std::uint8_t* const end = PutInteger(pattern, prefix_mask, value, start);
  out.Resize(out.size() - kMaxIntegerOctets + static_cast<std::size_t>(end - start));
}

void WriteString(std::string_view text, bool huffman, helpers::Buffer& out) {
  const std::uint32_t length = LiteralLength(huffman ? HuffmanEncodedLength(text) : text.size());
  WriteInteger(huffman ? kHuffmanFlag : 0, kStringLengthMask, length, out);
  std::uint8_t* o = detail::AppendRoom(out, length);
  if (huffman) {
    detail::HuffmanEncodeTo(text, o);
  } else if (length) {
    std::memcpy(o, text.data(), length);
  }
}

}  // namespace traffic_processing::protocollers::http::http_parser::hpack
