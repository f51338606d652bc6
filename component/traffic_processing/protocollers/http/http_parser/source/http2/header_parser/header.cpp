// The parsed-head view of an HTTP/2 header block, and the check of received blocks.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "component/traffic_processing/helpers/kept_blocks.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"
#include "received_octets.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::http_parser {
namespace {

constexpr const char kFile[] =
    "component/traffic_processing/protocollers/http/http_parser/source/http2/header_parser/header";
constexpr std::int32_t kLineNotRequestLine = 345;
constexpr std::int32_t kLineNotStatusLine = 366;
constexpr std::int32_t kLineMalformedField = 380;
constexpr std::int32_t kLineConnectionField = 396;
constexpr std::int32_t kLinePseudoField = 402;
constexpr std::int32_t kLineNoStartLine = 417;

// The pseudo-header fields of requests (RFC 9113 section 8.3.1, RFC 8441 section 4) and of
// responses (section 8.3.2); none other exists.
constexpr std::string_view kRequestPseudoFields[] = {":method", ":scheme", ":authority", ":path", ":protocol"};
enum RequestPseudoField : std::size_t { kMethod, kScheme, kAuthority, kPath, kProtocol };
constexpr std::size_t kRequestKinds = std::size(kRequestPseudoFields);
// Beyond the request's: ":status", then every other pseudo-header name.
constexpr std::size_t kStatusKind = kRequestKinds;
constexpr std::size_t kUnknownPseudo = kRequestKinds + 1;
constexpr std::string_view kStatus = ":status";

using detail::IsValidName;
using detail::IsValidValue;

bool IsPseudo(std::string_view name) noexcept { return !name.empty() && name.front() == ':'; }

// Fields whose edit can change the start line: the pseudo-header fields, and Host, whose
// edit removes ":authority".
bool ShapesStartLine(std::string_view name) noexcept { return IsPseudo(name) || EqualsIgnoreCase(name, "host"); }

// The fields of a list by index. A decoded list's field objects are read directly: they also
// tell which fields are whole static table entries, whose names and values are well formed.
class FieldReader {
 public:
  explicit FieldReader(const hpack::IHeader& fields) noexcept
      : fields_(fields), list_(fields.AsHeader()), count_(fields.GetFieldCount()) {}

  std::size_t count() const noexcept { return count_; }
  // Answers whether the field's octets are known to be well formed: a whole static table
  // entry, or a dynamic one that was when it came in.
  bool Read(std::size_t index, std::string_view& name, std::string_view& value) const {
    if (!list_) {
      fields_.GetFieldByIndex(index, name, value);
      return false;
    }
    const hpack::IField* field = list_->fields()[index];
    name = field->name();
    value = field->value();
    return field->static_entry() != 0 || field->well_formed();
  }

 private:
  const hpack::IHeader& fields_;
  const hpack::Header* list_;
  std::size_t count_;
};

// One field of a list walked in order; answers whether it is a pseudo-header field.
inline bool CheckFieldWellFormed(std::string_view name, std::string_view value, bool well_formed,
                                 bool& regular_seen, std::uint32_t stream_id) {
  const bool pseudo = IsPseudo(name);
  if ((!well_formed && (!IsValidName(name) || !IsValidValue(value))) || (pseudo && regular_seen)) {
    throw StreamError(kFile, kLineMalformedField, stream_id, kProtocolError);
  }
  regular_seen = regular_seen || !pseudo;
  return pseudo;
}

void CheckFieldsWellFormed(const FieldReader& fields, std::uint32_t stream_id) {
  bool regular_seen = false;
  for (std::size_t i = 0; i < fields.count(); ++i) {
    std::string_view name;
    std::string_view value;
    const bool well_formed = fields.Read(i, name, value);
    CheckFieldWellFormed(name, value, well_formed, regular_seen, stream_id);
  }
}

// The request pseudo-header field a well-formed name is, kUnknownPseudo for none.
std::size_t RequestPseudoField(std::string_view name) noexcept {
  constexpr std::size_t kNone = kUnknownPseudo;
  auto is = [name](std::size_t field) { return name == kRequestPseudoFields[field]; };
  switch (name.size()) {
    case 5:
      return is(kPath) ? kPath : kNone;
    case 7:
      return is(kMethod) ? kMethod : is(kScheme) ? kScheme : kNone;
    case 9:
      return is(kProtocol) ? kProtocol : kNone;
    case 10:
      return is(kAuthority) ? kAuthority : kNone;
    default:
      return kNone;
  }
}

}  // namespace

std::shared_ptr<IHttp2Header> Http2Header::Create(std::uint32_t kind, std::shared_ptr<hpack::IHeader> fields) {
  // Kept by the thread as the decoded lists are: one head per list.
  constexpr std::size_t kKept = 256;
  auto header = std::allocate_shared<Http2Header>(helpers::KeptAllocator<Http2Header, kKept>(), Key{}, kind,
                                                  std::move(fields));
  header->BuildStartLine();
  return header;
}

