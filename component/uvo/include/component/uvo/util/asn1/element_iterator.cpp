/*
 * Walks BER elements in the caller's bytes, converts universal ones to variant values, and turns
 * OBJECT IDENTIFIERs into dotted text and back. read_header checks one identifier and length, then
 * leaves cursor_ on the contents and content_end_ behind them; next continues from content_end_,
 * and enter starts another iterator on the range between the two. An indefinite length is found by
 * scan_indefinite and includes the closing end-of-contents, which read_octet_string relies on.
 * When read_header fails, has_element() is false, and content, whole, enter and read_value refuse
 * to work.
 */
#include "component/uvo/util/asn1/element_iterator.h"

#include <charconv>
#include <limits>
#include <utility>

#include "component/uvo/system/datetime/datetime.h"

namespace uvo::asn1 {

namespace {

// Lengths are u32: at most four long-form length octets.
constexpr std::size_t kMaxLengthOctets = 4;
// Octets after the first identifier octet that add to a tag number; later ones reset it.
constexpr std::size_t kMaxTagOctets = 4;
// Octets of one OBJECT IDENTIFIER subidentifier (28 bits).
constexpr std::size_t kMaxSubidentifierOctets = 4;
// Largest arc value that may still take another decimal digit.
constexpr std::uint64_t kMaxArcBeforeDigit = 0x0FFFFFFF;
// Largest first subidentifier (arcs a.b as a * 40 + b) that encode_oid writes.
constexpr std::uint64_t kMaxFirstSubidentifier = 255;
constexpr std::uint8_t kLengthIndefinite = 0x80;
// Largest tag number read_value converts.
constexpr std::int32_t kMaxValueTag = 30;

std::size_t remaining(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  return static_cast<std::size_t>(end - p);
}

// The tag number of an identifier whose first octet has been read; p moves past the
// identifier. False when the data end inside it.
bool read_tag_number(std::uint8_t first, const std::uint8_t*& p, const std::uint8_t* end,
                     std::uint32_t& tag) noexcept {
  // Five low bits all set mean that the number follows in base 128: 1F 81 01 gives (1 << 7) | 1 =
  // 129.
  if ((first & 0x1F) != 0x1F) {
    tag = first & 0x1F;
    return true;
  }
  std::uint32_t number = 0;
  for (std::size_t i = 0;; ++i) {
    if (p == end) return false;
    std::uint8_t octet = *p++;
    // Four octets carry 28 bits, so the number always fits the signed tag_.
    number = i < kMaxTagOctets ? (number << 7) | (octet & 0x7F) : 0;
    if ((octet & 0x80) == 0) break;
  }
  tag = number;
  return true;
}

// The end of an indefinite-length element that starts at `start`: the element's own 0x80
// opens the first level and the end-of-contents that closes it ends the element. Every
// identifier, nested ones included, is read in full (high tag numbers span several octets).
// Lengths are compared against the octets remaining, never added to a pointer first.
bool scan_indefinite(const std::uint8_t* start, const std::uint8_t* end, const std::uint8_t*& after) noexcept {
  // Example: in 30 80 02 01 05 00 00 the first two octets raise depth to 1, 02 01 05 is skipped by
  // its length, and 00 00 brings depth back to 0 with after at offset 7.
  std::size_t depth = 0;
  const std::uint8_t* p = start;
  for (;;) {
    if (remaining(p, end) < 2) return false;
    if (p[0] == 0 && p[1] == 0) {
      if (depth == 0) return false;
      p += 2;
      if (--depth == 0) {
        after = p;
        return true;
      }
      continue;
    }
    std::uint8_t first = *p++;
    std::uint32_t tag = 0;
    if (!read_tag_number(first, p, end, tag) || p == end) return false;
    std::uint8_t l = *p++;
    if (l == kLengthIndefinite) {
      ++depth;
      continue;
    }
    std::size_t length = l;
    if (l > kLengthIndefinite) {
      std::size_t n = l - kLengthIndefinite;
      if (n > kMaxLengthOctets || n > remaining(p, end)) return false;
      length = 0;
      for (std::size_t i = 0; i < n; ++i) length = (length << 8) | *p++;
    }
    if (length > remaining(p, end)) return false;
    // A definite-length element is skipped whole, so zeros inside its contents are never taken for
    // an end-of-contents.
    p += length;
  }
}

std::uint8_t reverse_bits(std::uint8_t b) noexcept {
  // Bits leave b at the low end and enter r there, so the first one out ends up on top: 0xB0
  // (10110000) becomes 0x0D (00001101).
  std::uint8_t r = 0;
  for (int i = 0; i < 8; ++i) {
    r = static_cast<std::uint8_t>((r << 1) | (b & 1));
    b = static_cast<std::uint8_t>(b >> 1);
  }
  return r;
}

// One UTF-8 sequence; following octets only have to be present (their low six bits count).
bool decode_utf8(const std::uint8_t*& p, const std::uint8_t* end, char32_t& cp) noexcept {
  std::uint8_t b = *p++;
  std::size_t more = 0;
  if (b < 0x80) {
    cp = b;
    return true;
  } else if ((b & 0xE0) == 0xC0) {
    more = 1;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    more = 2;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    more = 3;
    cp = b & 0x07;
  } else {
    return false;
  }
  if (more > remaining(p, end)) return false;
  for (std::size_t i = 0; i < more; ++i) cp = (cp << 6) | (*p++ & 0x3F);
  return cp <= 0x10FFFF;
}

result_t utf8_to_utf16(std::span<const std::uint8_t> in, types::u16string_t& out) {
  const std::uint8_t* end = in.data() + in.size();
  // The first pass checks the input and counts the units, so text is allocated once at its final
  // size and bad input leaves out unchanged. The second pass can ignore the result of decode_utf8
  // because the same octets have already passed.
  std::size_t units = 0;
  char32_t cp = 0;
  for (const std::uint8_t* p = in.data(); p != end;) {
    if (!decode_utf8(p, end, cp)) return eInvalidArgument;
    units += cp > 0xFFFF ? 2 : 1;
  }
  types::u16string_t text(units, u'\0');
  char16_t* o = text.data();
  for (const std::uint8_t* p = in.data(); p != end;) {
    decode_utf8(p, end, cp);
    // Example: U+1F600 less 0x10000 is 0xF600, which is 0x3D * 1024 + 0x200, so the pair is D83D
    // DE00.
    if (cp > 0xFFFF) {
      *o++ = static_cast<char16_t>(0xD800 + (cp - 0x10000) / 1024);
      *o++ = static_cast<char16_t>(0xDC00 + (cp - 0x10000) % 1024);
    } else {
      *o++ = static_cast<char16_t>(cp);
    }
  }
  out = std::move(text);
  return sOk;
}

void append_decimal(types::string_t& text, std::uint64_t v) {
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof(digits), v);
  text.append(digits, static_cast<std::size_t>(r.ptr - digits));
}

// Collects seven-bit groups lowest first and writes them highest first, with 0x80 on all but the
// last: 840 = 6 * 128 + 72 gives 86 48. Ten groups cover 64 bits, and the do loop gives zero its
// one octet.
void append_base128(types::vector_t<std::uint8_t>& out, std::uint64_t v) {
  std::uint8_t groups[10];
  std::size_t n = 0;
  do {
    groups[n++] = static_cast<std::uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v != 0);
  while (n > 1) out.push_back(static_cast<std::uint8_t>(groups[--n] | 0x80));
  out.push_back(groups[0]);
}

}  // namespace

