#include "component/uvo/serialization/object_holder.h"

#include <stdexcept>
#include <utility>

namespace uvo::serialization {

namespace {

// A copy of the held object: owned objects are rebuilt through the type's descriptor (two
// holders of one block would both free it); an object without an allocator is not owned, so
// its address is shared.
void* copy_object(const object_holder_t& o) {
  if (!o.object || !o.allocator.get()) return o.object;
  if (!o.type || !o.type->descriptor) throw std::invalid_argument("object_holder_t: object without a type");
  void* copy = o.type->descriptor->Create(o.object, o.allocator.get());
  if (!copy) detail::throw_bad_alloc();
  return copy;
}

}  // namespace

object_holder_t::object_holder_t(const object_holder_t& o)
    : object(copy_object(o)), type(o.type), allocator(o.allocator) {}

object_holder_t::object_holder_t(object_holder_t&& o) noexcept
    : object(std::exchange(o.object, nullptr)), type(o.type), allocator(o.allocator) {}

object_holder_t& object_holder_t::operator=(const object_holder_t& o) {
  if (this != &o) {
    object_holder_t copy(o);
    swap(copy);
  }
  return *this;
}

object_holder_t& object_holder_t::operator=(object_holder_t&& o) noexcept {
  if (this != &o) {
    object_holder_t moved(std::move(o));
    swap(moved);
  }
  return *this;
}

void object_holder_t::swap(object_holder_t& o) noexcept {
  std::swap(object, o.object);
  std::swap(type, o.type);
  allocator.swap(o.allocator);
}

void object_holder_t::reset() noexcept {
  if (allocator.get() && object) {
    if (type && type->descriptor) type->descriptor->Destroy(object);
    allocator.get()->Deallocate(object);
  }
  object = nullptr;
}

}  // namespace uvo::serialization
