#pragma once
// One instance of a registered record: the object, its type record and the allocator that
// allocated it.
#include <cstddef>

#include "component/uvo/rtl/allocator.h"
#include "component/uvo/serialization/meta_info.h"

namespace uvo::serialization {

// The holder owns the object only when it has an allocator: it then destroys the object
// through the type's descriptor and frees it through the allocator. A copy of an owned object
// is a new object built by the type's descriptor in the source's allocator.
struct object_holder_t {
  void* object = nullptr;
  const meta_info_t* type = nullptr;
  abi_v1_allocator allocator;

  object_holder_t() noexcept = default;
  // Takes over the object; the allocator gains a reference.
  object_holder_t(void* object_, const meta_info_t* type_, IAllocator* allocator_) noexcept
      : object(object_), type(type_), allocator(allocator_) {}
  object_holder_t(const object_holder_t& o);
  object_holder_t(object_holder_t&& o) noexcept;
  object_holder_t& operator=(const object_holder_t& o);
  object_holder_t& operator=(object_holder_t&& o) noexcept;
  ~object_holder_t() { reset(); }

  void swap(object_holder_t& o) noexcept;

  // Destroys and frees an owned object; the allocator reference and the type stay.
  void reset() noexcept;
};

static_assert(sizeof(object_holder_t) == 24);
static_assert(offsetof(object_holder_t, object) == 0);
static_assert(offsetof(object_holder_t, type) == 8);
static_assert(offsetof(object_holder_t, allocator) == 16);

}  // namespace uvo::serialization
