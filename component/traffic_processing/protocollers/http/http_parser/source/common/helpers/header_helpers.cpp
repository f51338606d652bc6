/*
 * Reads and writes header field values: numbers, comma-separated lists, Content-Length,
 * Transfer-Encoding and Content-Type, and tells from method, status and fields whether a message
 * has a body. List fields are gathered from the header, cut by SplitList and compared token by
 * token. Content-Length takes a stricter path through ContentLengthReader, since it decides where
 * a message ends. FieldValues and ContentType hold views, so the text they were cut from must
 * outlive them, while the functions that return strings copy.
 */
#include "component/traffic_processing/protocollers/http/http_parser/common/header_helpers.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/malformed_message_error.h"
#include "component/uvo/text/format.h"

namespace traffic_processing::protocollers::http::http_parser {
namespace {

constexpr const char kFile[] =
    "component/traffic_processing/protocollers/http/http_parser/source/common/helpers/header_helpers";
constexpr std::int32_t kLineCastError = 34;
constexpr std::int32_t kLineBadContentLength = 60;
constexpr std::int32_t kLineConflictingContentLength = 64;
constexpr uvo::result_t kCastErrorResult = 0x8000004B;

constexpr std::string_view kContentLength = "Content-Length";
constexpr std::string_view kReferer = "Referer";
constexpr std::string_view kOrigin = "Origin";
constexpr std::string_view kTransferEncoding = "Transfer-Encoding";
constexpr std::string_view kContentType = "Content-Type";
constexpr std::string_view kChunked = "chunked";
constexpr std::string_view kCharset = "charset=";

uvo::types::u16string_t CastErrorText(std::string_view name, std::string_view value) {
  uvo::types::u16string_t text;
  auto put = [&text](std::string_view s) {
    // Going through unsigned char keeps a byte above 0x7F from being sign-extended: 0xE9 becomes
    // 0x00E9, not 0xFFE9.
    for (char c : s) text.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  };
  put("String to number cast error: ");
  put(", FieldName: ");
  put(name);
  put(", FieldValue: ");
  put(value);
  return text;
}

constexpr bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool IsOws(char c) noexcept { return c == ' ' || c == '\t'; }

// 1*DIGIT without overflow; false for anything else.
bool ReadDigits(std::string_view text, std::uint64_t& number) noexcept {
  if (text.empty()) return false;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (!IsDigit(c)) return false;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, as the product would wrap silently. Once value is
    // 1844674407370955161, a next digit of 5 still gives the largest 64-bit number and a 6 is
    // refused.
    if (value > (kMax - d) / 10) return false;
    value = value * 10 + d;
  }
  // Written only on success, so a failed read leaves the caller's number alone.
  number = value;
  return true;
}

}  // namespace

HeaderFieldCastError::HeaderFieldCastError(std::string_view name, std::string_view value)
    : ExceptionBase(kFile, kLineCastError, kCastErrorResult, CastErrorText(name, value)) {}

std::uint64_t ParseFieldNumber(std::string_view value, std::string_view name) {
  std::string_view digits = value;
  Trim(digits);
  std::uint64_t number = 0;
  // The error carries the value as it was passed in, before trimming.
  if (!ReadDigits(digits, number)) throw HeaderFieldCastError(name, value);
  return number;
}

// False means absent or empty, and number is then untouched. A value that is there but is not a
// number throws instead.
bool GetFieldNumber(const IHeader& header, std::string_view name, std::uint64_t& number) {
  if (!header.HasField(name)) return false;
  const std::string_view value = header.GetField(name);
  if (value.empty()) return false;
  number = ParseFieldNumber(value, name);
  return true;
}

void ContentLengthReader::RefuseConflict() {
  throw MalformedMessageError(kFile, kLineConflictingContentLength, "Conflicting Content-Length values");
}

// Unlike in SplitList, an empty element is an error here: "5," throws at its second element, after
// 5 was already taken.
void ContentLengthReader::AddList(std::string_view value) {
  // A list element is trimmed of optional white space only; "1 2" or "+1" stay invalid.
  const char* p = value.data();
  const char* const end = p + value.size();
  for (;;) {
    const char* comma = std::find(p, end, ',');
    std::string_view element(p, static_cast<std::size_t>(comma - p));
    while (!element.empty() && IsOws(element.front())) element.remove_prefix(1);
    while (!element.empty() && IsOws(element.back())) element.remove_suffix(1);
    std::uint64_t number = 0;
    if (!ReadDigits(element, number)) {
      throw MalformedMessageError(kFile, kLineBadContentLength, "Invalid Content-Length");
    }
    Take(number);
    if (comma == end) break;
    p = comma + 1;
  }
}

