#pragma once
// Record meta-information: per record type its fields and the descriptor that constructs,
// copies, moves and destroys its values. A serializer outside the module reads these tables
// byte by byte, so every layout here is pinned.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "component/uvo/rtl/allocator.h"

namespace uvo {

// Per-type descriptor (interface table only).
struct SerObjDescriptorHelper {
  virtual void Construct(void* place, const void* source) = 0;
  virtual void* Create(const void* source, IAllocator* allocator) = 0;
  virtual void Destroy(void* object) noexcept = 0;
  virtual void Assign(const void* source, void* destination) = 0;
  virtual int Move(void* source, void* destination) = 0;

 protected:
  ~SerObjDescriptorHelper() = default;
};

// Descriptor of T. A scalar built without a source is left unwritten; any other type gets
// its default value (zero bytes for a plain record, the member defaults otherwise).
template <class T>
class SerObjDescriptorImpl : public SerObjDescriptorHelper {
 public:
  constexpr SerObjDescriptorImpl() noexcept = default;

  void Construct(void* place, const void* source) override {
    if (source) {
      ::new (place) T(*static_cast<const T*>(source));
    } else if constexpr (!std::is_scalar_v<T>) {
      ::new (place) T();
    }
  }

  // Allocates first and then builds through the (possibly replaced) Construct. A null
  // allocation yields null; a failing Construct hands the block back and propagates.
  void* Create(const void* source, IAllocator* allocator) override {
    if (!allocator) return nullptr;
    void* place = allocator->Allocate(sizeof(T), detail::element_alignment<T>);
    if (!place) return nullptr;
    try {
      Construct(place, source);
    } catch (...) {
      allocator->Deallocate(place);
      throw;
    }
    return place;
  }

  void Destroy(void* object) noexcept override { static_cast<T*>(object)->~T(); }

  void Assign(const void* source, void* destination) override {
    *static_cast<T*>(destination) = *static_cast<const T*>(source);
  }

  int Move(void* source, void* destination) override {
    if (source != destination) *static_cast<T*>(destination) = std::move(*static_cast<T*>(source));
    return 1;
  }
};

namespace serialization {

// Field type codes (the width of one value).
constexpr std::uint32_t kCodeU8 = 15;
constexpr std::uint32_t kCodeU16 = 17;
constexpr std::uint32_t kCodeU32 = 18;
constexpr std::uint32_t kCodeU64 = 19;
constexpr std::uint32_t kCodeValue64 = 32;  // 8-byte value (a double in the records)
constexpr std::uint32_t kCodeString = 33;
constexpr std::uint32_t kCodeBool = 38;
constexpr std::uint32_t kCodeDateTime = 39;
constexpr std::uint32_t kCodeU16String = 64;

// Field flags.
constexpr std::uint32_t kFieldPlain = 0;
constexpr std::uint32_t kFieldFixedArray = 0x4000;
constexpr std::uint32_t kFieldVector = 0x2000;
constexpr std::uint32_t kFieldNested = 0x20010000;
constexpr std::uint32_t kFieldBase = 0x20040080;
constexpr std::uint32_t kFieldCustom = 0x25;
constexpr std::uint32_t kFieldEnd = 0xFFFFFFFF;

// Type reference flags.
constexpr std::uint32_t kRefNested = 0x20010000;
constexpr std::uint32_t kRefBase = 0x20040080;
constexpr std::uint32_t kRefCustom = 0x22000000;
constexpr std::uint32_t kRefPlain = 0x02000000;

struct field_info_t;
struct meta_info_t;

// One field of a record. The size is a u64 whose high half is always zero, so readers that
// take bytes 24-27 as a u32 size followed by padding see the same value.
struct field_info_t {
  std::uint32_t code;
  const char* name;
  std::uint32_t flags;
  std::uint32_t offset;
  std::uint64_t size;
  const void* reserved1[2];
  const void* helper;  // type_ref_t, SerVectorHelper or null
  const void* reserved2;
};

// One type record. The descriptor points at the descriptor object placed right behind the
// record (meta_entry_t); two zero words follow that object.
struct meta_info_t {
  std::uint32_t type_id;
  const char* name;
  std::uint64_t size;
  const field_info_t* fields;
  SerObjDescriptorHelper* descriptor;
};

// Reference to a nested, base or custom type. The leading u64 2 reads as the u32 2 followed
// by four zero bytes. An inline type description of a custom scalar type has the same shape
// (flags kRefPlain, no value type, no entry), so value_type points at another type_ref_t.
struct type_ref_t {
  std::uint64_t kind;
  std::uint32_t flags;
  std::uint32_t constant;
  std::uint64_t size;
  const type_ref_t* value_type;
  meta_info_t* const* entry;  // registry slot of the referenced type record
  SerObjDescriptorHelper* descriptor;
};

// A type record together with its descriptor object and the two reserved words.
template <class T, class Descriptor = SerObjDescriptorImpl<T>>
struct meta_entry_t {
  constexpr meta_entry_t(std::uint32_t type_id, const char* name, const field_info_t* fields) noexcept
      : info{type_id, name, sizeof(T), fields, &descriptor_object} {}
  meta_entry_t(const meta_entry_t&) = delete;
  meta_entry_t& operator=(const meta_entry_t&) = delete;

