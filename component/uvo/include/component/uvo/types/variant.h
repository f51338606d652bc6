#pragma once
// The framework's tagged value {kind, payload} of property lists and the ASN.1 reader.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "component/uvo/rtl/object.h"
#include "component/uvo/serialization/object_holder.h"
#include "component/uvo/types/string.h"
#include "component/uvo/types/vector.h"

namespace uvo::types {

namespace variant_kind {
constexpr std::uint32_t empty = 0;
constexpr std::uint32_t null = 1;
constexpr std::uint32_t boolean = 2;
constexpr std::uint32_t i8 = 3;
constexpr std::uint32_t i16 = 4;
constexpr std::uint32_t i32 = 5;
constexpr std::uint32_t i64 = 6;
constexpr std::uint32_t u8 = 7;
constexpr std::uint32_t u16 = 8;
constexpr std::uint32_t u32 = 9;
constexpr std::uint32_t u64 = 10;
constexpr std::uint32_t value64 = 11;
constexpr std::uint32_t datetime = 12;  // 100 ns ticks since 1601-01-01 00:00 UTC
constexpr std::uint32_t object = 13;
constexpr std::uint32_t string = 14;
constexpr std::uint32_t u16string = 15;
constexpr std::uint32_t value128 = 16;
constexpr std::uint32_t holder = 17;
constexpr std::uint32_t byte_vector = 0x1007;
// Reference kinds: reference + k points at a value of kind k that the variant does not own.
constexpr std::uint32_t reference = 0x4000;

constexpr bool is_reference(std::uint32_t kind) noexcept {
  return (kind >= reference && kind <= reference + holder) || kind == reference + byte_vector;
}
}  // namespace variant_kind

class variant_t {
 public:
  using byte_vector_t = vector_t<std::uint8_t>;

  variant_t() noexcept { payload_.bytes16[0] = 0; }
  // Deep copies by kind: strings and vectors are copied, an interface gains a reference, an
  // owned record is rebuilt by its descriptor. A kind without known content throws
  // std::invalid_argument.
  variant_t(const variant_t& o);
  variant_t(variant_t&& o) noexcept;
  variant_t& operator=(const variant_t& o);
  variant_t& operator=(variant_t&& o) noexcept;
  ~variant_t() { destroy(); }

  std::uint32_t kind() const noexcept { return kind_; }

  // Scalars. Assigning keeps the payload of another kind only until the new one is built.
  void clear() noexcept;
  void set_null() noexcept { set_scalar(variant_kind::null, std::uint8_t{0}); }
  void set_bool(bool v) noexcept { set_scalar(variant_kind::boolean, static_cast<std::uint8_t>(v ? 1 : 0)); }
  void set_i8(std::int8_t v) noexcept { set_scalar(variant_kind::i8, v); }
  void set_i16(std::int16_t v) noexcept { set_scalar(variant_kind::i16, v); }
  void set_i32(std::int32_t v) noexcept { set_scalar(variant_kind::i32, v); }
  void set_i64(std::int64_t v) noexcept { set_scalar(variant_kind::i64, v); }
  void set_u8(std::uint8_t v) noexcept { set_scalar(variant_kind::u8, v); }
  void set_u16(std::uint16_t v) noexcept { set_scalar(variant_kind::u16, v); }
  void set_u32(std::uint32_t v) noexcept { set_scalar(variant_kind::u32, v); }
  void set_u64(std::uint64_t v) noexcept { set_scalar(variant_kind::u64, v); }
  void set_value64(std::uint64_t v) noexcept { set_scalar(variant_kind::value64, v); }
  void set_datetime(std::int64_t ticks) noexcept { set_scalar(variant_kind::datetime, ticks); }
  void set_value128(const std::uint8_t (&v)[16]) noexcept;

  // Owning kinds.
  void set_object(IObject* p) noexcept;  // takes a new reference
  void set_string(std::string_view text);
  void set_string(const string_t& text);
  void set_u16string(std::u16string_view text);
  void set_u16string(const u16string_t& text);
  void set_holder(const serialization::object_holder_t& h);
  void set_holder(serialization::object_holder_t&& h) noexcept;
  void set_bytes(const byte_vector_t& bytes);
  void set_bytes(byte_vector_t&& bytes) noexcept;
  // The variant becomes an empty value of the kind; the payload is returned for filling.
  string_t& emplace_string() noexcept;
  u16string_t& emplace_u16string() noexcept;
  byte_vector_t& emplace_bytes() noexcept;

  // A pointer to a value of kind referenced_kind, not owned.
  void set_reference(std::uint32_t referenced_kind, void* p) noexcept;

  // Payload access; the caller checks the kind first.
  template <class T>
  T scalar() const noexcept {
    static_assert(sizeof(T) <= 16);
    T v;
    std::memcpy(&v, payload_.bytes16, sizeof(T));
    return v;
  }
  bool as_bool() const noexcept { return payload_.u8 != 0; }
  const std::uint8_t* value128() const noexcept { return payload_.bytes16; }
  IObject* object() const noexcept { return payload_.object; }
  const string_t& string() const noexcept { return payload_.string; }
  const u16string_t& u16string() const noexcept { return payload_.u16string; }
  const serialization::object_holder_t& holder() const noexcept { return payload_.holder; }
  const byte_vector_t& bytes() const noexcept { return payload_.bytes; }
  void* reference() const noexcept { return payload_.pointer; }

 private:
  union payload_t {
    payload_t() noexcept {}
    ~payload_t() {}

    std::uint8_t u8;
    std::uint8_t bytes16[16];
    IObject* object;
    string_t string;
    u16string_t u16string;
    serialization::object_holder_t holder;
    byte_vector_t bytes;
    void* pointer;
  };

  template <class T>
  void set_scalar(std::uint32_t kind, T v) noexcept {
    destroy();
    std::memset(payload_.bytes16, 0, sizeof(payload_.bytes16));
    std::memcpy(payload_.bytes16, &v, sizeof(T));
    kind_ = kind;
  }
  // Destroys the payload; the kind is left for the caller to set.
  void destroy() noexcept;
  // Builds the payload of o's kind in this (destroyed) variant.
  void construct_copy(const variant_t& o);
  void construct_move(variant_t& o) noexcept;

  std::uint32_t kind_ = variant_kind::empty;
  payload_t payload_;
};

static_assert(sizeof(variant_t) == 56);

}  // namespace uvo::types
