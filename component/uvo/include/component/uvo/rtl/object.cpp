/*
 * Holds the one live-object counter behind module_lock and module_unlock, and the table search
 * behind ObjectImpl's QueryInterface.
 */
#include "component/uvo/rtl/object.h"

namespace uvo::detail {

std::atomic<std::uint32_t>& module_object_counter() noexcept {
  static std::atomic<std::uint32_t> counter{0};
  return counter;
}

void throw_bad_alloc() { throw std::bad_alloc(); }

void* find_iid_offset(void* object, iid_t iid, const iid_t* ids, const std::ptrdiff_t* offsets,
                      std::size_t count) noexcept {
  // The first match wins; index i pairs an id with its offset.
  for (std::size_t i = 0; i < count; ++i) {
    if (ids[i] == iid) return static_cast<char*>(object) + offsets[i];
  }
  return nullptr;
}

}  // namespace uvo::detail