// Without a value, length keeps what the caller put there, so the result must be checked first.
bool ReadContentLength(const FieldValues& values, std::uint64_t& length) {
  ContentLengthReader reader;
  for (std::string_view value : values) reader.Add(value);
  if (reader.present()) length = reader.length();
  return reader.present();
}

bool GetContentLength(const IHeader& header, std::uint64_t& length) {
  FieldValues values;
  header.GetFieldValues(kContentLength, values);
  return ReadContentLength(values, length);
}

// Parses the value to answer, so an invalid one throws here too rather than count as absent.
bool HasContentLength(const IHeader& header) {
  std::uint64_t length = 0;
  return GetContentLength(header, length);
}

// Chunked must come last, as only then does it mark the end of the body: "gzip, chunked" gives
// kChunked, "chunked, gzip" gives kOther. A field that is present but has no tokens is kOther, not
// kNone.
TransferCoding GetTransferCoding(const IHeader& header) {
  if (!header.HasField(kTransferEncoding)) return TransferCoding::kNone;
  FieldValues codings = GetFieldTokens(header, kTransferEncoding);
  if (codings.empty() || !EqualsIgnoreCase(codings.back(), kChunked)) return TransferCoding::kOther;
  // Chunked is applied once (RFC 9112 section 6.1); a second one would be read differently.
  const auto chunked = std::count_if(codings.begin(), codings.end(),
                                     [](std::string_view c) { return EqualsIgnoreCase(c, kChunked); });
  return chunked == 1 ? TransferCoding::kChunked : TransferCoding::kOther;
}

// Runs a single value through the same reader as whole headers, so that both keep to the same
// rules.
std::uint64_t ParseContentLength(std::string_view value) {
  FieldValues values;
  values.push_back(value);
  std::uint64_t length = 0;
  ReadContentLength(values, length);
  return length;
}

void SetFieldNumber(IHeader& header, std::string_view name, std::uint64_t number) {
  // The largest 64-bit number has 20 digits. They are filled in from the back, and no terminator
  // is needed as the view carries the size.
  char digits[20];
  char* p = digits + sizeof digits;
  // The body runs at least once, so that 0 is written as "0" and not as an empty value.
  do {
    *--p = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number);
  header.SetField(name, std::string_view(p, static_cast<std::size_t>(digits + sizeof digits - p)));
}

// Finds the first separator outside double quotes, or end. In a="x,y",b the comma at index 4 lies
// behind the quote at 2, so the search resumes after the closing quote at 6 and returns the comma
// at 7.
const char* FindListSeparator(const char* begin, const char* end, char separator) noexcept {
  const char* s = std::find(begin, end, separator);
  const char* q = std::find(begin, end, '"');
  while (q < s) {
    const char* closing = std::find(q + 1, end, '"');
    // With no closing quote the rest of the list is one element.
    if (closing == end) return end;
    s = std::find(closing + 1, end, separator);
    q = std::find(closing + 1, end, '"');
  }
  return s;
}

// Empty elements are dropped, so "a,, b" gives "a" and "b", and an empty list gives no tokens.
FieldValues SplitList(std::string_view list) {
  FieldValues tokens;
  const char* p = list.data();
  const char* const end = p + list.size();
  for (;;) {
    const char* comma = FindListSeparator(p, end, ',');
    std::string_view token(p, static_cast<std::size_t>(comma - p));
    Trim(token);
    if (!token.empty()) tokens.push_back(token);
    if (comma == end) break;
    p = comma + 1;
  }
  return tokens;
}

FieldValues SplitFieldValues(const FieldValues& values) {
  FieldValues tokens;
  for (std::string_view value : values) {
    FieldValues part = SplitList(value);
    tokens.append_copy(part.begin(), part.end());
  }
  return tokens;
}

// Copies each token, so the result does not depend on the life of values.
FieldStrings SplitFieldValueStrings(const FieldStrings& values) {
  FieldStrings tokens;
  for (const uvo::types::string_t& value : values) {
    for (std::string_view token : SplitList(value.view())) tokens.emplace_back(token);
  }
  return tokens;
}

FieldValues GetFieldTokens(const IHeader& header, std::string_view name) {
  FieldValues values;
  header.GetFieldValues(name, values);
  return SplitFieldValues(values);
}

// Ignores case, unlike KeepListedTokens, which compares exactly.
bool HasFieldToken(const IHeader& header, std::string_view name, std::string_view token) {
  const FieldValues tokens = GetFieldTokens(header, name);
  return std::any_of(tokens.begin(), tokens.end(), [&](std::string_view t) { return EqualsIgnoreCase(t, token); });
}

