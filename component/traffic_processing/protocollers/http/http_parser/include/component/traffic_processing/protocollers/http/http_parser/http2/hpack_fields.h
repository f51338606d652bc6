#pragma once
// The items of an HPACK header block as objects: a field, seen both as a name/value pair
// with its indexing kind and as an item that encodes itself, so that a decoded block can be
// read, edited and encoded again item for item.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_primitives.h"

namespace traffic_processing::protocollers::http::http_parser::hpack {

class IEncoder;
class IFieldCoding;
struct StaticFields;

class IField {
 public:
  // Plain views, not virtual calls: lookups compare the name of every field of a block.
  std::string_view name() const noexcept { return name_; }
  std::string_view value() const noexcept { return value_; }
  // The static table entry (1 to 61) this field is, name and value; 0 for any other field.
  std::uint32_t static_entry() const noexcept { return static_entry_; }
  // Name and value are known to keep the octet rules of a received field: the field is a
  // dynamic table entry of a decoder that found them kept when the entry came in.
  bool well_formed() const noexcept { return well_formed_; }
  virtual FieldKind kind() const noexcept = 0;
  virtual ~IField() = default;
  // A new field of the same class and contents.
  virtual std::unique_ptr<IFieldCoding> Clone() const = 0;

 protected:
  IField() = default;
  IField(const IField&) = delete;
  IField& operator=(const IField&) = delete;
  // Set by the field's constructor; the text lives as long as the field.
  constexpr void SetText(std::string_view name, std::string_view value) noexcept {
    name_ = name;
    value_ = value;
  }
  constexpr void SetStaticEntry(std::uint32_t index) noexcept { static_entry_ = index; }

 private:
  // Only a decoder knows, as it reads the entries it adds.
  friend class Decoder;
  friend class Tables;

  std::string_view name_;
  std::string_view value_;
  std::uint32_t static_entry_ = 0;
  bool well_formed_ = false;
};

// One item of a header block as it will be encoded: a field or a dynamic table size update.
class ICoding {
 public:
  // An estimate of the encoded octets, to reserve output room.
  virtual std::uint64_t EncodedSize() const noexcept = 0;
  virtual void Encode(IEncoder& encoder, helpers::Buffer& out) const = 0;
  virtual std::unique_ptr<ICoding> CloneCoding() const = 0;
  // The field side of a field item, null for any other item; a cross cast without RTTI,
  // asked of every item each time a block is encoded or edited.
  virtual const IField* AsField() const noexcept { return nullptr; }
  virtual ~ICoding() = default;
};

class IFieldCoding : public IField, public ICoding {};

// The coding side of every field: the encoder chooses its representation.
class FieldCoding : public IFieldCoding {
 public:
  // Name and value length and 3: one octet for the representation, one per length.
  std::uint64_t EncodedSize() const noexcept override;
  void Encode(IEncoder& encoder, helpers::Buffer& out) const override;
  std::unique_ptr<ICoding> CloneCoding() const override;
  const IField* AsField() const noexcept final { return this; }
};

// Room for the fields of one decoded block inside the object of its list, so that the fields
// cost no allocation each; what does not fit goes to the heap. Fields placed here are only
// destroyed when deleted: the room goes with the list, after its items.
class FieldArena {
 public:
  static constexpr std::size_t kSize = 576;

  FieldArena() noexcept = default;
  FieldArena(const FieldArena&) = delete;
  FieldArena& operator=(const FieldArena&) = delete;

  // `size` octets aligned for a field, or null when they do not fit.
  void* Allocate(std::size_t size) noexcept {
    constexpr std::size_t kAlign = alignof(std::max_align_t);
    const std::size_t rounded = (size + kAlign - 1) / kAlign * kAlign;
    if (size > kSize || rounded > kSize - used_) return nullptr;
    void* p = room_ + used_;
    used_ += rounded;
    return p;
  }

 private:
  alignas(std::max_align_t) unsigned char room_[kSize];
  std::size_t used_ = 0;
};

// Fields that own text keep it in the same block as the object, right behind it: a field
// costs one allocation at most, and its block ends exactly where its text ends.

// A field with its own name and value.
class LiteralField final : public FieldCoding {
 public:
  // Placed in `arena` when given and there is room, else on the heap.
  static std::unique_ptr<LiteralField> Create(std::string_view name, std::string_view value, FieldKind kind,
                                              FieldArena* arena = nullptr);

  FieldKind kind() const noexcept override { return kind_; }
  std::unique_ptr<IFieldCoding> Clone() const override;

  // A field in an arena is destroyed only; its room is freed with the arena.
  static void operator delete(LiteralField* p, std::destroying_delete_t) noexcept {
    const bool in_arena = p->in_arena_;
    p->~LiteralField();
    if (!in_arena) ::operator delete(p);
  }

 private:
  LiteralField(std::size_t name_size, std::size_t value_size, FieldKind kind, bool in_arena) noexcept
      : kind_(kind), in_arena_(in_arena) {
    const char* text = reinterpret_cast<const char*>(this + 1);
    SetText({text, name_size}, {text + name_size, value_size});
  }

  FieldKind kind_;
  bool in_arena_;
};

// A whole entry of the static table (RFC 7541 Appendix A); kind is always with indexing.
// There is one object per entry, made at compile time and never changed: each Create hands
// out that object, and deleting it frees nothing, so that indexed fields cost no allocation.
class FieldStatic final : public FieldCoding {
 public:
  // `index` is 1 to 61.
  static std::unique_ptr<FieldStatic> Create(std::uint32_t index);

  FieldKind kind() const noexcept override { return FieldKind::kWithIndexing; }
  std::unique_ptr<IFieldCoding> Clone() const override;
  std::uint32_t index() const noexcept { return index_; }

  // The shared object stays: it is neither destroyed nor freed.
  static void operator delete(FieldStatic*, std::destroying_delete_t) noexcept {}

 private:
  friend struct StaticFields;
  constexpr FieldStatic(std::uint32_t index, std::string_view name, std::string_view value) noexcept
      : index_(index) {
    SetText(name, value);
    SetStaticEntry(index);
  }

  std::uint32_t index_;
};

// The name of a static entry with a value of its own.
class FieldNameStatic final : public FieldCoding {
 public:
  // `index` is 1 to 61. Placed in `arena` when given and there is room, else on the heap.
  static std::unique_ptr<FieldNameStatic> Create(std::uint32_t index, std::string_view value, FieldKind kind,
                                                 FieldArena* arena = nullptr);

  FieldKind kind() const noexcept override { return kind_; }
  std::unique_ptr<IFieldCoding> Clone() const override;
  std::uint32_t index() const noexcept { return index_; }

  // A field in an arena is destroyed only; its room is freed with the arena.
  static void operator delete(FieldNameStatic* p, std::destroying_delete_t) noexcept {
    const bool in_arena = p->in_arena_;
    p->~FieldNameStatic();
    if (!in_arena) ::operator delete(p);
  }

 private:
  FieldNameStatic(std::uint32_t index, std::size_t value_size, FieldKind kind, bool in_arena) noexcept;

  std::uint32_t index_;
  FieldKind kind_;
  bool in_arena_;
};

}  // namespace traffic_processing::protocollers::http::http_parser::hpack
