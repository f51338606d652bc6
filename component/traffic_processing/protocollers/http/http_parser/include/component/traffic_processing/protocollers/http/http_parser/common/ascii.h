#pragma once
// Byte tests and comparisons shared by the HTTP parser. Names, tokens and codings compare
// ASCII-case-insensitively: 'A'-'Z' fold to 'a'-'z' and nothing else folds.
#include <cstddef>
#include <string_view>

namespace traffic_processing::protocollers::http::http_parser {

constexpr char FoldAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal length and equal bytes after folding.
constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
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

}  // namespace traffic_processing::protocollers::http::http_parser
