#pragma once
// HPACK building blocks (RFC 7541): the representation of a header-block item, prefixed
// integers (section 5.1), string literals (section 5.2) and the static Huffman code
// (Appendix B). Readers take a byte range and move its start past what they consumed;
// writers append to a Buffer. None of them keeps state. Malformed input is a connection
// error COMPRESSION_ERROR: the peer's and our tables would drift apart otherwise.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::protocollers::http::http_parser::hpack {

using Bytes = std::span<const std::uint8_t>;

// The five item kinds of a header block (RFC 7541 section 6), by their first octet.
enum class Representation : std::uint32_t {
  kIndexed = 0,                 // 1xxxxxxx
  kLiteralWithIndexing = 1,     // 01xxxxxx
  kTableSizeUpdate = 2,         // 001xxxxx
  kLiteralNeverIndexed = 3,     // 0001xxxx
  kLiteralWithoutIndexing = 4,  // 0000xxxx
};

// How a field may be stored by the next hop's encoder.
enum class FieldKind : std::uint32_t {
  kWithIndexing = 0,
  kWithoutIndexing = 1,
  kNeverIndexed = 2,
};

// The fixed bits of the first octet and the mask of the integer prefix that follows them;
// 0 for both when the value is no representation.
std::uint8_t GetPatternBits(Representation representation) noexcept;
std::uint8_t GetPrefixMask(Representation representation) noexcept;
// For the field representations only (never the table size update).
FieldKind GetFieldKind(Representation representation) noexcept;

// Looks at the first octet without consuming it.
Representation ClassifyRepresentation(const Bytes& range);
// A value that does not fit in 32 bits is malformed.
std::uint32_t ReadInteger(Bytes& range, std::uint32_t prefix_mask);
uvo::types::string_t ReadString(Bytes& range);
uvo::types::string_t HuffmanDecode(const std::uint8_t* begin, const std::uint8_t* end);

// `pattern` and `prefix_mask` must not overlap.
void WriteInteger(std::uint8_t pattern, std::uint8_t prefix_mask, std::uint32_t value, helpers::Buffer& out);
void WriteString(std::string_view text, bool huffman, helpers::Buffer& out);
void HuffmanEncode(std::string_view text, helpers::Buffer& out);
// Octets of the Huffman form of `text`: its code bits rounded up to whole octets.
std::uint64_t HuffmanEncodedLength(std::string_view text) noexcept;

namespace detail {

// Room for decoded strings that a decoder keeps between blocks.
class Scratch {
 public:
  char* Reserve(std::size_t n) {
    if (n > capacity_) {
      data_ = std::make_unique_for_overwrite<char[]>(n);
      capacity_ = n;
    }
    return data_.get();
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
};

}  // namespace detail

}  // namespace traffic_processing::protocollers::http::http_parser::hpack