element_iterator::element_iterator(const std::uint8_t* first, const std::uint8_t* last) noexcept
    : begin_(first), end_(last), cursor_(first), element_start_(first) {
  // The reason is lost here: the caller sees only empty(), whether the range was null, had no
  // octets or did not parse.
  if (!first || !last || last < first || read_header() != sOk) {
    begin_ = end_ = cursor_ = element_start_ = nullptr;
  }
}

// Success leaves cursor_ on the contents, not on the identifier, so calling this again without the
// step to content_end_ that next makes would parse the contents as a header. tag_class_ and
// constructed_ are set before the length is checked, so they mean something only while
// has_element() is true.
result_t element_iterator::read_header() noexcept {
  tag_ = 0;
  element_start_ = end_;
  if (cursor_ >= end_) return eNotFound;

  const std::uint8_t* start = cursor_;
  const std::uint8_t* p = cursor_;
  std::uint8_t first = *p++;
  tag_class_ = first >> 6;
  constructed_ = static_cast<std::uint8_t>((first >> 5) & 1);
  std::uint32_t tag = 0;
  if (!read_tag_number(first, p, end_, tag) || p == end_) return eBufferTooSmall;

  std::uint8_t l = *p++;
  std::size_t length = l;
  if (l > kLengthIndefinite) {
    std::size_t n = l - kLengthIndefinite;
    if (n > kMaxLengthOctets) return eNotSupported;
    if (n > remaining(p, end_)) return eBufferTooSmall;
    length = 0;
    for (std::size_t i = 0; i < n; ++i) length = (length << 8) | *p++;
    // Contents must follow a long-form length, even an empty one.
    if (p == end_) return eBufferTooSmall;
  } else if (l == kLengthIndefinite) {
    if (p == end_) return eUnexpected;
    const std::uint8_t* after = nullptr;
    if (!scan_indefinite(start, end_, after)) return eUnexpected;
    // Counts the closing 00 00 too: 30 80 02 01 05 00 00 gives 5, from offset 2 to offset 7.
    length = static_cast<std::size_t>(after - p);
    // length_ has 32 bits. Four length octets cannot exceed that, but a scanned range can.
    if (length > std::numeric_limits<std::uint32_t>::max()) return eInvalidSize;
  }
  if (length > remaining(p, end_)) return eInvalidSize;

  cursor_ = p;
  element_start_ = start;
  content_end_ = p + length;
  tag_ = static_cast<std::int32_t>(tag);
  length_ = static_cast<std::uint32_t>(length);
  return sOk;
}