  meta_info_t info;
  Descriptor descriptor_object;
  const void* reserved[2] = {};
};

// A type reference whose descriptor object is its next member. `entry` is the registry slot
// of the referenced type record; a custom scalar type has none and may point at a null slot.
template <class T, class Descriptor = SerObjDescriptorImpl<T>>
struct type_ref_entry_t {
  constexpr type_ref_entry_t(std::uint32_t flags, const type_ref_t* value_type,
                             meta_info_t* const* entry = nullptr) noexcept
      : ref{2, flags, 2, sizeof(T), value_type, entry, &descriptor_object} {}
  type_ref_entry_t(const type_ref_entry_t&) = delete;
  type_ref_entry_t& operator=(const type_ref_entry_t&) = delete;

  type_ref_t ref;
  Descriptor descriptor_object;
};

// A field record with its reserved words zero.
constexpr field_info_t make_field(std::uint32_t code, const char* name, std::uint32_t flags, std::uint32_t offset,
                                  std::uint64_t size, const void* helper = nullptr) noexcept {
  return {code, name, flags, offset, size, {}, helper, nullptr};
}

// The record that ends every field table: all zero but its flags.
inline constexpr field_info_t end_of_fields = make_field(0, nullptr, kFieldEnd, 0, 0);

// A reference to a nested or base record whose type record the family table holds at `entry`.
constexpr type_ref_t make_record_ref(std::uint32_t flags, std::uint64_t size, meta_info_t* const* entry) noexcept {
  return {2, flags, 2, size, nullptr, entry, nullptr};
}

// The plain unsigned 64-bit type: the value type of optional 64-bit fields.
inline constinit type_ref_entry_t<unsigned long> plain_u64_type_ref{kRefPlain, nullptr};

static_assert(std::endian::native == std::endian::little, "the tables are read as little-endian data");
static_assert(sizeof(void*) == 8);

static_assert(sizeof(field_info_t) == 64);
static_assert(offsetof(field_info_t, code) == 0);
static_assert(offsetof(field_info_t, name) == 8);
static_assert(offsetof(field_info_t, flags) == 16);
static_assert(offsetof(field_info_t, offset) == 20);
static_assert(offsetof(field_info_t, size) == 24);
static_assert(offsetof(field_info_t, reserved1) == 32);
static_assert(offsetof(field_info_t, helper) == 48);
static_assert(offsetof(field_info_t, reserved2) == 56);

static_assert(sizeof(meta_info_t) == 40);
static_assert(offsetof(meta_info_t, type_id) == 0);
static_assert(offsetof(meta_info_t, name) == 8);
static_assert(offsetof(meta_info_t, size) == 16);
static_assert(offsetof(meta_info_t, fields) == 24);
static_assert(offsetof(meta_info_t, descriptor) == 32);

static_assert(sizeof(type_ref_t) == 48);
static_assert(offsetof(type_ref_t, kind) == 0);
static_assert(offsetof(type_ref_t, flags) == 8);
static_assert(offsetof(type_ref_t, constant) == 12);
static_assert(offsetof(type_ref_t, size) == 16);
static_assert(offsetof(type_ref_t, value_type) == 24);
static_assert(offsetof(type_ref_t, entry) == 32);
static_assert(offsetof(type_ref_t, descriptor) == 40);

static_assert(sizeof(SerObjDescriptorImpl<unsigned long>) == sizeof(void*));

// The entries hold a polymorphic member, so they are not standard-layout; their offsets are
// still fixed by the ABI and pinned here.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
static_assert(sizeof(meta_entry_t<unsigned long>) == 64);
static_assert(offsetof(meta_entry_t<unsigned long>, info) == 0);
static_assert(offsetof(meta_entry_t<unsigned long>, descriptor_object) == 40);
static_assert(offsetof(meta_entry_t<unsigned long>, reserved) == 48);
static_assert(sizeof(type_ref_entry_t<unsigned long>) == 56);
static_assert(offsetof(type_ref_entry_t<unsigned long>, ref) == 0);
static_assert(offsetof(type_ref_entry_t<unsigned long>, descriptor_object) == 48);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace serialization
}  // namespace uvo
