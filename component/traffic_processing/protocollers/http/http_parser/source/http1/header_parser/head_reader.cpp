#include "component/traffic_processing/protocollers/http/http_parser/http1/header.h"

#include <algorithm>
#include <new>
#include <span>

#include "component/traffic_processing/helpers/exception.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/malformed_message_error.h"
#include "component/traffic_processing/protocollers/http/http_parser/source/http1/header_parser/head_reader_inline.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::http_parser::detail {
namespace {

using head_reader::kHeaderFile;
constexpr const char kParserFile[] =
    "component/traffic_processing/protocollers/http/http_parser/source/http1/header_parser/header_parser";
constexpr std::int32_t kLineNoStartLine = 107;
constexpr std::int32_t kLineNoStartLineEnd = 110;
constexpr std::int32_t kLineNoHeadEnd = 113;
constexpr std::int32_t kLineNul = 80;
constexpr std::int32_t kLineBlankLine = 84;
constexpr std::int32_t kLineFirstFieldIndented = 88;
constexpr std::int32_t kLineBadStartLine = 92;
constexpr std::int32_t kLineFieldName = 96;

using head_reader::IsBlank;

}  // namespace

void CheckHeadLine(const char* begin, const char* content_end, std::size_t index, std::size_t first_field_line,
                   bool nul) {
  // A NUL is refused rather than removed, so that what goes out is what was read.
  if (nul) throw MalformedMessageError(kParserFile, kLineNul, "NUL byte in HTTP head");
  if (index < first_field_line || begin == content_end || !IsBlank(*begin)) return;
  // A line of only blanks, tabs and CRs ends the head for some peers and not for others;
  // nginx refuses it, and so does the module.
  if (std::all_of(begin, content_end, IsBlank)) {
    throw MalformedMessageError(kParserFile, kLineBlankLine, "Blank line inside HTTP head");
  }
  if (index == first_field_line) {
    throw MalformedMessageError(kParserFile, kLineFirstFieldIndented, "White space before the first HTTP header field");
  }
}

void RefuseStartLine() {
  throw MalformedMessageError(kParserFile, kLineBadStartLine, "Empty or indented first line of HTTP head");
}

void RefuseFieldName() {
  throw MalformedMessageError(kParserFile, kLineFieldName, "HTTP header field name is not a token");
}

bool Http1HeadReader::AcceptOther(char* begin, char* content_end, std::size_t offset, unsigned found) {
  const std::size_t index = lines_++;
  const bool nul = (found & kNul) != 0;
  const bool bare_cr = (found & kBareCr) != 0;
  auto at = [begin, offset](const char* p) { return offset + static_cast<std::size_t>(p - begin); };
  if (found & kBareLf) rebuild_ = true;
  if (index == 0) {
    if (content_end == begin || IsBlank(*begin)) RefuseStartLine();
    if (nul) CheckHeadLine(begin, content_end, index, 1, nul);
    start_line_size_ = at(content_end);
    bare_cr_ = bare_cr;
    return false;
  }
  // The empty line that ends the head is taken in Accept. A NUL always throws here.
  if (nul || IsBlank(*begin)) CheckHeadLine(begin, content_end, index, 1, nul);
  if (bare_cr) bare_cr_ = true;

  if (IsBlank(*begin)) {
    // obs-fold (RFC 9112 section 5.2): the line continues the previous one and goes out
    // joined to it by blanks.
    rebuild_ = true;
    if (previous_ == Previous::kField) {
      Field& field = fields_[field_count_ - 1];
      char* s = begin;
      while (s < content_end && IsBlank(*s)) ++s;
      char* t = head_reader::TrimRight(s, content_end);
      if (field.value_size == 0) {
        field.value = at(s);
        field.value_size = static_cast<std::size_t>(t - s);
      } else {
        field.value_size = at(t) - field.value;
        field.folded = true;
      }
    }
    return false;
  }

  // A line without a colon is skipped; it does not go out either, or a peer would read a
  // field there that the filters never saw. Two in a row are refused.
  if (previous_ == Previous::kBad) {
    throw traffic_processing::Exception(kHeaderFile, head_reader::kLineBadFieldName, uvo::eUnexpected,
                                        uvo::types::u16string_t(u"Failed to parse header field name", 33));
  }
  previous_ = Previous::kBad;
  rebuild_ = true;
  return false;
}

void Http1HeadReader::GrowFields() {
  // Room for the fields of most heads at once; grows by doubling.
  const std::size_t room = field_room_ == 0 ? 16 : 2 * field_room_;
  std::unique_ptr<Field[]> grown(new Field[room]);
  if (field_count_ != 0) std::copy(fields_.get(), fields_.get() + field_count_, grown.get());
  fields_ = std::move(grown);
  field_room_ = room;
}

void Http1HeadReader::CheckComplete() const {
  if (start_line_size_ == 0) throw uvo::CheckFailedException(kHeaderFile, kLineNoStartLine);
}

void Http1HeadReader::Fill(char* head, Http1Field* fields, Http1HeadLayout& layout) const noexcept {
  layout.start_line = {head, start_line_size_};
  layout.fields_end = head + end_;
  layout.bare_cr = bare_cr_;
  layout.rebuild = rebuild_;
  layout.content_length = content_lengths_ != 0;
  layout.repeated_content_length = content_lengths_ > 1;
  layout.content_length_field = content_length_field_;
  layout.repeated_host = hosts_ > 1;
  for (const Field& f : std::span(fields_.get(), field_count_)) {
    ::new (static_cast<void*>(fields++)) Http1Field{{head + f.name, f.name_size}, {head + f.value, f.value_size}, f.folded};
  }
}

void Http1HeadReader::Read(char* begin, char* end) {
  for (char* p = begin;;) {
    const LineScan line = ScanLine(p, end);
    if (!line.lf) {
      if (lines() != 0) throw uvo::CheckFailedException(kHeaderFile, kLineNoHeadEnd);
      throw uvo::CheckFailedException(kHeaderFile, p == end ? kLineNoStartLine : kLineNoStartLineEnd);
    }
    if (Accept(line, static_cast<std::size_t>(p - begin))) break;
    p = line.lf + 1;
  }
  CheckComplete();
}

}  // namespace traffic_processing::protocollers::http::http_parser::detail
