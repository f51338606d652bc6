#pragma once
// The field store of an HTTP/1 head: the head's own bytes, with the start line and the fields
// as ranges into them. While nothing changed it serialises exactly the bytes received; once
// changed (or normalised while parsing) it is rebuilt from the start line and the fields.
#include <cstddef>
#include <memory>
#include <string_view>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/header.h"
#include "component/uvo/types/vector.h"

namespace traffic_processing::protocollers::http::http_parser {

namespace detail {

// A writable range of the head's storage.
struct TextRange {
  char* data = nullptr;
  std::size_t size = 0;
  std::string_view view() const noexcept { return {data, size}; }
};

struct Http1Field {
  TextRange name;
  TextRange value;
  bool folded = false;  // the value spans obs-fold line breaks, which go out as blanks
};

// The fields of a head: at first in room of the head's own block, on the heap once they
// outgrow it. Iterators are plain pointers.
class Http1FieldList {
 public:
  Http1FieldList() noexcept = default;
  Http1FieldList(Http1Field* room, std::size_t count) noexcept : begin_(room), end_(room + count), cap_(room + count) {}
  Http1FieldList(const Http1FieldList&) = delete;
  Http1FieldList& operator=(const Http1FieldList&) = delete;

  std::size_t size() const noexcept { return static_cast<std::size_t>(end_ - begin_); }
  Http1Field* begin() noexcept { return begin_; }
  Http1Field* end() noexcept { return end_; }
  const Http1Field* begin() const noexcept { return begin_; }
  const Http1Field* end() const noexcept { return end_; }
  Http1Field& operator[](std::size_t i) noexcept { return begin_[i]; }
  const Http1Field& operator[](std::size_t i) const noexcept { return begin_[i]; }

  void reserve(std::size_t n);
  void push_back(const Http1Field& field) {
    if (end_ == cap_) {
      const Http1Field copy = field;  // the field may be one of these
      reserve(size() < 2 ? 4 : 2 * size());
      *end_++ = copy;
      return;
    }
    *end_++ = field;
  }
  Http1Field* erase(Http1Field* first, Http1Field* last) noexcept;

 private:
  Http1Field* begin_ = nullptr;
  Http1Field* end_ = nullptr;
  Http1Field* cap_ = nullptr;
  std::unique_ptr<Http1Field[]> heap_;  // null while the fields lie in the head's block
};

// A complete head split into its parts, before any byte of it is changed; the fields
// themselves are written where the head keeps them.
struct Http1HeadLayout {
  TextRange start_line;
  char* fields_end = nullptr;  // the empty line that ends the head
  bool bare_cr = false;        // a CR not followed by LF lies in a line
  bool rebuild = false;        // what was parsed differs from the bytes: serialise from the parts
  bool content_length = false; // a "Content-Length" field is among the fields
  bool repeated_content_length = false;  // more than one "Content-Length" field
  std::size_t content_length_field = 0;  // the index of the first one
  bool repeated_host = false;  // more than one "Host" field
};

// What one scan of a line found.
struct LineScan {
  char* begin = nullptr;
  char* lf = nullptr;     // null when the range holds no LF
  char* colon = nullptr;  // the first ':' before the LF
  char* content_end = nullptr;  // with lf: where the line's CR LF or LF begins
  bool bare_cr = false;   // a CR not followed by LF
  bool nul = false;
};

// The checks every line of a head (or of a trailer section) must pass: no NUL (RFC 9110
// section 5.5), no line of only blanks, tabs and CRs, no white space at the start of the
// first field line (RFC 9112 section 2.2). `index` counts from the head's first line.
void CheckHeadLine(const char* begin, const char* content_end, std::size_t index, std::size_t first_field_line,
                   bool nul);
// MalformedMessageError for a first line that is empty or begins with white space: no start
// line can be read there, and peers skip different amounts of it.
[[noreturn]] void RefuseStartLine();
// MalformedMessageError for a field name that is not a token (RFC 9110 section 5.1).
[[noreturn]] void RefuseFieldName();

// Reads a head one complete line at a time, wherever each line lies: refuses the lines that
// peers could read differently, finds the empty line that ends the head, and records the
// start line and fields as offsets from the head's first byte, so that a head gathered over
// many deliveries needs no second reading.
class Http1HeadReader {
 public:
  // Takes the next complete line (found by ScanLine, in the parser's sources), which begins
  // `offset` bytes into the head; true when it is the empty line that ends the head. Throws
  // MalformedMessageError for a line CheckHeadLine refuses, an empty or indented first line
  // and a field name that is not a token, and traffic_processing::Exception for a second line
  // without a colon in a row.
  bool Accept(const LineScan& line, std::size_t offset);

