#pragma once
// The per-line steps of reading a head, inline because the parser runs them on every line.
#include <algorithm>

#include "component/traffic_processing/helpers/exception.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/header.h"
#include "component/uvo/rtl/error_handling/exception.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace traffic_processing::protocollers::http::http_parser::detail {

namespace head_reader {

inline constexpr const char kHeaderFile[] =
    "component/traffic_processing/protocollers/http/http_parser/source/http1/header_parser/header";
inline constexpr std::int32_t kLineBadFieldName = 131;

// Blanks as obs-fold and field trimming see them; a bare CR counts, as it becomes a blank.
constexpr bool IsBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r'; }

inline char* TrimRight(char* begin, char* end) noexcept {
  while (end > begin && IsTrimSpace(end[-1])) --end;
  return end;
}

// Handles the byte of interest at q; true when the scan of the line is over.
inline bool OnScanHit(LineScan& s, char* q, char* end) noexcept {
  switch (*q) {
    case '\n':
      s.lf = s.content_end = q;
      return true;
    case ':':
      if (!s.colon) s.colon = q;
      return false;
    case '\0':
      s.nul = true;
      return false;
    case '\r':
      if (q + 1 == end) return true;  // its LF may come with the next delivery
      if (q[1] == '\n') {
        s.content_end = q;
        s.lf = q + 1;
        return true;
      }
      s.bare_cr = true;
      return false;
    default:  // another control byte: the block scan takes every byte up to CR
      return false;
  }
}

// IsToken for a name that starts a line of at least 16 bytes: letters, digits and '-' (nearly
// every name) are told apart 16 at a time; anything else is left to the table.
inline bool IsNameToken(const char* name, std::size_t n, const char* line_end) noexcept {
#if defined(__SSE2__)
  if (n - 1 < 16 && line_end - name >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name));
    // Signed compares: bytes above 0x7F are negative and in no range.
    const __m128i folded = _mm_or_si128(block, _mm_set1_epi8(0x20));
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                         _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(block, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(block, _mm_set1_epi8('9' + 1)));
    const __m128i dash = _mm_cmpeq_epi8(block, _mm_set1_epi8('-'));
    const unsigned plain = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), dash)));
    // The bytes past the name count as plain.
    if (((plain | (0xFFFFu << n)) & 0xFFFFu) == 0xFFFFu) return true;
  }
#else
  (void)line_end;
#endif
  return IsToken(std::string_view(name, n));
}

}  // namespace head_reader

[[gnu::always_inline]] inline LineScan ScanLine(char* begin, char* end) noexcept {
  LineScan s;
  s.begin = begin;
  char* q = begin;
#if defined(__SSE2__)
  // Every ':' and every byte up to CR (LF, CR, NUL and the rare TAB, VT, FF) of a block
  // from one mask, taken in order; 32 bytes at a time while they last, as most lines are
  // longer than 16.
  const __m128i cr = _mm_set1_epi8('\r');
  __m128i colon = _mm_set1_epi8(':');
  auto hits = [&](const char* at) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(block, cr), block);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, _mm_cmpeq_epi8(block, colon))));
  };
  for (; end - q >= 32; q += 32) {
    for (unsigned mask = hits(q) | hits(q + 16) << 16; mask; mask &= mask - 1) {
      if (head_reader::OnScanHit(s, q + static_cast<unsigned>(__builtin_ctz(mask)), end)) return s;
    }
    // Only the first colon counts: the colons of a value (dates, URLs) stop stopping the scan.
    if (s.colon) colon = cr;
  }
  if (end - q >= 16) {
    for (unsigned mask = hits(q); mask; mask &= mask - 1) {
      if (head_reader::OnScanHit(s, q + static_cast<unsigned>(__builtin_ctz(mask)), end)) return s;
    }
    q += 16;
  }
#endif
  for (; q < end; ++q) {
    const char c = *q;
    if ((c == '\n' || c == '\r' || c == ':' || c == '\0') && head_reader::OnScanHit(s, q, end)) return s;
  }
  return s;
}


[[gnu::always_inline]] inline bool Http1HeadReader::Accept(const LineScan& line, std::size_t offset) {
  char* const begin = line.begin;
  // Hits are taken in order, so a colon found lies before the line's end.
  char* const content_end = line.content_end;
  char* const colon = line.colon;
  // Most lines are plain field lines, read here, and so is the empty line that ends the head;
  // the first line, folds, lines without a colon and lines with a NUL go to AcceptOther.
  if (lines_ == 0 || !colon || line.nul || head_reader::IsBlank(*begin)) {
    if (content_end == begin && lines_ != 0) {
      // The empty line that ends the head.
      ++lines_;
      if (content_end == line.lf) rebuild_ = true;
      end_ = offset;
      return true;
    }
    // The parts one by one: a copy of the whole scan would load it in wider pieces than it
    // was just stored in, and passing the scan itself keeps every line's scan in memory.
    return AcceptOther(begin, content_end, offset,
                       (content_end == line.lf ? kBareLf : 0u) | (line.nul ? kNul : 0u) | (line.bare_cr ? kBareCr : 0u));
  }
  ++lines_;
  auto at = [begin, offset](const char* p) { return offset + static_cast<std::size_t>(p - begin); };
  // RFC 9112 section 2.2: a bare LF ends a line for the module, so what goes out is rebuilt
  // with CR LF, which every peer reads the same.
  if (content_end == line.lf) rebuild_ = true;
  if (line.bare_cr) bare_cr_ = true;
  // A name of token bytes ends right at its colon; only one that is not can have white
  // space before the colon, which (RFC 9112 section 5.1) is removed from what goes out.
  char* name_end = colon;
  if (!head_reader::IsNameToken(begin, static_cast<std::size_t>(colon - begin), line.lf + 1)) {
    name_end = head_reader::TrimRight(begin, colon);
    if (name_end != colon) rebuild_ = true;
    // Anything else in a name (a blank inside it, VT, FF, a byte above 0x7E, nothing at all)
    // is a name that a downstream could trim or split into one the module never saw.
    if (!head_reader::IsNameToken(begin, static_cast<std::size_t>(name_end - begin), line.lf + 1)) RefuseFieldName();
  }
  const std::string_view name(begin, static_cast<std::size_t>(name_end - begin));
  char* value = colon + 1;
  // Nearly always one space, then the value.
  if (value < content_end && *value == ' ') ++value;
  while (value < content_end && head_reader::IsBlank(*value)) ++value;
  char* const value_end = head_reader::TrimRight(value, content_end);
  previous_ = Previous::kField;
  if (field_count_ == field_room_) GrowFields();
  fields_[field_count_++] = Field{offset, name.size(), at(value), static_cast<std::size_t>(value_end - value), false};
  // The fields that frame or route the request are found here, so the head is not walked again.
  if (name.size() == 14) {
    if (EqualsIgnoreCase(name, "Content-Length") && content_lengths_++ == 0) content_length_field_ = field_count_ - 1;
  } else if (name.size() == 4 && EqualsIgnoreCase(name, "Host")) {
    ++hosts_;
  }
  return false;
}

}  // namespace traffic_processing::protocollers::http::http_parser::detail
