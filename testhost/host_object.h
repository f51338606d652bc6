#pragma once
// Reference counting for the host's own objects. They are not module objects, so they do not
// count in the module's live-object counter.
#include <atomic>
#include <cstdint>

#include "component/uvo/rtl/object.h"

namespace testhost {

// Implements IObject for a class that lists its interfaces with uvo::object::Ifaces.
template <class C>
class HostObject final : public C {
 public:
  template <class... Args>
  static HostObject* Create(Args&&... args) {
    return new HostObject(std::forward<Args>(args)...);
  }

  std::uint32_t AddRef() noexcept override { return refs_.fetch_add(1) + 1; }
  std::uint32_t Release() noexcept override {
    std::uint32_t left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  uvo::result_t QueryInterface(uvo::iid_t iid, void** out) noexcept override {
    void* p = find(iid, static_cast<typename C::uvo_iface_list*>(nullptr));
    if (!p) {
      // A class may answer ids outside its list (another object's interface) with QueryOther.
      if constexpr (requires { C::QueryOther(iid, out); }) return C::QueryOther(iid, out);
      return uvo::eNoInterface;
    }
    AddRef();
    *out = p;
    return uvo::sOk;
  }
  std::uint32_t refs() const noexcept { return refs_.load(); }

 private:
  template <class... Args>
  explicit HostObject(Args&&... args) : C(std::forward<Args>(args)...) {}
  ~HostObject() = default;

  template <class First, class... Rest>
  void* find(uvo::iid_t iid, uvo::detail::type_list<First, Rest...>*) noexcept {
    if (iid == 0) return uvo::detail::iface_cast<HostObject, First>(this);
    void* p = nullptr;
    ((p == nullptr && iid == First::iid) ? (void)(p = uvo::detail::iface_cast<HostObject, First>(this)) : (void)0);
    (((p == nullptr && iid == Rest::iid) ? (void)(p = uvo::detail::iface_cast<HostObject, Rest>(this)) : (void)0), ...);
    return p;
  }

  std::atomic<std::uint32_t> refs_{1};
};

// Creates a host object and hands out its reference as a ref_ptr of the class.
template <class C, class... Args>
uvo::ref_ptr<HostObject<C>> make(Args&&... args) {
  return uvo::ref_ptr<HostObject<C>>::adopt(HostObject<C>::Create(std::forward<Args>(args)...));
}

}  // namespace testhost