namespace {

// Whether the octets hold a space: words where they fit, as the start lines' parts are short.
[[gnu::always_inline]] inline bool HoldsSpace(const char* p, std::size_t n) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kSpaces = kOnes * ' ';
  auto word = [p](auto bits, std::size_t at) -> std::uint64_t {
    std::memcpy(&bits, p + at, sizeof bits);
    return bits;
  };
  // A zero octet of x ^ spaces is a space (the exact has-zero-octet test).
  auto any = [](std::uint64_t x, std::uint64_t ones) { return ((x - ones) & ~x & (ones << 7)) != 0; };
  if (n > 16) return std::memchr(p, ' ', n) != nullptr;
  if (n >= 8) return any(word(std::uint64_t{}, 0) ^ kSpaces, kOnes) || any(word(std::uint64_t{}, n - 8) ^ kSpaces, kOnes);
  if (n >= 4) {
    constexpr std::uint64_t kOnes4 = 0x01010101u;
    return any(word(std::uint32_t{}, 0) ^ (kOnes4 * ' '), kOnes4) ||
           any(word(std::uint32_t{}, n - 4) ^ (kOnes4 * ' '), kOnes4);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == ' ') return true;
  }
  return false;
}

}  // namespace

void Http2Header::BuildStartLine() {
  const Http2StartLineParts parts = GetHttp2StartLineParts(kind_, *fields_);
  const std::size_t size = parts.joined_size();
  if (size <= kShortLine) {
    parts.Join(short_line_);
    short_size_ = static_cast<std::uint32_t>(size);
    long_line_.clear();
  } else {
    uvo::types::string_t line;
    parts.Join(line.resize_extra_at(0, size));
    long_line_ = std::move(line);
    short_size_ = kShortLine + 1;
  }
  // Noted once the line is in place. Parts too long to count in 32 bits are split instead.
  const bool counted = size <= UINT32_MAX;
  first_size_ = counted ? static_cast<std::uint32_t>(parts.parts[0].size()) : 0;
  second_size_ = counted ? static_cast<std::uint32_t>(parts.parts[1].size()) : 0;
}

bool Http2Header::GetRequestLineParts(std::string_view& method, std::string_view& target,
                                      std::string_view& version) const noexcept {
  if (kind_ == kResponse || first_size_ == 0) return false;
  const std::string_view line = StartLine();
  const char* m = line.data();
  const char* t = m + first_size_ + 1;
  if (HoldsSpace(m, first_size_) || HoldsSpace(t, second_size_)) return false;
  method = {m, first_size_};
  target = {t, second_size_};
  const char* v = t + second_size_ + 1;
  version = {v, static_cast<std::size_t>(line.data() + line.size() - v)};
  return true;
}

bool Http2Header::GetStatusLineParts(std::string_view& version, std::uint16_t& code,
                                     std::string_view& reason) const noexcept {
  if (kind_ != kResponse || first_size_ == 0) return false;
  const std::string_view line = StartLine();
  const char* status = line.data() + first_size_ + 1;
  // Up to 9 digits read as strtoul reads them; a zero or anything else is split as it stands.
  if (second_size_ > 9) return false;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < second_size_; ++i) {
    const unsigned digit = static_cast<unsigned char>(status[i]) - unsigned{'0'};
    if (digit > 9) return false;
    value = value * 10 + digit;
  }
  if (value == 0) return false;
  version = {line.data(), first_size_};
  code = static_cast<std::uint16_t>(value & 0xFFFF);
  reason = {line.data() + line.size(), 0};
  return true;
}

void Http2Header::SetStartLineText(std::string_view text) {
  first_size_ = 0;
  if (text.size() <= kShortLine) {
    if (!text.empty()) std::memcpy(short_line_, text.data(), text.size());
    short_size_ = static_cast<std::uint32_t>(text.size());
    long_line_.clear();
    return;
  }
  long_line_ = uvo::types::string_t(text);
  short_size_ = kShortLine + 1;
}

void Http2Header::AfterEdit(std::string_view name) {
  if (!ShapesStartLine(name)) return;
  // An edit made in steps (":protocol" before ":path") may pass through lists that make no
  // start line; the line then stays until the fields make one again.
  try {
    BuildStartLine();
  } catch (const uvo::CheckFailedException&) {
  }
}

void Http2Header::GetFieldValues(std::string_view name, FieldValues& values) const {
  values.clear();
  fields_->GetFieldValues(name, values);
}