// Appends to what out already holds, with a separator only once out has text: "a" and "b" give "a,
// b", and an empty first item leaves no leading comma.
void JoinFieldValues(const FieldValues& items, uvo::types::string_t& out) {
  for (std::string_view item : items) {
    if (!out.empty()) out.append(", ", 2);
    out.append(item);
  }
}

void JoinFieldStrings(const FieldStrings& items, uvo::types::string_t& out) {
  for (const uvo::types::string_t& item : items) {
    if (!out.empty()) out.append(", ", 2);
    out.append(item);
  }
}

// False means that every token is allowed and out was not touched, so the field can stay as it is.
// True with an empty out means that no token was allowed. With "gzip, br, zstd" and only gzip and
// zstd allowed, out becomes "gzip, zstd".
bool KeepListedTokens(const FieldValues& tokens, const FieldStrings& allowed, uvo::types::string_t& out) {
  auto listed = [&](std::string_view token) {
    return std::any_of(allowed.begin(), allowed.end(), [&](const uvo::types::string_t& a) { return a.view() == token; });
  };
  if (std::all_of(tokens.begin(), tokens.end(), listed)) return false;
  for (std::string_view token : tokens) {
    if (!listed(token)) continue;
    if (!out.empty()) out.append(", ", 2);
    out.append(token);
  }
  return true;
}

// Presence decides, not content: a Referer that is there but empty still wins over Origin.
uvo::types::string_t GetRefererOrOrigin(const IHeader& header) {
  for (std::string_view name : {kReferer, kOrigin}) {
    if (header.HasField(name)) return uvo::types::string_t(header.GetField(name));
  }
  return {};
}

uvo::types::string_t GetRefererOrOriginOrEmpty(const IHeader* header) {
  return header ? GetRefererOrOrigin(*header) : uvo::types::string_t();
}

// "text/html; charset=utf-8" gives "text/html" and "utf-8". The first part that is not blank is
// the media type, and the first charset found after it ends the search.
ContentType ParseContentType(std::string_view text) {
  ContentType result;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* semicolon = std::find(p, end, ';');
    std::string_view part(p, static_cast<std::size_t>(semicolon - p));
    // Moved on before the part is looked at, so each continue below makes progress.
    p = semicolon;
    while (p < end && *p == ';') ++p;  // a run of ';' is one separator
    if (result.media_type.empty()) {
      Trim(part);
      result.media_type = part;
      continue;
    }
    if (part.size() < kCharset.size()) continue;
    const std::size_t at = part.find(kCharset);
    if (at == std::string_view::npos) continue;
    std::string_view charset = part.substr(at + kCharset.size());
    Trim(charset);
    result.charset = charset;
    break;
  }
  return result;
}

ContentType GetContentTypeCharset(const IHeader& header) { return ParseContentType(header.GetField(kContentType)); }

// A Content-Length of 0 still counts as announced and gives false. Transfer-Encoding is tested
// first, and when it is present Content-Length is not parsed and cannot throw.
bool RequestHasNoBody(const IRequestHeader& header) {
  // RFC 9112 section 6.3: only Content-Length and Transfer-Encoding announce a request body.
  const bool announced = header.HasField(kTransferEncoding) || HasContentLength(header);
  if (!announced) return true;
  return EqualsIgnoreCase(header.GetMethod(), "CONNECT") || EqualsIgnoreCase(header.GetVersion(), "HTTP/0.9");
}

// The request method is needed because a response to HEAD can carry the Content-Length of a body
// that is not sent.
bool ResponseHasNoBody(std::string_view request_method, std::uint16_t status) {
  if (EqualsIgnoreCase(request_method, "HEAD")) return true;
  if (status == 204 || status == 304 || (status >= 100 && status <= 199)) return true;
  return EqualsIgnoreCase(request_method, "CONNECT") && status == 200;
}

void TrimLeft(std::string_view& range) noexcept {
  while (!range.empty() && IsTrimSpace(range.front())) range.remove_prefix(1);
}

void TrimRight(std::string_view& range) noexcept {
  while (!range.empty() && IsTrimSpace(range.back())) range.remove_suffix(1);
}

void Trim(std::string_view& range) noexcept {
  TrimLeft(range);
  TrimRight(range);
}

// For input of only white space the result has size 0 and points to the end of the input, not to
// its start.
std::pair<const char*, std::size_t> TrimRange(const char* data, std::size_t size) noexcept {
  std::string_view range(data, size);
  Trim(range);
  return {range.data(), range.size()};
}

}  // namespace traffic_processing::protocollers::http::http_parser
