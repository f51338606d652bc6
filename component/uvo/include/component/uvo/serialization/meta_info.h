#pragma once
// Record meta-information: per record type its fields and the descriptor that constructs,
// copies and destroys its values.
#include <cstddef>
#include <cstdint>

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

namespace serialization {

struct field_info_t;

struct meta_info_t {
  std::uint32_t type_id;
  const char* name;
  std::uint64_t size;
  const field_info_t* fields;
  SerObjDescriptorHelper* descriptor;  // points at the next member
  void* descriptor_object;             // the descriptor's interface table pointer
  void* reserved[2];
};

static_assert(sizeof(meta_info_t) == 64);
static_assert(offsetof(meta_info_t, descriptor) == 32);

}  // namespace serialization
}  // namespace uvo