void Http2Header::SetStartLine(std::string_view text) {
  // The text may point into the start line itself.
  uvo::types::string_t line(text);
  const char* begin = line.data();
  const char* end = begin + line.size();
  if (kind_ == kResponse) {
    std::string_view version;
    std::string_view reason;
    std::uint16_t code = 0;
    if (!SplitStatusLine(begin, end, version, code, reason)) throw uvo::CheckFailedException(kFile, kLineNotStatusLine);
    char digits[8];
    const int n = std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(code));
    fields_->SetField(":status", std::string_view(digits, static_cast<std::size_t>(n)));
  } else {
    std::string_view method;
    std::string_view target;
    std::string_view version;
    if (!SplitRequestLine(begin, end, method, target, version)) {
      throw uvo::CheckFailedException(kFile, kLineNotRequestLine);
    }
    if (method == "CONNECT" && !fields_->HasField(":protocol")) {
      fields_->RemoveField("Host");
      fields_->RemoveField(":path");
      fields_->SetField(":method", method);
      fields_->SetField(":authority", target);
    } else {
      fields_->SetField(":method", method);
      fields_->SetField(":path", target);
    }
  }
  SetStartLineText(line.view());
}

void Http2Header::SetField(std::string_view name, std::string_view value) {
  fields_->SetField(name, value);
  AfterEdit(name);
}

void Http2Header::SetFieldValues(std::string_view name, const FieldValues& values) {
  fields_->SetFieldValues(name, values);
  AfterEdit(name);
}

void Http2Header::RemoveField(std::string_view name) {
  fields_->RemoveField(name);
  AfterEdit(name);
}

std::size_t Http2Header::GetSerializedSize() const {
  return StartLine().size() + 2 + static_cast<std::size_t>(fields_->GetSerializedSize());
}

void Http2Header::Serialize(traffic_processing::helpers::Buffer& out) const {
  out.Clear();
  const std::string_view text = StartLine();
  const auto* line = reinterpret_cast<const std::uint8_t*>(text.data());
  out.Append(line, line + text.size());
  static constexpr std::uint8_t kCrLf[] = {'\r', '\n'};
  out.Append(kCrLf, kCrLf + 2);
  fields_->Serialize(out);
}

std::shared_ptr<IHeader> Http2Header::Clone() const { return Create(kind_, fields_->Clone()); }

std::shared_ptr<IRequestHeader> CreateHttp2RequestHeader(std::shared_ptr<hpack::IHeader> fields) {
  return RequestHeader::Create(Http2Header::Create(Http2Header::kRequest, std::move(fields)));
}

std::shared_ptr<IResponseHeader> CreateHttp2ResponseHeader(std::shared_ptr<hpack::IHeader> fields) {
  return ResponseHeader::Create(Http2Header::Create(Http2Header::kResponse, std::move(fields)));
}

void CheckReceivedFields(const hpack::IHeader& fields, std::uint32_t stream_id) {
  CheckFieldsWellFormed(FieldReader(fields), stream_id);
}

void CheckReceivedFields(const hpack::IHeader& list, std::uint32_t stream_id, ReceivedBlock kind) {
  const FieldReader fields(list);
  bool seen[kStatusKind + 1] = {};
  std::string_view values[kRequestKinds];
  bool regular_seen = false;
  // One walk. A malformed field anywhere in the list is the fault reported, so the first
  // fault of the other kinds is only noted until the walk ends.
  std::int32_t fault = 0;
  for (std::size_t i = 0; i < fields.count(); ++i) {
    std::string_view name;
    std::string_view value;
    const bool well_formed = fields.Read(i, name, value);
    const bool pseudo = CheckFieldWellFormed(name, value, well_formed, regular_seen, stream_id);
    if (fault) continue;
    if (hpack::IsConnectionSpecificField(name, value)) {
      fault = kLineConnectionField;
      continue;
    }
    if (!pseudo) continue;
    // Names are lower case by now; a repeated ":path" or ":authority" would let the server act
    // on another target than the filters saw.
    std::size_t at = kUnknownPseudo;
    if (kind == ReceivedBlock::kRequestHead) {
      at = RequestPseudoField(name);
    } else if (kind == ReceivedBlock::kResponseHead && name == kStatus) {
      at = kStatusKind;
    }
    if (at == kUnknownPseudo || seen[at]) {
      fault = kLinePseudoField;
      continue;
    }
    seen[at] = true;
    if (at < kRequestKinds) values[at] = value;
  }
  if (fault) throw StreamError(kFile, fault, stream_id, kProtocolError);
  if (kind != ReceivedBlock::kRequestHead) return;
  // What the start line and the request URL are built from (RFC 9113 sections 8.3.1, 8.5).
  // Each pseudo-header field is there once at most, its name in lower case, so the values
  // kept above are what a lookup by name finds.
  const std::string_view method = values[kMethod];
  bool complete = !method.empty();
  if (complete && method == "CONNECT" && !seen[kProtocol]) {
    complete = !values[kAuthority].empty();
  } else if (complete) {
    complete = !values[kScheme].empty() && !values[kPath].empty();
  }
  if (!complete) throw StreamError(kFile, kLineNoStartLine, stream_id, kProtocolError);
}

}  // namespace traffic_processing::protocollers::http::http_parser
