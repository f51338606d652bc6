#pragma once
// Byte tests and comparisons shared by the HTTP parser. Names, tokens and codings compare
// ASCII-case-insensitively: 'A'-'Z' fold to 'a'-'z' and nothing else folds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace traffic_processing::protocollers::http::http_parser {

constexpr char FoldAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

namespace detail {
// FoldAscii on each byte of a word: 0x20 added to the bytes 'A'-'Z' and to no other byte.
// The sums stay within each byte, so no byte's result depends on its neighbours.
inline std::uint64_t FoldAsciiWord(std::uint64_t x) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  const std::uint64_t low = x & ~kHigh;
  const std::uint64_t at_least_a = low + kOnes * (0x80 - 'A');
  const std::uint64_t past_z = low + kOnes * (0x80 - 'Z' - 1);
  return x | ((at_least_a & ~past_z & ~x & kHigh) >> 2);
}
inline std::uint64_t LoadWord(const char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
inline std::uint64_t LoadHalfWord(const char* p) noexcept {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The n bytes at a and at b are equal after folding. Names are compared all the time, so
// eight bytes are folded at once; the last word overlaps the one before rather than going
// byte by byte.
constexpr bool EqualFoldedBytes(const char* a, const char* b, std::size_t n) noexcept {
  if (std::is_constant_evaluated() || n < 4) {
    for (std::size_t i = 0; i < n; ++i) {
      if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
  }
  if (n < 8) {
    const std::uint64_t x = LoadHalfWord(a) | LoadHalfWord(a + n - 4) << 32;
    const std::uint64_t y = LoadHalfWord(b) | LoadHalfWord(b + n - 4) << 32;
    return FoldAsciiWord(x) == FoldAsciiWord(y);
  }
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    if (FoldAsciiWord(LoadWord(a + i)) != FoldAsciiWord(LoadWord(b + i))) return false;
  }
  return FoldAsciiWord(LoadWord(a + n - 8)) == FoldAsciiWord(LoadWord(b + n - 8));
}
}  // namespace detail

// Equal length and equal bytes after folding.
constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && detail::EqualFoldedBytes(a.data(), b.data(), a.size());
}

// Whether `needle` occurs anywhere in `text`, bytes compared after folding.
constexpr bool ContainsIgnoreCase(std::string_view text, std::string_view needle) noexcept {
  if (needle.size() > text.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (EqualsIgnoreCase(text.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

// The white space that field values and list entries are trimmed of: TAB, LF, CR and space.
constexpr bool IsTrimSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

namespace detail {
struct TokenChars {
  bool is[256] = {};
  constexpr TokenChars() {
    for (int c = '0'; c <= '9'; ++c) is[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) is[c] = is[c - 'a' + 'A'] = true;
    for (char c : std::string_view("!#$%&'*+-.^_`|~")) is[static_cast<unsigned char>(c)] = true;
  }
};
inline constexpr TokenChars kTokenChars;
}  // namespace detail

// tchar of RFC 9110 section 5.6.2: the characters of a token, and so of a field name.
constexpr bool IsTokenChar(char c) noexcept { return detail::kTokenChars.is[static_cast<unsigned char>(c)]; }

// A field name (RFC 9110 section 5.1): one or more token characters. Names are short and
// nearly always tokens, so every byte is looked at without a branch; four bytes at a time
// into separate results, so that no byte waits on the one before.
constexpr bool IsToken(std::string_view text) noexcept {
  const std::size_t n = text.size();
  bool a = n != 0, b = true, c = true, d = true;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    a &= IsTokenChar(text[i]);
    b &= IsTokenChar(text[i + 1]);
    c &= IsTokenChar(text[i + 2]);
    d &= IsTokenChar(text[i + 3]);
  }
  for (; i < n; ++i) a &= IsTokenChar(text[i]);
  return a & b & c & d;
}

}  // namespace traffic_processing::protocollers::http::http_parser
