/*
 * Decodes base64 text through a cursor that stays one character ahead. advance maps characters to
 * sextets and applies the skip flags, read_quantum turns up to four sextets into one to three
 * pending bytes, and base64_decode alternates between the two until input and pending bytes run
 * out. The lookahead has to be primed by one advance call before the first quantum.
 */
#include "component/uvo/text/base64_decode.h"

#include <array>
#include <stdexcept>

namespace uvo::text {

namespace {

constexpr const char* kCursorSource = "text/detail/base64_decode_cursor";

using sextet_table_t = std::array<std::uint8_t, 256>;

// Every byte to its sextet: the 64 alphabet characters to 0-63 in RFC 4648 order, "=" to
// 64, everything else (all bytes from 0x80 up included) to 65.
template <class Alphabet>
constexpr sextet_table_t make_table() {
  sextet_table_t t{};
  // Zero is the value of "A", so each entry must start as invalid, or unlisted bytes would decode
  // as "A".
  for (auto& v : t) v = detail::kBase64Invalid;
  std::uint8_t value = 0;
  for (char c = 'A'; c <= 'Z'; ++c) t[static_cast<unsigned char>(c)] = value++;
  for (char c = 'a'; c <= 'z'; ++c) t[static_cast<unsigned char>(c)] = value++;
  for (char c = '0'; c <= '9'; ++c) t[static_cast<unsigned char>(c)] = value++;
  t[static_cast<unsigned char>(Alphabet::value62)] = value++;
  t[static_cast<unsigned char>(Alphabet::value63)] = value;
  t[static_cast<unsigned char>('=')] = detail::kBase64Padding;
  return t;
}

template <class Alphabet>
constexpr sextet_table_t kTable = make_table<Alphabet>();

static_assert(kTable<standard_alphabet>['+'] == 62 && kTable<standard_alphabet>['/'] == 63);
static_assert(kTable<url_alphabet>['-'] == 62 && kTable<url_alphabet>['_'] == 63);
static_assert(kTable<url_alphabet>['+'] == detail::kBase64Invalid);
static_assert(kTable<standard_alphabet>[0x80] == detail::kBase64Invalid);

// Relies on the padding and invalid codes lying just above the data values 0-63.
bool is_data(std::uint8_t sextet) noexcept { return sextet < detail::kBase64Padding; }

}  // namespace

bad_base64_character_exception::bad_base64_character_exception(const char* file, std::int32_t line)
    : exception(file, line) {
  set_message("Invalid base64 character encountered");
}

namespace detail {

template <class Alphabet>
void base64_decode_cursor<Alphabet>::advance() noexcept {
  while (pos != end) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
    std::uint8_t value = kTable<Alphabet>[static_cast<unsigned char>(*pos++)];
    if (value == kBase64Padding && (flags & kBase64SkipPadding)) continue;
    if (value == kBase64Invalid && (flags & kBase64SkipInvalid)) continue;
    current = value;
    has_current = true;
    return;
  }
  has_current = false;
}

template <class Alphabet>
void base64_decode_cursor<Alphabet>::read_quantum() {
  const bool short_final_quantum = (flags & kBase64SkipPadding) != 0;

  const std::uint8_t s1 = current;
  if (!is_data(s1)) throw bad_base64_character_exception(kCursorSource, 287);
  advance();
  // One sextet holds only 6 bits, less than a byte, so ending here is an error even when padding
  // is skipped.
  if (!has_current) throw std::out_of_range("Base64 encoded sequence unexpectedly ended after byte 0");

  const std::uint8_t s2 = current;
  if (!is_data(s2)) throw bad_base64_character_exception(kCursorSource, 300);
  const auto b1 = static_cast<std::uint8_t>((s1 << 2) | (s2 >> 4));
  advance();
  if (!has_current) {
    if (!short_final_quantum) throw std::out_of_range("Base64 encoded sequence unexpectedly ended after byte 1");
    pending = {{b1, 0, 0}, 1, 0};
    return;
  }

  const std::uint8_t s3 = current;
  // Padding is let through here. The b2 computed from it is meaningless, but it is never
  // delivered, because the fourth character must then be padding too.
  if (s3 == kBase64Invalid) throw bad_base64_character_exception(kCursorSource, 321);
  const auto b2 = static_cast<std::uint8_t>((s2 << 4) | (s3 >> 2));
  advance();
  if (!has_current) {
    if (!short_final_quantum) throw std::out_of_range("Base64 encoded sequence unexpectedly ended after byte 2");
    pending = {{b1, b2, 0}, 2, 0};
    return;
  }

  const std::uint8_t s4 = current;
  if (s4 == kBase64Invalid) throw bad_base64_character_exception(kCursorSource, 342);
  if (s3 == kBase64Padding && s4 != kBase64Padding) throw bad_base64_character_exception(kCursorSource, 346);
  // Moving on before s4 is examined shows whether anything follows the quantum, which the padding
  // check below needs.
  advance();
  if (s4 == kBase64Padding) {
    if (has_current) throw std::out_of_range("Base64 encoded sequence unexpectedly continues after padding characters!");
    if (s3 == kBase64Padding) {
      pending = {{b1, 0, 0}, 1, 0};
    } else {
      pending = {{b1, b2, 0}, 2, 0};
    }
    return;
  }
  // The cast drops all but the low two bits of s3, which become the top bits of the third byte.
  const auto b3 = static_cast<std::uint8_t>((s3 << 6) | s4);
  pending = {{b1, b2, b3}, 3, 0};
}

// The header declares these instantiations extern and the member bodies are visible only here, so
// another alphabet needs its own lines here and below.
template struct base64_decode_cursor<standard_alphabet>;
template struct base64_decode_cursor<url_alphabet>;

}  // namespace detail

