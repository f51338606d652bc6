#pragma once
// Calls an interface operation by its slot number, the way a host that knows only the table
// layout does: the object's first word points at the table, and the object is the first
// argument.
#include <cstddef>

namespace slot_call {

template <class R, class... A>
R Call(void* iface, std::size_t slot, A... args) {
  using Fn = R (*)(void*, A...);
  void* const* table = *static_cast<void* const* const*>(iface);
  return reinterpret_cast<Fn>(table[slot])(iface, args...);
}

}  // namespace slot_call
