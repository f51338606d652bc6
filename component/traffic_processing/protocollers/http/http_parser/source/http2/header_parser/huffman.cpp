// The static Huffman code of RFC 7541 Appendix B. Both decoding tables are built from the code
// table at compile time: a tree of 32-bit nodes and, in front of it, a lookup on the next
// 12 bits that yields the one or two codes inside them in one step (nearly all octets of
// real header text have codes of 5 to 8 bits); longer codes continue in the tree from the
// node those 12 bits reach, and so do the last bits of the input.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_primitives.h"
#include "hpack_detail.h"
#include "huffman_code.h"

namespace traffic_processing::protocollers::http::http_parser::hpack {
namespace detail {
namespace {

// Every octet of the input was read and the bits after the last symbol hold a 0: they are
// not the start of the EOS code (RFC 7541 section 5.2).
constexpr std::int32_t kLinePaddingNotEos = 124;
// Padding longer than 7 bits (section 5.2).
constexpr std::int32_t kLinePaddingTooLong = 125;
// A string literal must not carry the EOS symbol (section 5.2).
constexpr std::int32_t kLineEosDecoded = 145;

// Tree: a node value up to kTreeLeafLimit is a leaf holding its symbol; any other holds the
// index of the child for a 0 bit in bits 10-20 and for a 1 bit in bits 21-31. Node 0 is the
// root; 257 leaves need 256 inner nodes.
constexpr std::uint32_t kTreeLeafLimit = 1023;
constexpr std::size_t kTreeNodes = 2 * kHuffmanSymbols - 1;

constexpr std::uint32_t Child(std::uint32_t node, std::uint32_t bit) noexcept {
  return bit ? node >> 21 : (node >> 10) & 0x7FF;
}

constexpr std::array<std::uint32_t, kTreeNodes> BuildTree() {
  std::array<std::uint32_t, kTreeNodes> child0{}, child1{};
  std::array<bool, kTreeNodes> leaf{};
  std::array<std::uint32_t, kTreeNodes> symbol{};
  std::uint32_t used = 1;
  for (std::uint32_t s = 0; s < kHuffmanSymbols; ++s) {
    const HuffmanCode c = kHuffmanCodes[s];
    std::uint32_t node = 0;
    for (std::uint32_t i = c.bits; i-- > 0;) {
      if (leaf[node]) throw "not a prefix code";
      std::uint32_t& next = (c.code >> i) & 1 ? child1[node] : child0[node];
      if (next == 0) {
        if (used == kTreeNodes) throw "too many nodes";
        next = used++;
      }
      node = next;
    }
    if (leaf[node] || child0[node] || child1[node]) throw "not a prefix code";
    leaf[node] = true;
    symbol[node] = s;
  }
  if (used != kTreeNodes) throw "the code is not complete";
  std::array<std::uint32_t, kTreeNodes> tree{};
  for (std::uint32_t n = 0; n < kTreeNodes; ++n) {
    if (!leaf[n] && (child0[n] == 0 || child1[n] == 0)) throw "the code is not complete";
    tree[n] = leaf[n] ? symbol[n] : child0[n] << 10 | child1[n] << 21;
  }
  return tree;
}

constexpr std::array<std::uint32_t, kTreeNodes> kTree = BuildTree();

// Lookup on the next kLookupBits bits. An entry gives the codes that lie wholly inside them:
// up to two symbols (bits 0-7 and 8-15), how many (bits 16-17), the bits both take (bits
// 18-21) and the bits the first takes (bits 22-25). With no symbol (a code longer than
// kLookupBits), bits 0-10 give the tree node those bits reach.
constexpr unsigned kLookupBits = 12;
constexpr unsigned kSymbolsShift = 16;
constexpr unsigned kUsedShift = 18;
constexpr unsigned kFirstUsedShift = 22;

constexpr std::array<std::uint32_t, 1u << kLookupBits> BuildLookup() {
  std::array<std::uint32_t, 1u << kLookupBits> lookup{};
  for (std::uint32_t prefix = 0; prefix < lookup.size(); ++prefix) {
    std::uint32_t entry = 0;
    std::uint32_t symbols = 0;
    unsigned bits = 0;
    unsigned used = 0;
    std::uint32_t node = 0;
    while (bits < kLookupBits) {
      node = Child(kTree[node], (prefix >> (kLookupBits - 1 - bits)) & 1);
      ++bits;
      if (kTree[node] <= kTreeLeafLimit) {
        if (kTree[node] == kHuffmanEos) throw "EOS must be longer than the lookup";
        entry |= kTree[node] << (8 * symbols);
        if (symbols == 0) entry |= bits << kFirstUsedShift;
        used = bits;
        node = 0;
        if (++symbols == 2) break;
      }
    }
    if (symbols == 0) {
      lookup[prefix] = node;
    } else {
      lookup[prefix] = entry | symbols << kSymbolsShift | used << kUsedShift;
    }
  }
  return lookup;
}

constexpr std::array<std::uint32_t, 1u << kLookupBits> kLookup = BuildLookup();

// Bits are taken into the top of a 64-bit word: eight octets at a time while that many are
// left (the bits below the unread ones are then the input's next bits), then one at a time.
constexpr unsigned kWordBits = 64;
constexpr unsigned kRefillBelow = kWordBits - 8;
static_assert(kRefillBelow >= kHuffmanMaxBits, "a whole code must fit after a refill");

std::uint64_t LoadBigEndian64(const std::uint8_t* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

std::uint32_t LoadBigEndian32(const std::uint8_t* p) noexcept {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return v;
}

void StoreBigEndian32(std::uint8_t* p, std::uint32_t v) noexcept {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  std::memcpy(p, &v, sizeof v);
}

// Lookups made per refill while 8 octets are left: the refill leaves at least 56 bits, so
// after the short codes of all but the last at least 32 remain, enough for any code. A long
// code ends the round.
constexpr unsigned kLookupsPerRefill = 2;
static_assert(kRefillBelow - kLookupsPerRefill * kLookupBits >= kHuffmanMaxBits);

}  // namespace

std::size_t HuffmanDecodeTo(const std::uint8_t* p, const std::uint8_t* end, char* out) {
  char* o = out;
  std::uint64_t word = 0;  // unread bits at the top; below them the next input bits or zeros
  unsigned have = 0;
  // The octets written per lookup are two; the second counts only when it is a symbol. The
  // caller's room has one octet to spare for it.
  while (end - p >= 8) {
    word |= LoadBigEndian64(p) >> have;
    p += (kWordBits - 1 - have) / 8;
    have |= kRefillBelow;
    for (unsigned k = 0; k < kLookupsPerRefill; ++k) {
      const std::uint32_t entry = kLookup[word >> (kWordBits - kLookupBits)];
      if ((entry >> kSymbolsShift) & 3) {
        o[0] = static_cast<char>(entry);
        o[1] = static_cast<char>(entry >> 8);
        o += (entry >> kSymbolsShift) & 3;
        const unsigned used = (entry >> kUsedShift) & 0xF;
        word <<= used;
        have -= used;
        continue;
      }
      // A long code, then a refill before the next lookup.
      std::uint32_t node = entry & 0x7FF;
      unsigned used = kLookupBits;
      for (; kTree[node] > kTreeLeafLimit; ++used) {
        node = Child(kTree[node], static_cast<std::uint32_t>(word >> (kWordBits - 1 - used)) & 1);
      }
      if (kTree[node] == kHuffmanEos) ThrowCompressionError(kHuffmanFile, kLineEosDecoded);
      *o++ = static_cast<char>(kTree[node]);
      word <<= used;
      have -= used;
      break;
    }
  }
  // The last octets: when they all fit below the unread bits (always for a text of fewer than
  // eight octets) in three loads at most, else one at a time; then the bits left of them.
  if (const auto rest = static_cast<unsigned>(end - p); rest && have + 8 * rest <= kWordBits) {
    std::uint64_t tail = 0;
    if (rest & 4) {
      tail = LoadBigEndian32(p);
      p += 4;
    }
    if (rest & 2) {
      tail = tail << 16 | std::uint64_t{p[0]} << 8 | p[1];
      p += 2;
    }
    if (rest & 1) tail = tail << 8 | *p++;
    word |= tail << (kWordBits - have - 8 * rest);
    have += 8 * rest;
  }
  for (;;) {
    while (have <= kRefillBelow && p != end) {
      word |= static_cast<std::uint64_t>(*p++) << (kRefillBelow - have);
      have += 8;
    }
    if (have == 0) return static_cast<std::size_t>(o - out);
    // Where fewer than kLookupBits bits are left, whatever lies below them takes part in the
    // lookup; a prefix code matches only codes that lie wholly inside the real bits.
    const std::uint32_t entry = kLookup[word >> (kWordBits - kLookupBits)];
    if ((entry >> kSymbolsShift) & 3) {
      unsigned used = (entry >> kUsedShift) & 0xF;
      if (used <= have) {
        o[0] = static_cast<char>(entry);
        o[1] = static_cast<char>(entry >> 8);
        o += (entry >> kSymbolsShift) & 3;
      } else {
        used = entry >> kFirstUsedShift;
        if (used > have) break;
        *o++ = static_cast<char>(entry);
      }
      word <<= used;
      have -= used;
      continue;
    }
    // A code longer than the lookup: on through the tree, bit by bit.
    if (have < kLookupBits) break;
    std::uint32_t node = entry & 0x7FF;
    unsigned used = kLookupBits;
    while (kTree[node] > kTreeLeafLimit && used < have) {
      node = Child(kTree[node], static_cast<std::uint32_t>(word >> (kWordBits - 1 - used)) & 1);
      ++used;
    }
    if (kTree[node] > kTreeLeafLimit) break;
    if (kTree[node] == kHuffmanEos) ThrowCompressionError(kHuffmanFile, kLineEosDecoded);
    *o++ = static_cast<char>(kTree[node]);
    word <<= used;
    have -= used;
  }
  // The input ended inside a code: what is left must be fewer than 8 one bits.
  const std::uint64_t ones = ~std::uint64_t{0} << (kWordBits - have);
  if ((word & ones) != ones) ThrowCompressionError(kHuffmanFile, kLinePaddingNotEos);
  if (have >= 8) ThrowCompressionError(kHuffmanFile, kLinePaddingTooLong);
  return static_cast<std::size_t>(o - out);
}

std::uint8_t* HuffmanEncodeTo(std::string_view text, std::uint8_t* o) noexcept {
  std::uint64_t word = 0;  // the low `have` bits are pending
  unsigned have = 0;
  for (const char c : text) {
    const HuffmanCode code = kHuffmanCodes[static_cast<std::uint8_t>(c)];
    word = word << code.bits | code.code;
    have += code.bits;
    if (have >= 32) {
      have -= 32;
      StoreBigEndian32(o, static_cast<std::uint32_t>(word >> have));
      o += 4;
    }
  }
  while (have >= 8) {
    have -= 8;
    *o++ = static_cast<std::uint8_t>(word >> have);
  }
  // The last octet is completed with the first bits of EOS, which are all ones.
  if (have) *o++ = static_cast<std::uint8_t>(word << (8 - have) | 0xFFu >> have);
  return o;
}

std::size_t HuffmanEncodeShorter(std::string_view text, std::uint8_t* out) noexcept {
  // Whole 32-bit groups go out only while they stay below the text's length; the check
  // before each group keeps every write inside the room.
  std::uint8_t* o = out;
  std::uint8_t* const limit = out + text.size();
  std::uint64_t word = 0;
  unsigned have = 0;
  for (const char c : text) {
    const HuffmanCode code = kHuffmanCodes[static_cast<std::uint8_t>(c)];
    word = word << code.bits | code.code;
    have += code.bits;
    if (have >= 32) {
      if (limit - o < 4) return 0;
      have -= 32;
      StoreBigEndian32(o, static_cast<std::uint32_t>(word >> have));
      o += 4;
    }
  }
  const std::size_t rest = (have + 7) / 8;
  if (static_cast<std::size_t>(limit - o) <= rest) return 0;
  while (have >= 8) {
    have -= 8;
    *o++ = static_cast<std::uint8_t>(word >> have);
  }
  if (have) *o++ = static_cast<std::uint8_t>(word << (8 - have) | 0xFFu >> have);
  return static_cast<std::size_t>(o - out);
}

}  // namespace detail

std::uint64_t HuffmanEncodedLength(std::string_view text) noexcept {
  std::uint64_t bits = 0;
  for (const char c : text) bits += detail::kHuffmanCodes[static_cast<std::uint8_t>(c)].bits;
  return (bits + 7) / 8;
}

void HuffmanEncode(std::string_view text, helpers::Buffer& out) {
  const std::size_t length = static_cast<std::size_t>(HuffmanEncodedLength(text));
  detail::HuffmanEncodeTo(text, detail::AppendRoom(out, length));
}

uvo::types::string_t HuffmanDecode(const std::uint8_t* begin, const std::uint8_t* end) {
  const std::size_t room = detail::HuffmanDecodeRoom(static_cast<std::size_t>(end - begin));
  // Decoded into a block of the largest possible length, then cut to what came out.
  uvo::types::string_t text(room, '\0');
  text.resize(detail::HuffmanDecodeTo(begin, end, text.data()));
  return text;
}

}  // namespace traffic_processing::protocollers::http::http_parser::hpack
