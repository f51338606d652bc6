/*
 * Builds, copies and destroys heap values that carry their own type description. The factories
 * allocate a block with malloc, fill it, then attach a view of a static two-byte record and the
 * type code. That view later steers the object: copying hands it to copy_value, and destruction
 * checks its flags before calling destroy_value. A block is attached to an object only once its
 * content is complete, so the destructor does not meet a half-built value.
 */
#include "component/uvo/types/property_value.h"

#include <array>

namespace uvo::types {
namespace {

using serialization::type_view_t;

// Two-byte primitive records {tag 1, code}.
template <std::uint8_t Code>
constexpr std::uint8_t kPrimitiveRecord[2] = {serialization::kTagPrimitive, Code};

type_view_t primitive_view(const std::uint8_t* record, std::uint64_t size, std::uint8_t flags) noexcept {
  type_view_t t;
  t.size = size;
  t.flags = flags;
  // The view points at the record, so the record must outlive the values described by it; the
  // callers here pass constexpr tables with static storage.
  t.record = record;
  t.record_length = 2;
  return t;
}

// One record per code; a scalar's record only has to carry its code.
constexpr auto kScalarRecords = [] {
  std::array<std::array<std::uint8_t, 2>, 256> r{};
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = {serialization::kTagPrimitive, static_cast<std::uint8_t>(i)};
  return r;
}();

// The table's 256 entries cover the whole range of an 8-bit code, so the index needs no check.
const std::uint8_t* scalar_record(std::uint8_t code) noexcept { return kScalarRecords[code].data(); }

constexpr std::uint8_t kScalarFlags = 0x1E;  // no destruction, bytewise copy
constexpr std::uint8_t kOwningFlags = 0x10;  // destroyed and copied by the engine

}  // namespace

type_view_t property_value_t::empty_type() noexcept {
  return primitive_view(kPrimitiveRecord<serialization::kPrimNone>, 0, 0x1F);
}

property_value_t::property_value_t() noexcept : type(empty_type()) {}

property_value_t::property_value_t(const property_value_t& o) : type(o.type), type_code(o.type_code) {
  // An empty source leaves value at its null default, so the copy owns nothing.
  if (type.size == 0 || !o.value) return;
  void* block = std::malloc(type.size);
  if (!block) throw std::bad_alloc();
  try {
    serialization::copy_value(type, block, o.value);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the block has to be
    // freed here.
    std::free(block);
    throw;
  }
  value = block;
}

property_value_t::~property_value_t() {
  if (!value) return;
  // The flag only decides whether the content needs destroying; the block itself came from malloc
  // and is freed either way.
  if (!(type.flags & serialization::kFlagNoDestroy)) serialization::destroy_value(type, value);
  std::free(value);
}

property_value_t property_value_t::make_u32(std::uint8_t code, std::uint32_t v) {
  property_value_t p;
  void* block = std::malloc(4);
  if (!block) throw std::bad_alloc();
  std::memcpy(block, &v, 4);
  p.type = primitive_view(scalar_record(code), 4, kScalarFlags);
  p.value = block;
  p.type_code = code;
  return p;
}

property_value_t property_value_t::make_u64(std::uint8_t code, std::uint64_t v) {
  property_value_t p;
  void* block = std::malloc(8);
  if (!block) throw std::bad_alloc();
  std::memcpy(block, &v, 8);
  p.type = primitive_view(scalar_record(code), 8, kScalarFlags);
  p.value = block;
  p.type_code = code;
  return p;
}

property_value_t property_value_t::make_string(std::string_view text) {
  property_value_t p;
  void* block = std::malloc(sizeof(string_t));
  if (!block) throw std::bad_alloc();
  try {
    ::new (block) string_t(text.data(), text.size());
  } catch (...) {
    // p is still empty at this point and does not own the block, so it is released by hand.
    std::free(block);
    throw;
  }
  p.type = primitive_view(kPrimitiveRecord<serialization::kPrimString>, sizeof(string_t), kOwningFlags);
  p.value = block;
  p.type_code = serialization::kPrimString;
  return p;
}

property_value_t property_value_t::make_u16string(const u16string_t& text) {
  property_value_t p;
  void* block = std::malloc(sizeof(u16string_t));
  if (!block) throw std::bad_alloc();
  try {
    ::new (block) u16string_t(text);
  } catch (...) {
    std::free(block);
    throw;
  }
  p.type = primitive_view(kPrimitiveRecord<serialization::kPrimU16String>, sizeof(u16string_t), kOwningFlags);
  p.value = block;
  p.type_code = serialization::kPrimU16String;
  return p;
}

}  // namespace uvo::types