// eNotFound from read_header is the normal end; its other errors mean that the following element
// could not be read. Either way no element is current afterwards, and a further call gives
// eNotReady.
result_t element_iterator::next() noexcept {
  if (!begin_) return eInvalidState;
  if (!has_element()) return eNotReady;
  cursor_ = content_end_;
  return read_header();
}

result_t element_iterator::content(std::span<const std::uint8_t>& out) const noexcept {
  if (!has_element()) return eInvalidState;
  out = {cursor_, content_end_};
  return sOk;
}

result_t element_iterator::whole(std::span<const std::uint8_t>& out) const noexcept {
  if (!has_element()) return eInvalidState;
  out = {element_start_, content_end_};
  return sOk;
}

result_t element_iterator::enter(element_iterator& inner) const noexcept {
  if (!has_element()) return eInvalidState;
  // Empty or unreadable contents still return sOk, so the caller has to test inner.empty(). A
  // primitive element is not refused.
  inner = element_iterator(cursor_, content_end_);
  return sOk;
}

result_t element_iterator::read_value(types::variant_t& value) const {
  if (!has_element()) return eInvalidState;
  if (tag_class_ != kClassUniversal || tag_ > kMaxValueTag) return eNotSupported;
  const std::span<const std::uint8_t> c(cursor_, content_end_);
  const std::string_view text(reinterpret_cast<const char*>(cursor_), c.size());

  switch (tag_) {
    case 1:  // BOOLEAN
      if (length_ != 1) return eInvalidSize;
      value.set_bool(c[0] != 0);
      return sOk;
    case 2:    // INTEGER
    case 10: {  // ENUMERATED
      if (length_ == 0) return eInvalidSize;
      // Too long for 64 bits, so the big-endian contents are kept as they are. 2^63 needs a
      // leading zero octet, nine in all, and therefore comes out as bytes.
      if (length_ > 8) {
        value.emplace_bytes().append_copy(c.data(), c.data() + c.size());
        return sOk;
      }
      // Starting from all ones extends the sign: FF 38 becomes -200, while 00 C8 stays 200.
      std::uint64_t v = (c[0] & 0x80) ? ~std::uint64_t{0} : 0;
      for (std::uint8_t octet : c) v = (v << 8) | octet;
      value.set_i64(static_cast<std::int64_t>(v));
      return sOk;
    }
    case 3: {  // BIT STRING
      // A single octet is just the count of unused bits. Past this test there is at least one data
      // octet, which bits.back() needs.
      if (length_ < 2) {
        value.emplace_bytes();
        return sOk;
      }
      if (constructed_) return eNotSupported;
      std::uint8_t unused = c[0];
      if (unused > 7) return eInvalidSize;
      auto& bits = value.emplace_bytes();
      bits.append_copy(c.data() + 1, c.data() + c.size());
      for (std::uint8_t& b : bits) b = reverse_bits(b);
      // The unused bits were the lowest and are the highest after the reversal. Contents 04 B0
      // give 0x0D, and the mask 0xFF >> 4 = 0x0F clears the top four.
      bits.back() = static_cast<std::uint8_t>(bits.back() & (0xFF >> unused));
      return sOk;
    }
    case 4:  // OCTET STRING
      if (length_ == 0) {
        value.emplace_bytes();
        return sOk;
      }
      if (constructed_) return read_octet_string(value);
      value.emplace_bytes().append_copy(c.data(), c.data() + c.size());
      return sOk;
    case 5:  // NULL
      if (length_ != 0) return eInvalidSize;
      value.set_null();
      return sOk;
    case 6: {  // OBJECT IDENTIFIER
      // The text is built inside value, so when oid_to_text fails value has already become an
      // empty string.
      auto& oid = value.emplace_string();
      return detail::oid_to_text(c, oid);
    }
    case 12: {  // UTF8String
      if (length_ == 0) {
        value.emplace_u16string();
        return sOk;
      }
      if (constructed_) return eNotImplemented;
      // Converted on the side, so malformed UTF-8 leaves value unchanged.
      types::u16string_t converted;
      result_t r = utf8_to_utf16(c, converted);
      if (r != sOk) return r;
      value.emplace_u16string() = std::move(converted);
      return sOk;
    }
    case 18: case 19: case 20: case 21: case 22:  // Numeric, Printable, Teletex, Videotex, IA5
    case 25: case 26: case 27:                    // Graphic, Visible, General
      if (length_ == 0) {
        value.emplace_string();
        return sOk;
      }
      if (constructed_) return eNotImplemented;
      value.set_string(text);
      return sOk;
    case 23:    // UTCTime
    case 24: {  // GeneralizedTime
      if (length_ != 0 && constructed_) return eNotImplemented;
      std::int64_t ticks = 0;
      result_t r = datetime::parse_time_text(
          text, tag_ == 23 ? datetime::time_text_t::utc_time : datetime::time_text_t::generalized_time, ticks);
      if (r != sOk) return r;
      value.set_datetime(ticks);
      return sOk;
    }
    case 30: {  // BMPString: big-endian UTF-16; a trailing odd octet is ignored
      if (length_ == 0) {
        value.emplace_u16string();
        return sOk;
      }
      if (constructed_) return eNotImplemented;
      types::u16string_t units(c.size() / 2, u'\0');
      for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>((c[2 * i] << 8) | c[2 * i + 1]);
      }
      value.emplace_u16string() = std::move(units);
      return sOk;
    }
    default:
      return eNotSupported;
  }
}

