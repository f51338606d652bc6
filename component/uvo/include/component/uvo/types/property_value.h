/*
 * Holds one value of a run-time type in a heap block, described by a type view and a type code.
 * The object owns its block: copying duplicates the content, while moving hands the block over and
 * leaves the source empty. Both assignments build a temporary and swap with it, so the old value
 * is freed when the temporary dies. The readers return zero or null for an empty value.
 */
#pragma once
// A typed value: one heap value together with its compact type description.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "component/uvo/serialization/type_record.h"
#include "component/uvo/types/string.h"

namespace uvo::types {

class property_value_t {
 public:
  // The empty value: no table, size 0, flags 0x1F, record {1, 0}.
  property_value_t() noexcept;
  property_value_t(const property_value_t& o);
  property_value_t(property_value_t&& o) noexcept
      : type(o.type), value(std::exchange(o.value, nullptr)), type_code(o.type_code) {
    // Nulling the pointer alone would leave the source describing a type it no longer holds; this
    // reset makes it equal to a default-built value.
    o.type = empty_type();
    o.type_code = 0;
  }
  property_value_t& operator=(const property_value_t& o) {
    if (this != &o) {
      // The copy may throw, and it does so before this object has changed.
      property_value_t tmp(o);
      swap(tmp);
    }
    return *this;
  }
  property_value_t& operator=(property_value_t&& o) noexcept {
    if (this != &o) {
      property_value_t tmp(std::move(o));
      swap(tmp);
    }
    return *this;
  }
  ~property_value_t();

  void swap(property_value_t& o) noexcept {
    std::swap(type, o.type);
    std::swap(value, o.value);
    std::swap(type_code, o.type_code);
  }

  // Scalars of 4 or 8 bytes (codes 20, 21, 22, 23 and other scalar codes).
  static property_value_t make_u32(std::uint8_t code, std::uint32_t v);
  static property_value_t make_u64(std::uint8_t code, std::uint64_t v);
  static property_value_t make_string(std::string_view text);
  static property_value_t make_u16string(const u16string_t& text);

  bool empty() const noexcept { return value == nullptr; }
  std::uint32_t as_u32() const noexcept {
    std::uint32_t v = 0;
    // Only the size is tested, not the code: an 8-byte value yields its first four bytes, and a
    // smaller one yields 0.
    if (value && type.size >= 4) std::memcpy(&v, value, 4);
    return v;
  }
  std::uint64_t as_u64() const noexcept {
    std::uint64_t v = 0;
    if (value && type.size >= 8) std::memcpy(&v, value, 8);
    return v;
  }
  const string_t* as_string() const noexcept {
    return type_code == serialization::kPrimString ? static_cast<const string_t*>(value) : nullptr;
  }
  const u16string_t* as_u16string() const noexcept {
    return type_code == serialization::kPrimU16String ? static_cast<const u16string_t*>(value) : nullptr;
  }

  static serialization::type_view_t empty_type() noexcept;

  serialization::type_view_t type;
  void* value = nullptr;
  std::uint32_t type_code = 0;
};

static_assert(sizeof(serialization::type_view_t) == 40);
// 40 bytes of view, 8 of pointer, 4 of code and 4 of tail padding make 56.
static_assert(sizeof(property_value_t) == 56);

}  // namespace uvo::types
