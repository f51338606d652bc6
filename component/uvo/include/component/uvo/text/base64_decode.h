#pragma once
// Base64 decoding (RFC 4648): a cursor that looks one character ahead, a quantum decoder
// that turns up to four characters into up to three bytes, and a decode function that
// drains a cursor into a byte vector. Strict by default: every character must belong to
// the alphabet, padding is required and nothing may follow it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/types/vector.h"

namespace uvo::text {

// RFC 4648 section 4: authentication tokens.
struct standard_alphabet {
  static constexpr char value62 = '+';
  static constexpr char value63 = '/';
};

// RFC 4648 section 5 (URL and file-name safe): the HTTP2-Settings header (RFC 7540 section 3.2.1).
struct url_alphabet {
  static constexpr char value62 = '-';
  static constexpr char value63 = '_';
};

// A character outside the alphabet, or padding where a data character must stand.
class bad_base64_character_exception : public exception {
 public:
  bad_base64_character_exception(const char* file, std::int32_t line);
};

namespace detail {

// Sextet values of the alphabet tables besides 0-63.
constexpr std::uint8_t kBase64Padding = 64;
constexpr std::uint8_t kBase64Invalid = 65;

// Cursor flags.
constexpr std::uint8_t kBase64Strict = 1;         // no effect on decoding; what every caller passes
constexpr std::uint8_t kBase64SkipPadding = 2;    // "=" skipped, a final quantum of 2 or 3 accepted
constexpr std::uint8_t kBase64SkipInvalid = 4;    // characters outside the alphabet skipped

// Decoded bytes of one quantum that are not delivered yet, in input order.
struct base64_pending_t {
  std::uint8_t bytes[3] = {};
  std::uint8_t count = 0;  // bytes not yet delivered
  std::uint8_t next = 0;   // index of the next one

  bool empty() const noexcept { return count == 0; }
  std::uint8_t take() noexcept {
    --count;
    return bytes[next++];
  }
};

template <class Alphabet>
struct base64_decode_cursor {
  const char* pos = nullptr;  // next input byte
  const char* end = nullptr;
  std::uint8_t current = 0;   // sextet value (0-65) of the character looked at
  bool has_current = false;
  std::uint8_t flags = kBase64Strict;
  base64_pending_t pending;

  // Looks at the next character that is not skipped; has_current is false at the end.
  void advance() noexcept;
  // Decodes the next quantum into pending. Only while has_current is true and pending is empty.
  void read_quantum();
};

extern template struct base64_decode_cursor<standard_alphabet>;
extern template struct base64_decode_cursor<url_alphabet>;

}  // namespace detail

// The bytes of the rest of the cursor's input, in a vector without an allocator. Works on a
// copy: the caller's cursor is unchanged, also when decoding fails.
template <class Alphabet>
types::vector_t<std::uint8_t> base64_decode(detail::base64_decode_cursor<Alphabet> cursor);

// [begin, end) with the given cursor flags.
template <class Alphabet>
types::vector_t<std::uint8_t> base64_decode(const char* begin, const char* end, std::uint8_t flags);

// The whole text, strict.
template <class Alphabet>
types::vector_t<std::uint8_t> base64_decode(std::string_view text) {
  return base64_decode<Alphabet>(text.data(), text.data() + text.size(), detail::kBase64Strict);
}

extern template types::vector_t<std::uint8_t> base64_decode<standard_alphabet>(
    detail::base64_decode_cursor<standard_alphabet>);
extern template types::vector_t<std::uint8_t> base64_decode<url_alphabet>(detail::base64_decode_cursor<url_alphabet>);
extern template types::vector_t<std::uint8_t> base64_decode<standard_alphabet>(const char*, const char*, std::uint8_t);
extern template types::vector_t<std::uint8_t> base64_decode<url_alphabet>(const char*, const char*, std::uint8_t);

}  // namespace uvo::text
