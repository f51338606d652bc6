#pragma once
// Container helpers of array and vector fields: a serializer reaches the elements of a
// record's containers through them. No exception leaves an operation.
#include <cstddef>
#include <cstdint>

#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/rtl/result.h"
#include "component/uvo/serialization/meta_info.h"
#include "component/uvo/types/vector.h"

namespace uvo {

struct SerVectorHelper {
  virtual result_t Resize(void* container, std::uint32_t count) noexcept = 0;
  virtual result_t GetSize(const void* container, std::uint32_t* count) noexcept = 0;
  virtual result_t GetElement(void* container, std::uint32_t index, void** element) noexcept = 0;
  virtual result_t GetElementDescriptor(SerObjDescriptorHelper** descriptor) noexcept = 0;
  virtual result_t GetElementSize(std::uint32_t* size) noexcept = 0;

 protected:
  ~SerVectorHelper() = default;
};

template <class Container>
class SerVectorHelperImpl;

namespace detail {

// The element types of the record containers (bytes, u32, UTF-16 strings) have no
// descriptor of their own.
inline result_t no_element_descriptor(SerObjDescriptorHelper** descriptor) noexcept {
  if (!descriptor) return eInvalidArgument;
  *descriptor = nullptr;
  return eNotFound;
}

}  // namespace detail

// Fixed array E[N]: its size is part of the type.
template <class E, std::size_t N>
class SerVectorHelperImpl<E[N]> final : public SerVectorHelper {
 public:
  // The one helper; constant tables take its address.
  static SerVectorHelperImpl helper_object;
  static SerVectorHelperImpl& instance() noexcept { return helper_object; }

  result_t Resize(void* container, std::uint32_t count) noexcept override {
    if (!container) return eInvalidArgument;
    return count == N ? sOk : eUnexpected;
  }
  result_t GetSize(const void* container, std::uint32_t* count) noexcept override {
    if (!container || !count) return eInvalidArgument;
    *count = static_cast<std::uint32_t>(N);
    return sOk;
  }
  result_t GetElement(void* container, std::uint32_t index, void** element) noexcept override {
    if (!container || !element || index > N - 1) return eInvalidArgument;
    *element = static_cast<E*>(container) + index;
    return sOk;
  }
  result_t GetElementDescriptor(SerObjDescriptorHelper** descriptor) noexcept override {
    return detail::no_element_descriptor(descriptor);
  }
  result_t GetElementSize(std::uint32_t* size) noexcept override {
    if (!size) return eInvalidArgument;
    *size = sizeof(E);
    return sOk;
  }

 private:
  constexpr SerVectorHelperImpl() noexcept = default;
};

template <class E, class A>
class SerVectorHelperImpl<types::vector_t<E, A>> final : public SerVectorHelper {
  using vector_type = types::vector_t<E, A>;

 public:
  // The one helper; constant tables take its address.
  static SerVectorHelperImpl helper_object;
  static SerVectorHelperImpl& instance() noexcept { return helper_object; }

  // Shrinking destroys the elements beyond the count; growing appends zeros or empty
  // strings, reallocating by the vector's growth rule. A failure leaves the vector as it was.
  result_t Resize(void* container, std::uint32_t count) noexcept override {
    if (!container) return eInvalidArgument;
    try {
      static_cast<vector_type*>(container)->resize(count);
      return sOk;
    } catch (...) {
      return trace_exception_and_get_result(nullptr, nullptr);
    }
  }
  result_t GetSize(const void* container, std::uint32_t* count) noexcept override {
    if (!container || !count) return eInvalidArgument;
    *count = static_cast<std::uint32_t>(static_cast<const vector_type*>(container)->size());
    return sOk;
  }
  result_t GetElement(void* container, std::uint32_t index, void** element) noexcept override {
    if (!element || !container) return eInvalidArgument;
    auto* v = static_cast<vector_type*>(container);
    if (index >= v->size()) return eInvalidArgument;
    *element = v->data() + index;
    return sOk;
  }
  result_t GetElementDescriptor(SerObjDescriptorHelper** descriptor) noexcept override {
    return detail::no_element_descriptor(descriptor);
  }
  result_t GetElementSize(std::uint32_t* size) noexcept override {
    if (!size) return eInvalidArgument;
    *size = sizeof(E);
    return sOk;
  }

 private:
  constexpr SerVectorHelperImpl() noexcept = default;
};

template <class E, std::size_t N>
constinit SerVectorHelperImpl<E[N]> SerVectorHelperImpl<E[N]>::helper_object{};

template <class E, class A>
constinit SerVectorHelperImpl<types::vector_t<E, A>> SerVectorHelperImpl<types::vector_t<E, A>>::helper_object{};

// The helper of a container type as a field record's helper pointer.
template <class Container>
constexpr const void* vector_helper_of() noexcept {
  return static_cast<const SerVectorHelper*>(&SerVectorHelperImpl<Container>::helper_object);
}

}  // namespace uvo
