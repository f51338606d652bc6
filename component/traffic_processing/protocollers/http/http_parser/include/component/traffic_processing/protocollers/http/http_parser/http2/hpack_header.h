#pragma once
// The field list of one HTTP/2 header block. It keeps every item of the block in wire order
// (fields and dynamic table size updates), so that the block can be encoded again item for
// item, next to the list of its fields. Names compare ASCII-case-insensitively, and "Host"
// also answers for ":authority".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/header_coder.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_fields.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/inline_vector.h"
#include "component/uvo/types/vector.h"

namespace traffic_processing::protocollers::http::http_parser::hpack {

// Every item of a block, owned, in encoding order.
using Codings = uvo::types::vector_t<std::unique_ptr<ICoding>>;
// The fields alone, in field order; each is the field side of an item of the codings.
using Fields = uvo::types::vector_t<IField*>;

class Header;

class IHeader : public IHeaderCoder {
 public:
  // This list as a Header, null for any other kind: a cast without RTTI, for readers that go
  // through every field object.
  virtual const Header* AsHeader() const noexcept { return nullptr; }
  virtual bool HasField(std::string_view name) const = 0;
  // The first value GetFieldValues would give; an empty view when there is none.
  virtual std::string_view GetField(std::string_view name) const = 0;
  // Whether there is a field GetField would read, and its value, which may be empty: one
  // pass where HasField and GetField would take two.
  virtual bool FindField(std::string_view name, std::string_view& value) const = 0;
  // Appends (the list is not emptied first) the values of the fields of that name in field
  // order; for "Host" then those of ":authority".
  virtual void GetFieldValues(std::string_view name, FieldValues& values) const = 0;
  // All fields, pseudo-header fields included.
  virtual std::size_t GetFieldCount() const = 0;
  // An index at or past GetFieldCount() throws.
  virtual void GetFieldByIndex(std::size_t index, std::string_view& name, std::string_view& value) const = 0;
  // Replaces the fields of that name with one value (see SetFieldValues).
  virtual void SetField(std::string_view name, std::string_view value) = 0;
  // Replaces the fields of that name in place, one per value, keeping their kind; values
  // left over are added as new fields, fields left over stay. "Host" first removes
  // ":authority".
  virtual void SetFieldValues(std::string_view name, const FieldValues& values) = 0;
  // Every field of that name goes; for "Host" every ":authority" field too.
  virtual void RemoveField(std::string_view name) = 0;
  // The sum of the items' estimates.
  virtual std::uint64_t GetEncodedSize() const = 0;
  // Encode, leaving out the connection-specific fields: what an HTTP/2 message carries.
  virtual void EncodeMessage(IEncoder& encoder, helpers::Buffer& out) const = 0;
  // Appends the fields as HTTP/1 header text, ending with the empty line.
  virtual void Serialize(helpers::Buffer& out) const = 0;
  // The exact number of octets Serialize appends.
  virtual std::uint64_t GetSerializedSize() const = 0;
  // A deep copy; its field order is the codings order.
  virtual std::shared_ptr<IHeader> Clone() const = 0;
};

// Fields that describe one HTTP/1 connection and have no meaning in HTTP/2 (RFC 9113
// section 8.2.2); TE is one of them unless it is "trailers".
namespace detail {
bool IsConnectionSpecificName(std::string_view name, std::string_view value) noexcept;
}
// Every field of every block is asked about: pseudo-header fields and names of no such
// length are turned away here, without a call.
inline bool IsConnectionSpecificField(std::string_view name, std::string_view value) noexcept {
  constexpr std::uint32_t kLengths = 1u << 2 | 1u << 7 | 1u << 10 | 1u << 16 | 1u << 17;
  if (name.size() >= 32 || !(kLengths >> name.size() & 1) || name.front() == ':') return false;
  return detail::IsConnectionSpecificName(name, value);
}

class Header final : public IHeader {
  struct Key {};

 public:
  // Most blocks hold no more items; the lists grow beyond this on the heap.
  static constexpr std::size_t kInlineItems = 12;
  using CodingList = InlineVector<std::unique_ptr<ICoding>, kInlineItems>;
  using FieldList = InlineVector<IField*, kInlineItems>;

  // `fields` are the field sides of items in `codings`, in field order.
  static std::shared_ptr<Header> Create(Codings&& codings, Fields&& fields);

  explicit Header(Key) noexcept {}
  Header(const Header&) = delete;
  Header& operator=(const Header&) = delete;

  const Header* AsHeader() const noexcept override { return this; }
  void Encode(IEncoder& encoder, helpers::Buffer& out) const override;
  bool HasField(std::string_view name) const override;
  std::string_view GetField(std::string_view name) const override;
  bool FindField(std::string_view name, std::string_view& value) const override;
  void GetFieldValues(std::string_view name, FieldValues& values) const override;
  std::size_t GetFieldCount() const override { return fields_.size(); }
  void GetFieldByIndex(std::size_t index, std::string_view& name, std::string_view& value) const override;
  void SetField(std::string_view name, std::string_view value) override;
  void SetFieldValues(std::string_view name, const FieldValues& values) override;
  void RemoveField(std::string_view name) override;
  std::uint64_t GetEncodedSize() const override;
  void EncodeMessage(IEncoder& encoder, helpers::Buffer& out) const override;
  void Serialize(helpers::Buffer& out) const override;
  std::uint64_t GetSerializedSize() const override;
  std::shared_ptr<IHeader> Clone() const override;

  const CodingList& codings() const noexcept { return codings_; }
  const FieldList& fields() const noexcept { return fields_; }
  // False when no field's name has that length: a reader of one name may skip the walk.
  bool MayHoldName(std::size_t length) const noexcept { return (name_lengths_ & LengthBit(length)) != 0; }

 private:
  // A new empty list. Streams come and go in bursts, so the thread keeps freed lists' blocks
  // for the next ones.
  static std::shared_ptr<Header> Make();
  void EncodeItems(IEncoder& encoder, helpers::Buffer& out, bool message) const;
  template <class Write>
  void WriteText(Write&& write) const;
  void AddField(std::string_view name, std::string_view value);
  void RemoveAt(std::size_t index);
  std::size_t CodingOf(const IField* field) const noexcept;
  // Lookups compare lengths first: a length no field's name has needs no search.
  static std::uint64_t LengthBit(std::size_t length) noexcept { return std::uint64_t{1} << (length < 63 ? length : 63); }
  void NoteName(const IField* field) noexcept { name_lengths_ |= LengthBit(field->name().size()); }

  // The decoder fills a new list in place, its fields in the arena.
  friend class Decoder;

  // Declared first: fields placed in it are destroyed with the codings, before it goes.
  FieldArena arena_;
  CodingList codings_;
  FieldList fields_;
  // A bit for each length of a name the list has held (63: that long or longer). Set as
  // fields come in and never cleared, so a clear bit means no field of that length.
  std::uint64_t name_lengths_ = 0;
};

}  // namespace traffic_processing::protocollers::http::http_parser::hpack
