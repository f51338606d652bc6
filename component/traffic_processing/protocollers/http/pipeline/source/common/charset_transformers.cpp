#include "component/traffic_processing/protocollers/http/pipeline/common/charset_transformers.h"

#include <array>
#include <cstring>
#include <utility>

#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/uvo/text/utf.h"

namespace traffic_processing::protocollers::http::pipeline {

namespace {

using Bytes = uvo::types::vector_t<std::uint8_t>;

constexpr char16_t LowerAscii(char16_t c) noexcept { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; }

Bytes Copy(const std::uint8_t* begin, const std::uint8_t* end) {
  Bytes out;
  out.append_copy(begin, end);  // capacity: the run's length, at least 4
  return out;
}

// Names some pages declare that converters know under another name.
struct CharsetAlias {
  std::string_view name;
  std::string_view alias;
};
constexpr CharsetAlias kCharsetAliases[] = {
    {"_iso-2022-jp$ESC", "csISO2022JP"},
    {"eucJP-win", "euc-jp"},
};

// The body read as bytes.
struct ByteUnits {
  const std::uint8_t* data;
  std::size_t count;

  char16_t at(std::size_t i) const noexcept { return data[i]; }
  // The first unit c at or after `from`, or `count`.
  std::size_t find(std::size_t from, std::uint8_t c) const noexcept {
    if (from >= count) return count;
    const void* p = std::memchr(data + from, c, count - from);
    return p ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(p) - data) : count;
  }
};

// The body read as UTF-16LE code units; the bytes may lie at any address.
struct Utf16Units {
  const std::uint8_t* data;
  std::size_t count;

