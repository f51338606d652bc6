#pragma once
// What the HPACK encoder and decoder share beyond the public primitives: the files and lines
// of their errors, output room in a Buffer, and allocation-free string decoding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_primitives.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_tables.h"

namespace traffic_processing::protocollers::http::http_parser::hpack::detail {

inline constexpr const char kCoderDetailFile[] =
    "component/traffic_processing/protocollers/http/http_parser/source/http2/header_parser/hpack_coder_detail";
inline constexpr const char kHuffmanFile[] =
    "component/traffic_processing/protocollers/http/http_parser/source/http2/header_parser/huffman";
inline constexpr const char kTablesFile[] =
    "component/traffic_processing/protocollers/http/http_parser/source/http2/header_parser/hpack_tables";
inline constexpr const char kCoderFile[] =
    "component/traffic_processing/protocollers/http/http_parser/source/http2/header_parser/hpack_coder";

// A connection error COMPRESSION_ERROR (RFC 9113 section 4.3): after any decoding failure the
// two ends' tables may differ, so no later block of the connection can be trusted.
[[noreturn]] void ThrowCompressionError(const char* file, std::int32_t line);

// Copies n octets. Header text is short: up to 16 octets go as two overlapping loads and
// stores, with no call.
inline void CopyShort(char* out, const char* p, std::size_t n) noexcept {
  auto copy = [&](auto word, std::size_t at) {
    std::memcpy(&word, p + at, sizeof word);
    std::memcpy(out + at, &word, sizeof word);
  };
  if (n > 16) {
    std::memcpy(out, p, n);
  } else if (n >= 8) {
    copy(std::uint64_t{}, 0);
    copy(std::uint64_t{}, n - 8);
  } else if (n >= 4) {
    copy(std::uint32_t{}, 0);
    copy(std::uint32_t{}, n - 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = p[i];
  }
}

// The static table by index, 1 to 61; the caller has checked the index.
const TableEntry& StaticEntry(std::uint32_t index) noexcept;
// The one field object of that entry, 1 to 61.
FieldStatic* StaticField(std::uint32_t index) noexcept;

// The representation an octet opens (RFC 7541 section 6), the prefix of its integer and the
// kind of field it gives; inline, as the decoder asks for each field.
struct RepresentationBits {
  std::uint8_t pattern;
  std::uint8_t mask;
};
inline constexpr RepresentationBits kRepresentations[] = {
    {0x80, 0x7F},  // indexed header field
    {0x40, 0x3F},  // literal with incremental indexing
    {0x20, 0x1F},  // dynamic table size update
    {0x10, 0x0F},  // literal never indexed
    {0x00, 0x0F},  // literal without indexing
};
inline Representation Classify(std::uint8_t b) noexcept {
  if (b & 0x80) return Representation::kIndexed;
  if (b & 0x40) return Representation::kLiteralWithIndexing;
  if (b & 0x20) return Representation::kTableSizeUpdate;
  if (b & 0x10) return Representation::kLiteralNeverIndexed;
  return Representation::kLiteralWithoutIndexing;
}
inline FieldKind KindOf(Representation representation) noexcept {
  switch (representation) {
    case Representation::kLiteralNeverIndexed:
      return FieldKind::kNeverIndexed;
    case Representation::kLiteralWithoutIndexing:
      return FieldKind::kWithoutIndexing;
    default:
      return FieldKind::kWithIndexing;
  }
}
// ReadInteger, with the one-octet integers of nearly every representation read in place.
inline std::uint32_t ReadPrefixed(Bytes& range, std::uint8_t prefix_mask) {
  if (!range.empty() && (range[0] & prefix_mask) != prefix_mask) {
    const std::uint32_t value = range[0] & prefix_mask;
    range = range.subspan(1);
    return value;
  }
  return ReadInteger(range, prefix_mask);
}

// Appends n octets of room to `out` (growing it once) and answers where they start. The
// caller writes them and gives back what it did not use with Resize.
inline std::uint8_t* AppendRoom(helpers::Buffer& out, std::size_t n) {
  const std::size_t at = out.size();
  out.Resize(at + n);
  return out.data() + at;
}

// Every Huffman code is at least 5 bits long, so n octets decode to at most 8n/5 symbols.
constexpr std::size_t MaxHuffmanDecodedLength(std::size_t encoded) noexcept {
  return encoded / 5 * 8 + encoded % 5 * 8 / 5;
}

// Room the decoder needs for n octets: the longest text, and one octet it may write beyond.
constexpr std::size_t HuffmanDecodeRoom(std::size_t encoded) noexcept { return MaxHuffmanDecodedLength(encoded) + 1; }

// Decodes [begin, end) into `out`, which has HuffmanDecodeRoom octets; answers the decoded
// length.
std::size_t HuffmanDecodeTo(const std::uint8_t* begin, const std::uint8_t* end, char* out);
// Writes exactly HuffmanEncodedLength(text) octets.
std::uint8_t* HuffmanEncodeTo(std::string_view text, std::uint8_t* out) noexcept;
// Writes the Huffman form into `out` (room for text.size() octets) and answers its length
// when that is shorter than the text, else 0.
std::size_t HuffmanEncodeShorter(std::string_view text, std::uint8_t* out) noexcept;

// A string literal as a view: into the block for a plain string, into `scratch` for a
// Huffman-coded one (valid until the scratch is next used).
std::string_view ReadStringView(Bytes& range, Scratch& scratch);

// A prefixed integer takes the first octet and up to 5 continuation octets.
inline constexpr std::size_t kMaxIntegerOctets = 6;

// Writers into room the caller has made; each answers the end of what it wrote.
// A prefixed integer: at most kMaxIntegerOctets.
std::uint8_t* PutInteger(std::uint8_t pattern, std::uint8_t prefix_mask, std::uint32_t value, std::uint8_t* o) noexcept;
// A string literal, Huffman-coded when `huffman_allowed` and that is strictly shorter: at most
// kMaxIntegerOctets + text.size().
std::uint8_t* PutLiteral(std::string_view text, bool huffman_allowed, std::uint8_t* o);

}  // namespace traffic_processing::protocollers::http::http_parser::hpack::detail
