#pragma once
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/rtl/object.h"

namespace uvo {
namespace detail {
constexpr const char* kQueryInterfaceCastFile = "rtl/query_interface_cast";
constexpr std::int32_t kQueryInterfaceCastLine = 33;
[[noreturn]] void throw_bad_query_interface(iid_t iid);
}  // namespace detail

// Referenced pointer to I; null for a null source; a failed query throws
// BadQueryInterfaceException.
template <class I, class From>
ref_ptr<I> query_interface_cast(From* source) {
  if (!source) return nullptr;
  void* out = nullptr;
  if (failed(source->QueryInterface(I::iid, &out)) || !out) detail::throw_bad_query_interface(I::iid);
  return ref_ptr<I>::adopt(static_cast<I*>(out));
}

// Referenced pointer to I, or null when the source is null or does not answer I. The out slot
// of a failed query is never read.
template <class I, class From>
ref_ptr<I> try_query_interface(From* source) noexcept {
  if (!source) return nullptr;
  void* out = nullptr;
  if (failed(source->QueryInterface(I::iid, &out))) return nullptr;
  return ref_ptr<I>::adopt(static_cast<I*>(out));
}

}  // namespace uvo