// Segments of a constructed OCTET STRING: primitive universal OCTET STRINGs up to an
// end-of-contents element.
result_t element_iterator::read_octet_string(types::variant_t& value) const {
  // Failures below leave value as empty bytes, because segments gather in collected and are handed
  // over only at the end-of-contents. Contents 04 02 AA BB 04 01 CC 00 00 give AA BB CC.
  value.emplace_bytes();
  element_iterator part(cursor_, content_end_);
  // Contents that do not begin with a readable element are no string.
  if (part.empty()) return eNotSupported;
  types::vector_t<std::uint8_t> collected;
  for (;;) {
    if (part.tag_ == 0) {
      if (part.length_ != 0) return eNotSupported;
      value.set_bytes(std::move(collected));
      return sOk;
    }
    // A segment that is itself constructed is refused, so segments go one level deep.
    if (part.tag_ != 4 || part.constructed_ || part.tag_class_ != kClassUniversal) return eNotSupported;
    collected.append_copy(part.cursor_, part.content_end_);
    result_t r = part.next();
    if (r != sOk) return r;
  }
}

namespace detail {

result_t oid_to_text(std::span<const std::uint8_t> contents, types::string_t& text) {
  // Example: 2A 86 48 reads 42, which splits into 1 and 2, then 6 * 128 + 72 = 840, for 1.2.840.
  // Empty contents give empty text and sOk.
  text.clear();
  std::size_t i = 0;
  bool first = true;
  while (i < contents.size()) {
    std::uint64_t v = 0;
    for (std::size_t n = 0;; ++n) {
      // A subidentifier cut off by the end of the contents is an error, not a shorter text.
      if (i == contents.size()) {
        text.clear();
        return eBufferTooSmall;
      }
      if (n == kMaxSubidentifierOctets) {
        text.clear();
        return eNotSupported;
      }
      std::uint8_t octet = contents[i++];
      v = (v << 7) | (octet & 0x7F);
      if ((octet & 0x80) == 0) break;
    }
    if (first) {
      // The first subidentifier packs two arcs as a * 40 + b. Values from 80 up all belong to a =
      // 2, whose b may pass 39: 120 gives 2.40.
      std::uint64_t a = v < 40 ? 0 : v < 80 ? 1 : 2;
      append_decimal(text, a);
      text.push_back('.');
      append_decimal(text, v - 40 * a);
      first = false;
    } else {
      text.push_back('.');
      append_decimal(text, v);
    }
  }
  return sOk;
}

}  // namespace detail

