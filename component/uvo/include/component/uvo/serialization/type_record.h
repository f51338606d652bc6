#pragma once
// Compact type descriptions and the value engine that destroys and copies values by walking
// them. Descriptions are constant data built into the program.
#include <cstddef>
#include <cstdint>
#include <utility>

namespace uvo::serialization {

struct meta_info_t;

// Stored description: header range {u8 flags, varint size, type record} plus a table of
// further descriptions that the record refers to by index.
struct packed_type_t {
  const std::uint8_t* header;  // varint length, then the header bytes
  const packed_type_t* const* table;
};

// Flag bits the engine acts on.
constexpr std::uint8_t kFlagNoDestroy = 0x04;
constexpr std::uint8_t kFlagBytewise = 0x08;

enum tag_t : std::uint8_t {
  kTagTableRef = 0,
  kTagPrimitive = 1,
  kTagOpaque = 2,
  kTagArray = 3,
  kTagRecord = 4,
  kTagRecord2 = 5,
  kTagInterface = 6,
  kTagVector = 7,
  kTagOptional = 8,
  kTagInterfaceRef = 9,
  kTagPair = 10,
  kTagCustom = 11,
};

// Primitive codes with work to do.
constexpr std::uint8_t kPrimNone = 0;
constexpr std::uint8_t kPrimString = 7;
constexpr std::uint8_t kPrimU16String = 8;
constexpr std::uint8_t kPrimU32String = 9;
constexpr std::uint8_t kPrimResult = 20;
constexpr std::uint8_t kPrimErrno = 21;
constexpr std::uint8_t kPrimU64 = 22;
constexpr std::uint8_t kPrimI64 = 23;
constexpr std::uint8_t kPrimPropertyValue = 32;

struct type_view_t {
  const void* table = nullptr;  // packed_type_t const* const*, or meta_info_t const* for tag 11
  std::uint64_t size = 0;
  std::uint8_t flags = 0;
  const std::uint8_t* record = nullptr;
  std::uint64_t record_length = 0;

  static type_view_t from_packed(const packed_type_t& packed) noexcept;
  // View of a component: header bytes {flags, varint size, record} in [begin, end).
  static type_view_t from_header(const void* table, const std::uint8_t* begin, const std::uint8_t* end) noexcept;
};

// Unsigned LEB128, at most five bytes; a fifth byte with bit 7 set reads as 0.
std::uint32_t read_varint(const std::uint8_t*& cursor) noexcept;
// A varint length n and n bytes; length 0 is the empty range.
std::pair<const std::uint8_t*, const std::uint8_t*> read_range(const std::uint8_t*& cursor) noexcept;

void destroy_value(const type_view_t& type, void* value) noexcept;
void destroy_range(const type_view_t& element, void* first, void* last) noexcept;
void destroy_fields(const void* table, const std::uint8_t* fields_begin, const std::uint8_t* fields_end,
                    void* record) noexcept;

void copy_construct_value(const type_view_t& type, void* dst, const void* src);
void copy_value(const type_view_t& type, void* dst, const void* src);
void copy_construct_range(const type_view_t& element, const void* first, const void* last, void* dst);
void copy_construct_vector(const type_view_t& element, void* dst, const void* src);

}  // namespace uvo::serialization