  char16_t at(std::size_t i) const noexcept {
    return static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  // The first unit c (an ASCII character) at or after `from`, or `count`: its low byte at an
  // even offset, its high byte zero.
  std::size_t find(std::size_t from, std::uint8_t c) const noexcept {
    const std::size_t bytes = 2 * count;
    std::size_t at_byte = 2 * from;
    while (at_byte < bytes) {
      const void* p = std::memchr(data + at_byte, c, bytes - at_byte);
      if (!p) break;
      const auto offset = static_cast<std::size_t>(static_cast<const std::uint8_t*>(p) - data);
      if (offset % 2 == 0 && data[offset + 1] == 0) return offset / 2;
      at_byte = offset + 1;
    }
    return count;
  }
};

template <class Units>
bool MatchesLower(const Units& u, std::size_t at, std::string_view word) noexcept {
  if (u.count - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (LowerAscii(u.at(at + i)) != static_cast<char16_t>(word[i])) return false;
  }
  return true;
}

// Separators before a charset name; the single quote is also skipped, as the HTML prescan
// reads charset='name'.
constexpr bool SkippedBeforeName(char16_t c) noexcept {
  return c == u' ' || c == u'=' || c == u'\\' || c == u'"' || c == u'\'';
}
constexpr bool EndsName(char16_t c) noexcept { return c == u' ' || c == u'"' || c == u';' || c == u'\''; }

struct NameRange {
  std::size_t begin;
  std::size_t end;
};

// The charset attribute of the first "<meta" tag that has one. A tag without ">" or a
// "charset" followed by nothing but separators ends the search.
template <class Units>
std::optional<NameRange> SearchMeta(const Units& u) noexcept {
  constexpr std::string_view kOpen = "<meta";
  constexpr std::string_view kCharset = "charset";
  constexpr std::size_t kShortestTag = 7;
  std::size_t p = 0;
  for (;;) {
    p = u.find(p, '<');
    if (p == u.count) return std::nullopt;
    if (!MatchesLower(u, p, kOpen)) {
      ++p;
      continue;
    }
    const std::size_t tag_begin = p + kOpen.size();
    const std::size_t tag_end = u.find(tag_begin, '>');
    if (tag_end == u.count) return std::nullopt;
    p = tag_end + 1;
    if (tag_end - tag_begin < kShortestTag) continue;
    std::size_t c = tag_begin;
    while (c + kCharset.size() <= tag_end && !MatchesLower(u, c, kCharset)) ++c;
    if (c + kCharset.size() > tag_end) continue;
    std::size_t name = c + kCharset.size();
    while (name < tag_end && SkippedBeforeName(u.at(name))) ++name;
    if (name == tag_end) return std::nullopt;
    std::size_t name_end = name;
    while (name_end < tag_end && !EndsName(u.at(name_end))) ++name_end;
    return NameRange{name, name_end};
  }
}

}  // namespace

bool IsUtf8Name(std::string_view name) noexcept {
  return http_parser::EqualsIgnoreCase(name, "utf-8") || http_parser::EqualsIgnoreCase(name, "utf8");
}

std::string_view UnquoteCharset(std::string_view charset) noexcept {
  if (charset.empty() || charset.front() != '"') return charset;
  charset.remove_prefix(1);
  return charset.substr(0, charset.find('"'));
}

uvo::types::string_t NormalizeCharsetName(std::string_view name, ICharsetConverterFactory& factory) {
  for (const CharsetAlias& a : kCharsetAliases) {
    if (name == a.name) {
      name = a.alias;
      break;
    }
  }
  uvo::types::string_t result(name);
  if (!factory.IsKnownCharset(result.c_str())) result.clear();
  return result;
}

uvo::ref_ptr<ICharsetConverter> CreateConverter(ICharsetConverterFactory& factory, std::string_view name) {
  const uvo::types::string_t terminated(name);
  return uvo::ref_ptr<ICharsetConverter>::adopt(factory.CreateConverter(terminated.c_str()));
}

std::optional<uvo::types::string_t> FindMetaCharset(const std::uint8_t* begin, const std::uint8_t* end) {
  const auto size = static_cast<std::size_t>(end - begin);
  if (size > 4) {
    const ByteUnits bytes{begin, size};
    if (auto name = SearchMeta(bytes)) {
      return uvo::types::string_t(reinterpret_cast<const char*>(begin) + name->begin, name->end - name->begin);
    }
  }
  if (size > 9) {
    const Utf16Units units{begin, size / 2};
    if (auto name = SearchMeta(units)) {
      uvo::types::u16string_t text;
      for (std::size_t i = name->begin; i < name->end; ++i) text.push_back(units.at(i));
      return uvo::text::utf16_to_utf8(text);
    }
  }
  return std::nullopt;
}

Utf8Transformer::Utf8Transformer(uvo::ITracer* tracer, ICharsetConverterFactory* factory,
                                 uvo::ref_ptr<ICharsetConverter> converter) noexcept
    : WeakTracerProvider(tracer), factory_(factory), converter_(std::move(converter)) {}

Bytes Utf8Transformer::Transform(const std::uint8_t* begin, const std::uint8_t* end) {
  if (begin == end) return {};
  switch (state_) {
    case State::kFirst: return FirstRun(begin, end);
    case State::kSearching: return LaterSearch(begin, end);
    case State::kDecided: break;
  }
  return Convert(begin, end);
}

Bytes Utf8Transformer::FirstRun(const std::uint8_t* begin, const std::uint8_t* end) {
  state_ = State::kDecided;
  // A byte-order mark names the charset whatever the head says.
  if (const char* signature = factory_->DetectSignature(begin, end)) {
    const std::string_view name = signature;
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Got charset from signature: ", name);
    converter_ = name.empty() || IsUtf8Name(name) ? nullptr : CreateConverter(*factory_, name);
    Bytes out = Convert(begin, end);
    if (const char* mark = factory_->DetectSignature(out.data(), out.data() + out.size())) {
      const std::size_t n = std::strlen(mark);
      if (out.size() >= n && std::memcmp(out.data(), mark, n) == 0) out.erase(out.begin(), out.begin() + n);
    }
    return out;
  }
  if (converter_) return converter_->Convert(begin, end);
  if (auto name = FindMetaCharset(begin, end)) {
    UseMetaCharset(std::move(*name));
    return Convert(begin, end);
  }
  // A short start may hold only part of a declaration: look again with the next runs.
  if (static_cast<std::size_t>(end - begin) < kMetaSearchLimit) {
    state_ = State::kSearching;
    seen_.append_copy(begin, end);
  }
  return Copy(begin, end);
}

// The runs before the decision pass unconverted; the run that completes a declaration and
// all later ones are converted.
Bytes Utf8Transformer::LaterSearch(const std::uint8_t* begin, const std::uint8_t* end) {
  seen_.append_copy(begin, end);
  auto name = FindMetaCharset(seen_.data(), seen_.data() + seen_.size());
  if (name || seen_.size() >= kMetaSearchLimit) {
    state_ = State::kDecided;
    Bytes().swap(seen_);
  }
  if (!name) return Copy(begin, end);
  UseMetaCharset(std::move(*name));
  return Convert(begin, end);
}

void Utf8Transformer::UseMetaCharset(uvo::types::string_t name) {
  uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Got charset from meta: ", name);
  if (!factory_->IsKnownCharset(name.c_str())) {
    name = NormalizeCharsetName(name, *factory_);
    uvo::trace::write(GetTracer(), uvo::kTraceInfo, "Updated unsupported meta charset to: ", name);
  }
  converter_ = name.empty() || IsUtf8Name(name) ? nullptr : CreateConverter(*factory_, name);
}

Bytes Utf8Transformer::Convert(const std::uint8_t* begin, const std::uint8_t* end) {
  return converter_ ? converter_->Convert(begin, end) : Copy(begin, end);
}

namespace {

// Hexadecimal digit values; 0xFF for anything else.
constexpr std::array<std::uint8_t, 256> kHexValue = [] {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = 0xFF;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<std::uint8_t>(c - 'A' + 10);
  return t;
}();

}  // namespace

Bytes UrlEncodingTransformer::Transform(const std::uint8_t* begin, const std::uint8_t* end) {
  Bytes out;
  const auto size = static_cast<std::size_t>(end - begin);
  if (size == 0) return out;
  // Decoding never lengthens the text: one block of the run's length is enough.
  out.resize(size);
  std::uint8_t* o = out.data();
  for (const std::uint8_t* p = begin; p < end;) {
    const std::uint8_t c = *p;
    if (c == '+') {
      *o++ = ' ';
      ++p;
    } else if (c == '%' && end - p >= 3 && kHexValue[p[1]] != 0xFF && kHexValue[p[2]] != 0xFF) {
      *o++ = static_cast<std::uint8_t>(kHexValue[p[1]] << 4 | kHexValue[p[2]]);
      p += 3;
    } else {
      *o++ = c;
      ++p;
    }
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

}  // namespace traffic_processing::protocollers::http::pipeline