template <class Alphabet>
types::vector_t<std::uint8_t> base64_decode(detail::base64_decode_cursor<Alphabet> cursor) {
  types::vector_t<std::uint8_t> out;
  // One allocation for a well-formed input: every remaining byte counts, skipped ones too.
  // Written as r / 4 + (r % 4 != 0) so that no sum can wrap.
  const std::size_t remaining = static_cast<std::size_t>(cursor.end - cursor.pos) + (cursor.has_current ? 1 : 0);
  const std::size_t quanta = remaining / 4 + (remaining % 4 != 0 ? 1 : 0);
  const std::size_t estimate = quanta * 3 + cursor.pending.count;
  if (estimate != 0) out.reserve(estimate);
  // The last quantum's bytes are still pending once the input has ended, so both conditions are
  // needed. Bytes already pending in the cursor passed in are delivered first.
  while (cursor.has_current || !cursor.pending.empty()) {
    if (cursor.pending.empty()) cursor.read_quantum();
    out.push_back(cursor.pending.take());
  }
  return out;
}

template <class Alphabet>
types::vector_t<std::uint8_t> base64_decode(const char* begin, const char* end, std::uint8_t flags) {
  detail::base64_decode_cursor<Alphabet> cursor;
  cursor.pos = begin;
  cursor.end = end;
  cursor.flags = flags;
  // Loads the first character; without it has_current would stay false and the result would be
  // empty.
  cursor.advance();
  return base64_decode<Alphabet>(cursor);
}

template types::vector_t<std::uint8_t> base64_decode<standard_alphabet>(detail::base64_decode_cursor<standard_alphabet>);
template types::vector_t<std::uint8_t> base64_decode<url_alphabet>(detail::base64_decode_cursor<url_alphabet>);
template types::vector_t<std::uint8_t> base64_decode<standard_alphabet>(const char*, const char*, std::uint8_t);
template types::vector_t<std::uint8_t> base64_decode<url_alphabet>(const char*, const char*, std::uint8_t);

}  // namespace uvo::text