result_t encode_oid(std::string_view text, types::vector_t<std::uint8_t>& out) {
  // Empty text succeeds without appending, as does a single arc further down, so sOk alone does
  // not mean that out grew.
  if (text.empty()) return sOk;
  // Calls visit(arc) for every arc; the first pass only validates.
  auto for_each_arc = [text](auto&& visit) -> result_t {
    std::size_t pos = 0;
    for (;;) {
      std::uint64_t v = 0;
      std::size_t digits = 0;
      for (; pos < text.size() && text[pos] != '.'; ++pos, ++digits) {
        char ch = text[pos];
        if (ch < '0' || ch > '9') return eInvalidArgument;
        // Tested before the digit is added, so v never exceeds 268435455 * 10 + 9 and cannot
        // overflow.
        if (v > kMaxArcBeforeDigit) return eBufferTooSmall;
        v = v * 10 + static_cast<std::uint64_t>(ch - '0');
      }
      // Catches a leading, doubled or trailing dot; after a trailing one the loop runs once more
      // with no digits left.
      if (digits == 0) return eInvalidArgument;
      visit(v);
      if (pos == text.size()) return sOk;
      ++pos;
    }
  };

  std::size_t arcs = 0;
  std::uint64_t first_two[2] = {0, 0};
  result_t r = for_each_arc([&](std::uint64_t v) {
    if (arcs < 2) first_two[arcs] = v;
    ++arcs;
  });
  if (r != sOk) return r;
  if (arcs < 2) return sOk;
  std::uint64_t first_subidentifier = first_two[0] * 40 + first_two[1];
  if (first_subidentifier > kMaxFirstSubidentifier) return eInvalidArgument;

  // Arc 0 writes nothing itself, as it is folded into what arc 1 writes: 1.2.840 gives 2A, then 86
  // 48. The result of this pass can be ignored because the same text passed the first one.
  std::size_t index = 0;
  for_each_arc([&](std::uint64_t v) {
    if (index == 1) append_base128(out, first_subidentifier);
    if (index >= 2) append_base128(out, v);
    ++index;
  });
  return sOk;
}

}  // namespace uvo::asn1
