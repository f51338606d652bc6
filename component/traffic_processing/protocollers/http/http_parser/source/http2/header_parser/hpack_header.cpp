// The field list of a decoded or built HTTP/2 header block.
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"

#include <algorithm>

#include "component/traffic_processing/helpers/exception.h"
#include "component/traffic_processing/helpers/kept_blocks.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/uvo/text/utf.h"

namespace traffic_processing::protocollers::http::http_parser::hpack {
namespace {

// Keeps a header block as two lists: codings_ owns all the items that are encoded, including those
// that are not fields, and fields_ points at the fields among them. Every edit has to update both,
// and NoteName has to hear of each new field, since lookups ask MayHoldName before they scan.
// Encoding walks codings_, while lookups and the HTTP/1 text walk fields_. A request for "host"
// also covers ":authority" in lookups, and setting or removing Host removes ":authority" too.
constexpr const char kFile[] =
    "component/traffic_processing/protocollers/http/http_parser/source/http2/header_parser/hpack_header";
constexpr std::int32_t kLineIndexOutOfRange = 88;
constexpr std::int32_t kLineFieldWithoutCoding = 120;

constexpr std::string_view kHost = "host";
constexpr std::string_view kAuthority = ":authority";

// RFC 9113 section 8.3.1: ":authority" is what HTTP/1 carries in Host.
bool IsHost(std::string_view name) noexcept { return EqualsIgnoreCase(name, kHost); }

bool IsPseudo(std::string_view name) noexcept { return !name.empty() && name.front() == ':'; }

// Null for an item that is no field, such as a dynamic table size update; callers must check.
const IField* AsField(const ICoding& coding) noexcept { return coding.AsField(); }

// EqualsIgnoreCase for the lookups, which compare a name against every field's. Names of 4 to
// 16 octets are two words each (overlapping in the middle); words that differ in a bit other
// than the case bit 0x20 settle most mismatches, and equal words most matches, before any
// folding.
inline bool SameName(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  // Shorter names would be read past their end by the 4-octet loads, and in longer ones two
  // 8-octet words would leave the middle uncompared.
  if (n < 4 || n > 16) return EqualsIgnoreCase(a, b);
  using http_parser::detail::FoldAsciiWord;
  using http_parser::detail::LoadHalfWord;
  using http_parser::detail::LoadWord;
  const char* p = a.data();
  const char* q = b.data();
  std::uint64_t x0, x1, y0, y1;
  if (n < 8) {
    x0 = LoadHalfWord(p);
    // For 6 octets the loads cover 0 to 3 and 2 to 5, so no octet is missed.
    x1 = LoadHalfWord(p + n - 4);
    y0 = LoadHalfWord(q);
    y1 = LoadHalfWord(q + n - 4);
  } else {
    x0 = LoadWord(p);
    x1 = LoadWord(p + n - 8);
    y0 = LoadWord(q);
    y1 = LoadWord(q + n - 8);
  }
  const std::uint64_t differ = (x0 ^ y0) | (x1 ^ y1);
  if (differ == 0) return true;
  // Folding changes only bit 0x20, so a difference in another bit is final.
  if (differ & ~std::uint64_t{0x2020202020202020}) return false;
  // A difference in 0x20 alone is not yet a match: '@' and '`' differ in just that bit but are not
  // letters, so the folded words decide.
  return FoldAsciiWord(x0) == FoldAsciiWord(y0) && FoldAsciiWord(x1) == FoldAsciiWord(y1);
}

// HTTP/2 requires field names in lower case, whatever case the caller used.
uvo::types::string_t LowerName(std::string_view name) {
  uvo::types::string_t lower(name);
  for (char& c : lower) c = FoldAscii(c);
  return lower;
}

void AppendText(helpers::Buffer& out, std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  out.Append(p, p + text.size());
}

}  // namespace

bool detail::IsConnectionSpecificName(std::string_view name, std::string_view value) noexcept {
  // The length and the first octet leave at most one comparison.
  const char first = name.empty() ? '\0' : FoldAscii(name.front());
  switch (name.size()) {
    case 2:
      // "te" is allowed with exactly "trailers", in any case; a value such as "trailers, gzip"
      // makes the field connection-specific.
      return first == 't' && EqualsIgnoreCase(name, "te") && !EqualsIgnoreCase(value, "trailers");
    case 7:
      return first == 'u' && EqualsIgnoreCase(name, "upgrade");
    case 10:
      return (first == 'c' && EqualsIgnoreCase(name, "connection")) ||
             (first == 'k' && EqualsIgnoreCase(name, "keep-alive"));
    case 16:
      return first == 'p' && EqualsIgnoreCase(name, "proxy-connection");
    case 17:
      return first == 't' && EqualsIgnoreCase(name, "transfer-encoding");
    default:
      return false;
  }
}

std::shared_ptr<Header> Header::Make() {
  // Two lists per stream (request and response) and a hundred streams at once on a busy
  // connection, the usual concurrency limit: about 220 KB per thread once such a burst passed.
  constexpr std::size_t kKept = 256;
  return std::allocate_shared<Header>(helpers::KeptAllocator<Header, kKept>(), Key{});
}

std::shared_ptr<Header> Header::Create(Codings&& codings, Fields&& fields) {
  auto header = Make();
  header->codings_.TakeAll(codings);
  header->fields_.TakeAll(fields);
  // These fields did not come through AddField, so their names are noted here; otherwise
  // MayHoldName could turn away a lookup for a field that is present.
  for (const IField* f : header->fields_) header->NoteName(f);
  return header;
}

void Header::Encode(IEncoder& encoder, helpers::Buffer& out) const { EncodeItems(encoder, out, false); }

void Header::EncodeMessage(IEncoder& encoder, helpers::Buffer& out) const { EncodeItems(encoder, out, true); }

void Header::EncodeItems(IEncoder& encoder, helpers::Buffer& out, bool message) const {
  encoder.BeginBlock(out);
  // Measured after BeginBlock, so whatever that call appended is kept.
  const std::size_t at = out.size();
  out.Resize(at + static_cast<std::size_t>(GetEncodedSize()));
  // Back to the old size: the pair of calls changes no content and is there only for the room it
  // makes for the items below.
  out.Resize(at);
  for (const auto& coding : codings_) {
    if (message) {
      // Whoever put them in, these would make a standard peer treat the message as malformed.
      const IField* field = AsField(*coding);
      // Items that are not fields pass through. A skipped field never reaches the encoder, so it
      // cannot enter the encoder's table either.
      if (field && IsConnectionSpecificField(field->name(), field->value())) continue;
    }
    coding->Encode(encoder, out);
  }
}

bool Header::HasField(std::string_view name) const {
  // "host" may be present only as ":authority", which has another length, so the filter is asked
  // for both lengths before the scan is given up.
  const bool host = IsHost(name) && MayHoldName(kAuthority.size());
  if (!host && !MayHoldName(name.size())) return false;
  for (const IField* f : fields_) {
    if (SameName(f->name(), name) || (host && SameName(f->name(), kAuthority))) return true;
  }
  return false;
}

// A missing field and one with an empty value look the same here; FindField tells them apart.
std::string_view Header::GetField(std::string_view name) const {
  std::string_view value;
  FindField(name, value);
  return value;
}

bool Header::FindField(std::string_view name, std::string_view& value) const {
  if (MayHoldName(name.size())) {
    for (const IField* f : fields_) {
      if (SameName(f->name(), name)) {
        value = f->value();
        return true;
      }
    }
  }
  // A second pass, so that a real Host field wins over ":authority" even when it stands later in
  // the list.
  if (IsHost(name) && MayHoldName(kAuthority.size())) {
    for (const IField* f : fields_) {
      if (SameName(f->name(), kAuthority)) {
        value = f->value();
        return true;
      }
    }
  }
  // On a miss the caller's view is cleared, so GetField can return it without looking at the
  // result.
  value = {};
  return false;
}

// Appends to `values` without clearing it. For "host" the Host values come first and the
// ":authority" values after them, whatever their order in the list.
void Header::GetFieldValues(std::string_view name, FieldValues& values) const {
  if (MayHoldName(name.size())) {
    for (const IField* f : fields_) {
      if (SameName(f->name(), name)) values.push_back(f->value());
    }
  }
  if (IsHost(name) && MayHoldName(kAuthority.size())) {
    for (const IField* f : fields_) {
      if (SameName(f->name(), kAuthority)) values.push_back(f->value());
    }
  }
}

void Header::GetFieldByIndex(std::size_t index, std::string_view& name, std::string_view& value) const {
  if (index >= fields_.size()) {
    throw traffic_processing::Exception(kFile, kLineIndexOutOfRange, uvo::eOutOfRange,
                                        uvo::text::to_utf16("Header field index out of range"));
  }
  name = fields_[index]->name();
  value = fields_[index]->value();
}

// Finds the owning item by address, because positions differ: behind one table size update,
// fields_[0] is codings_[1]. Answers codings_.size() when there is none.
std::size_t Header::CodingOf(const IField* field) const noexcept {
  for (std::size_t i = 0; i < codings_.size(); ++i) {
    if (AsField(*codings_[i]) == field) return i;
  }
  return codings_.size();
}

void Header::AddField(std::string_view name, std::string_view value) {
  const uvo::types::string_t lower = LowerName(name);
  std::unique_ptr<LiteralField> created = LiteralField::Create(lower.view(), value, FieldKind::kWithoutIndexing);
  // Taken before ownership moves into codings_; fields_ holds only this plain pointer.
  IField* const field = created.get();
  std::unique_ptr<ICoding> item = std::move(created);
  // Room is made first, so that an allocation failure cannot strike between the two push_backs and
  // leave an item in codings_ that fields_ does not know.
  fields_.reserve(fields_.size() + 1);
  codings_.push_back(std::move(item));
  fields_.push_back(field);
  NoteName(field);
  if (!IsPseudo(lower.view())) return;
  // Pseudo-header fields go before every other field but after the dynamic table size
  // updates that open the block: a peer refuses an update that follows a field.
  std::size_t at = 0;
  while (at + 1 < codings_.size() && !AsField(*codings_[at])) ++at;
  // Moves the new last item to `at`: [update, a, b, :p] with at = 1 becomes [update, :p, a, b].
  // Only codings_ is reordered; fields_ keeps the order of addition.
  std::rotate(codings_.begin() + at, codings_.end() - 1, codings_.end());
}

void Header::RemoveAt(std::size_t index) {
  // Looked up first, while fields_ still holds the pointer. That pointer is then dropped before
  // the item it refers to is destroyed.
  const std::size_t coding = CodingOf(fields_[index]);
  fields_.erase(fields_.begin() + index, fields_.begin() + index + 1);
  if (coding < codings_.size()) codings_.erase(codings_.begin() + coding, codings_.begin() + coding + 1);
}

void Header::SetField(std::string_view name, std::string_view value) {
  FieldValues values;
  values.push_back(value);
  SetFieldValues(name, values);
}

void Header::SetFieldValues(std::string_view name, const FieldValues& values) {
  // Host and ":authority" mean the same, so the old ":authority" must go or it would contradict
  // the new value.
  if (IsHost(name)) RemoveField(kAuthority);
  const uvo::types::string_t lower = LowerName(name);
  std::size_t next = 0;
  for (std::size_t v = 0; v < values.size(); ++v) {
    while (next < fields_.size() && !EqualsIgnoreCase(fields_[next]->name(), name)) ++next;
    if (next == fields_.size()) {
      // Once no field of that name is left to replace, the remaining values are added as new
      // fields and the outer loop is done.
      for (; v < values.size(); ++v) AddField(name, values[v]);
      return;
    }
    // In place, with the old kind, so that the field keeps its place in the encoded block.
    std::unique_ptr<LiteralField> created = LiteralField::Create(lower.view(), values[v], fields_[next]->kind());
    IField* const field = created.get();
    std::unique_ptr<ICoding> item = std::move(created);
    const std::size_t coding = CodingOf(fields_[next]);
    // Checked before either list is touched, so the throw leaves this field as it was.
    if (coding == codings_.size()) {
      throw traffic_processing::Exception(kFile, kLineFieldWithoutCoding, uvo::eUnexpected,
                                          uvo::text::to_utf16("Header field without its coding item"));
    }
    // This destroys the old field, so fields_[next] dangles until the next line replaces it;
    // nothing may read it in between.
    codings_[coding] = std::move(item);
    fields_[next] = field;
    NoteName(field);
    // Steps past the field just written, or the next value would overwrite it: values 1 and 2 go
    // to the first and second field of that name.
    ++next;
  }
}

void Header::RemoveField(std::string_view name) {
  const bool host = IsHost(name);
  // Runs backwards, because RemoveAt shifts only the entries behind i, which have been visited
  // already.
  for (std::size_t i = fields_.size(); i-- > 0;) {
    const std::string_view n = fields_[i]->name();
    if (EqualsIgnoreCase(n, name) || (host && EqualsIgnoreCase(n, kAuthority))) RemoveAt(i);
  }
}

// Produces the HTTP/1 field lines and the closing blank line through `write`, so that Serialize
// and GetSerializedSize share one walk and cannot disagree. Pseudo-header fields other than
// ":authority" are left out.
template <class Write>
void Header::WriteText(Write&& write) const {
  bool host_written = false;
  bool authority_written = false;
  bool cookie_written = false;
  for (const IField* f : fields_) {
    const std::string_view name = f->name();
    if (EqualsIgnoreCase(name, kAuthority)) {
      // One Host line only: an ":authority" added behind a Host field must not give a
      // second one, which an HTTP/1 peer could read differently from the module.
      if (host_written) continue;
      write("host: ");
      // GetField prefers a real Host value, so with both present the one line carries Host's
      // value, and authority_written suppresses the Host field that comes later.
      write(GetField(kHost));
      write("\r\n");
      host_written = true;
      authority_written = true;
    } else if (EqualsIgnoreCase(name, "cookie")) {
      if (cookie_written) continue;
      // RFC 9113 section 8.2.3: an HTTP/1 peer expects the cookie pairs on one line.
      write("cookie: ");
      bool any = false;
      for (const IField* c : fields_) {
        if (!EqualsIgnoreCase(c->name(), "cookie")) continue;
        // Empty values add no separator: "a=1", "" and "b=2" give "a=1; b=2".
        if (any && !c->value().empty()) write("; ");
        write(c->value());
        any = any || !c->value().empty();
      }
      write("\r\n");
      cookie_written = true;
    } else if (IsHost(name)) {
      if (authority_written) continue;
      write(name);
      write(": ");
      write(f->value());
      write("\r\n");
      host_written = true;
    } else if (!IsPseudo(name)) {
      write(name);
      write(": ");
      write(f->value());
      write("\r\n");
    }
  }
  // Written even for an empty list, as this blank line ends the field section.
  write("\r\n");
}

void Header::Serialize(helpers::Buffer& out) const {
  WriteText([&out](std::string_view text) { AppendText(out, text); });
}

std::uint64_t Header::GetSerializedSize() const {
  std::uint64_t size = 0;
  // Counts the pieces instead of storing them: a single field "a" with value "b" gives 6 octets
  // for its line and 2 for the blank line, 8 in all.
  WriteText([&size](std::string_view text) { size += text.size(); });
  return size;
}

// Copies every item and points the new fields_ at the copies, never at this header's objects. The
// copy's fields_ follows the order of codings_, which can differ from fields_ here once AddField
// has moved a pseudo-header field.
std::shared_ptr<IHeader> Header::Clone() const {
  auto header = Make();
  CodingList& codings = header->codings_;
  FieldList& fields = header->fields_;
  codings.reserve(codings_.size());
  fields.reserve(fields_.size());
  for (const auto& coding : codings_) {
    if (const IField* field = AsField(*coding)) {
      std::unique_ptr<IFieldCoding> copy = field->Clone();
      IField* const item = copy.get();
      codings.push_back(std::move(copy));
      fields.push_back(item);
      header->NoteName(item);
    } else {
      codings.push_back(coding->CloneCoding());
    }
  }
  return header;
}

// Sums the items' own estimates, including fields that EncodeMessage would skip.
std::uint64_t Header::GetEncodedSize() const {
  std::uint64_t size = 0;
  for (const auto& coding : codings_) size += coding->EncodedSize();
  return size;
}

}  // namespace traffic_processing::protocollers::http::http_parser::hpack