  std::size_t lines() const noexcept { return lines_; }
  std::size_t field_count() const noexcept { return field_count_; }
  // Throws uvo::CheckFailedException for an empty start line: no complete head was read.
  void CheckComplete() const;
  // The parts of the complete head whose bytes now start at `head`, into `layout`; its
  // field_count() fields are written to `fields`.
  void Fill(char* head, Http1Field* fields, Http1HeadLayout& layout) const noexcept;
  // Ready for the next head; the room for fields is kept.
  void Reset() noexcept {
    field_count_ = 0;
    start_line_size_ = end_ = lines_ = hosts_ = content_lengths_ = 0;
    previous_ = Previous::kNone;
    bare_cr_ = rebuild_ = false;
  }

  // Reads the complete head in [begin, end) from its first line.
  void Read(char* begin, char* end);

 private:
  enum class Previous : unsigned char { kNone, kField, kBad };
  // Accept for every line but a plain field line, from the line's first byte, where its
  // CR LF or LF begins, and what its scan found (kBareLf, kNul, kBareCr).
  static constexpr unsigned kBareLf = 1, kNul = 2, kBareCr = 4;
  bool AcceptOther(char* begin, char* content_end, std::size_t offset, unsigned found);
  struct Field {
    std::size_t name, name_size, value, value_size;
    bool folded;
  };

  // Doubles the room for fields (16 at first).
  void GrowFields();

  // Appended to on every field line, so the append is plain code in Accept; the room is kept
  // from head to head.
  std::unique_ptr<Field[]> fields_;
  std::size_t field_count_ = 0;
  std::size_t field_room_ = 0;
  std::size_t start_line_size_ = 0;
  std::size_t end_ = 0;  // offset of the empty line
  std::size_t lines_ = 0;
  Previous previous_ = Previous::kNone;
  bool bare_cr_ = false;
  bool rebuild_ = false;
  std::size_t content_lengths_ = 0;
  std::size_t content_length_field_ = 0;
  std::size_t hosts_ = 0;
};

}  // namespace detail

class Http1Header final : public IHeader {
  struct Key {};

 public:
  // A head of `held` followed by `fresh`, as `reader` read it, in one block with its
  // fields. Bare CRs and obs-folds are still as received: Normalise turns them into blanks.
  // Handed back as the interface, so that the parser returns it without a copy of the pointer
  // pair (a copy loads it right after this stored it, in one wider piece).
  static std::shared_ptr<IHeader> Create(std::string_view held, std::string_view fresh,
                                         const detail::Http1HeadReader& reader, detail::Http1HeadLayout& layout);
  // Checks and splits a complete head given as text, as the parser does.
  static std::shared_ptr<Http1Header> CreateFromText(std::string_view head);

  // The head's bytes and where the block that holds this header set room for them.
  struct Bytes {
    char* const& room;
    std::string_view held, fresh;
  };
  Http1Header(Key, const Bytes& bytes, const detail::Http1HeadReader& reader, detail::Http1HeadLayout& layout) noexcept;
  Http1Header(const Http1Header&) = delete;
  Http1Header& operator=(const Http1Header&) = delete;

  // Bare CRs and obs-folds become blanks (RFC 9112 sections 2.2 and 5.2); the head is then
  // marked modified (already at creation).
  void Normalise(const detail::Http1HeadLayout& layout) noexcept {
    if (layout.bare_cr || layout.rebuild) NormaliseParts(layout);
  }

  std::string_view GetStartLine() const override { return start_line_.view(); }
  bool HasField(std::string_view name) const override;
  std::string_view GetField(std::string_view name) const override;
  void GetFieldValues(std::string_view name, FieldValues& values) const override;
  std::size_t GetFieldCount() const override { return fields_.size(); }
  void GetFieldByIndex(std::size_t index, std::string_view& name, std::string_view& value) const override;
  void SetStartLine(std::string_view text) override;
  void SetField(std::string_view name, std::string_view value) override;
  void SetFieldValues(std::string_view name, const FieldValues& values) override;
  void RemoveField(std::string_view name) override;
  std::size_t GetSerializedSize() const override;
  void Serialize(helpers::Buffer& out) const override;
  std::shared_ptr<IHeader> Clone() const override;

  // Whether the head goes out rebuilt from its parts rather than as received.
  bool IsModified() const noexcept { return modified_; }
  // The fields in head order, for the parser's own checks.
  const detail::Http1FieldList& fields() const noexcept { return fields_; }

 private:
  void NormaliseParts(const detail::Http1HeadLayout& layout) noexcept;
  // Copies `text` over the range when it fits, else into a new array of exactly its size.
  void Store(detail::TextRange& range, std::string_view text);
  detail::Http1Field MakeOwnedField(std::string_view name, std::string_view value);

  char* raw_;  // the head as received, in this object's own block
  std::size_t raw_size_;
  bool modified_;
  uvo::types::vector_t<std::unique_ptr<char[]>> owned_;
  detail::TextRange start_line_;
  detail::Http1FieldList fields_;
};

}  // namespace traffic_processing::protocollers::http::http_parser
