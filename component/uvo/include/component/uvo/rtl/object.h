#pragma once
// The object model: interfaces with 32-bit ids, one shared reference count per object,
// QueryInterface tables, and the module's live-object counter.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

#include "component/uvo/rtl/result.h"

namespace uvo {

using iid_t = std::uint32_t;

// Root of every framework interface. Slot order is the host's ABI: 0 AddRef, 1 Release,
// 2 QueryInterface. Interfaces have no virtual destructor, so that no slot is added.
struct IObject {
  static constexpr iid_t iid = 0x00000000;
  virtual std::uint32_t AddRef() noexcept = 0;
  virtual std::uint32_t Release() noexcept = 0;
  virtual result_t QueryInterface(iid_t iid, void** out) noexcept = 0;

 protected:
  ~IObject() = default;
};

struct IShutdown : IObject {
  static constexpr iid_t iid = 0xFE614BF3;
  virtual result_t Shutdown() noexcept = 0;

 protected:
  ~IShutdown() = default;
};

struct IRunnable : IObject {
  static constexpr iid_t iid = 0xE8305A5D;
  virtual result_t Run() noexcept = 0;

 protected:
  ~IRunnable() = default;
};

template <class I>
constexpr iid_t iid_of = I::iid;

// Reference helpers; neither accepts null.
template <class I>
inline I* add_ref(I* p) noexcept {
  p->AddRef();
  return p;
}
template <class I>
inline void release(I* p) noexcept {
  p->Release();
}

// Owning interface pointer: holds one reference.
template <class I>
class ref_ptr {
 public:
  ref_ptr() noexcept = default;
  ref_ptr(std::nullptr_t) noexcept {}
  // Takes a new reference to p.
  explicit ref_ptr(I* p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  // Takes over the caller's reference.
  static ref_ptr adopt(I* p) noexcept {
    ref_ptr r;
    r.p_ = p;
    return r;
  }
  ref_ptr(const ref_ptr& o) noexcept : ref_ptr(o.p_) {}
  ref_ptr(ref_ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, I*>>>
  ref_ptr(ref_ptr<U>&& o) noexcept : p_(o.detach()) {}
  ref_ptr& operator=(ref_ptr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ref_ptr() {
    if (p_) p_->Release();
  }

  I* get() const noexcept { return p_; }
  I* operator->() const noexcept { return p_; }
  I& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  I* detach() noexcept { return std::exchange(p_, nullptr); }
  void reset() noexcept { ref_ptr().swap(*this); }
  void swap(ref_ptr& o) noexcept { std::swap(p_, o.p_); }
  // For out parameters: releases what is held and hands out the slot.
  I** put() noexcept {
    reset();
    return &p_;
  }
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

 private:
  I* p_ = nullptr;
};

// Optional interface holder {pointer, presence flag}.
template <class I>
class optional_ptr {
 public:
  optional_ptr() noexcept = default;
  // Takes over the caller's reference.
  explicit optional_ptr(I* p) noexcept : p_(p), present_(1) {}
  optional_ptr(optional_ptr&& o) noexcept
      : p_(std::exchange(o.p_, nullptr)), present_(std::exchange(o.present_, 0)) {}
  optional_ptr& operator=(optional_ptr&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
      present_ = std::exchange(o.present_, 0);
    }
    return *this;
  }
  optional_ptr(const optional_ptr&) = delete;
  optional_ptr& operator=(const optional_ptr&) = delete;
  ~optional_ptr() { reset(); }

  bool has_value() const noexcept { return present_ != 0; }
  I* get() const noexcept { return p_; }
  I* operator->() const noexcept { return p_; }
  void reset() noexcept {
    if (present_ && p_) p_->Release();
    p_ = nullptr;
    present_ = 0;
  }

 private:
  I* p_ = nullptr;
  std::uint8_t present_ = 0;
};

namespace detail {

// The module's live-object counter; 0 at load.
std::atomic<std::uint32_t>& module_object_counter() noexcept;
inline void module_lock() noexcept { module_object_counter().fetch_add(1, std::memory_order_seq_cst); }
inline void module_unlock() noexcept { module_object_counter().fetch_sub(1, std::memory_order_seq_cst); }
inline std::uint32_t module_object_count() noexcept {
  return module_object_counter().load(std::memory_order_seq_cst);
}

[[noreturn]] void throw_bad_alloc();

// QueryInterface search over parallel tables of ids and offsets from the object's start.
void* find_iid_offset(void* object, iid_t iid, const iid_t* ids, const std::ptrdiff_t* offsets,
                      std::size_t count) noexcept;

template <class... T>
struct type_list {};

// True when I is a proper base of one of Others.
template <class I, class... Others>
constexpr bool is_base_of_any = ((std::is_base_of_v<I, Others> && !std::is_same_v<I, Others>) || ...);

// Keeps each listed interface that is not a base of another listed one, so that no interface
// is inherited twice, in whatever order the list names them.
template <class All, class Out, class... In>
struct keep_ifaces;
template <class... All, class... Out>
struct keep_ifaces<type_list<All...>, type_list<Out...>> {
  using type = type_list<Out...>;
};
template <class... All, class... Out, class I, class... Rest>
struct keep_ifaces<type_list<All...>, type_list<Out...>, I, Rest...> {
  using type = typename keep_ifaces<
      type_list<All...>,
      std::conditional_t<is_base_of_any<I, All...>, type_list<Out...>, type_list<Out..., I>>, Rest...>::type;
};

template <class L>
struct inherit_all;
template <class... K>
struct inherit_all<type_list<K...>> : K... {};

template <class... Is>
struct inherit_ifaces {
  using kept = typename keep_ifaces<type_list<Is...>, type_list<>, Is...>::type;
  using type = inherit_all<kept>;
};

// The first kept interface that is, or derives from, I.
template <class I, class L>
struct holder_of;
template <class I, class K, class... Rest>
struct holder_of<I, type_list<K, Rest...>> {
  using type = std::conditional_t<std::is_base_of_v<I, K>, K, typename holder_of<I, type_list<Rest...>>::type>;
};
template <class I>
struct holder_of<I, type_list<>> {
  using type = void;
};

}  // namespace detail

namespace object {

// The interfaces an object answers to, in order.
template <class... Is>
struct Ifaces : detail::inherit_ifaces<Is...>::type {
  using uvo_iface_list = detail::type_list<Is...>;
  using uvo_kept_list = typename detail::inherit_ifaces<Is...>::kept;

 protected:
  Ifaces() = default;
  ~Ifaces() = default;
};

}  // namespace object

namespace detail {

template <class C, class I>
I* iface_cast(C* object) noexcept {
  using Holder = typename holder_of<I, typename C::uvo_kept_list>::type;
  static_assert(!std::is_void_v<Holder>, "interface not listed");
  return static_cast<I*>(static_cast<Holder*>(object));
}

template <class C, class First, class... Rest>
struct qi_table {
  static constexpr std::size_t count = 2 + sizeof...(Rest);
  static constexpr iid_t ids[count] = {0, First::iid, Rest::iid...};
  static void offsets(C* object, std::ptrdiff_t* out) noexcept {
    const char* base = reinterpret_cast<const char*>(object);
    std::ptrdiff_t values[count] = {
        reinterpret_cast<const char*>(iface_cast<C, First>(object)) - base,
        reinterpret_cast<const char*>(iface_cast<C, First>(object)) - base,
        (reinterpret_cast<const char*>(iface_cast<C, Rest>(object)) - base)...};
    for (std::size_t i = 0; i < count; ++i) out[i] = values[i];
  }
};

template <class C, class L>
struct qi_table_of;
template <class C, class... Is>
struct qi_table_of<C, type_list<Is...>> {
  using type = qi_table<C, Is...>;
};

// Reference count shared by every interface of one object; starts at 1.
template <std::uint32_t Initial>
class RefCounterT {
 public:
  std::uint32_t add() noexcept { return count_.fetch_add(1, std::memory_order_seq_cst) + 1; }
  std::uint32_t sub() noexcept { return count_.fetch_sub(1, std::memory_order_seq_cst) - 1; }
  std::uint32_t value() const noexcept { return count_.load(); }

 private:
  std::atomic<std::uint32_t> count_{Initial};
};
using RefCounter = RefCounterT<1u>;

struct ObjectLifetimeBase {};

}  // namespace detail

// Stateless allocator over malloc and free for module objects.
struct abi_v2_allocator {
  static void* allocate(std::size_t n) noexcept { return std::malloc(n); }
  static void deallocate(void* p) noexcept { std::free(p); }
};

namespace detail {

// The concrete class of every module object.
template <class C, class Alloc = abi_v2_allocator, class Lifetime = ObjectLifetimeBase>
class ObjectImpl final : public C {
 public:
  template <class... Args>
  static ObjectImpl* Create(Args&&... args) {
    void* mem = Alloc::allocate(sizeof(ObjectImpl));
    if (!mem) throw std::bad_alloc();
    module_lock();
    try {
      return ::new (mem) ObjectImpl(std::forward<Args>(args)...);
    } catch (...) {
      module_unlock();
      Alloc::deallocate(mem);
      throw;
    }
  }

  std::uint32_t AddRef() noexcept override { return refs_.add(); }
  std::uint32_t Release() noexcept override {
    std::uint32_t left = refs_.sub();
    if (left == 0) {
      this->~ObjectImpl();
      module_unlock();
      Alloc::deallocate(this);
    }
    return left;
  }
  result_t QueryInterface(iid_t iid, void** out) noexcept override {
    using table = typename qi_table_of<ObjectImpl, typename C::uvo_iface_list>::type;
    static const auto offsets = [this] {
      struct holder {
        std::ptrdiff_t v[table::count];
      } h;
      table::offsets(this, h.v);
      return h;
    }();
    void* p = find_iid_offset(this, iid, table::ids, offsets.v, table::count);
    if (!p) return eNoInterface;
    refs_.add();
    *out = p;
    return sOk;
  }

  // The interface pointer of the first listed interface.
  IObject* object() noexcept {
    return first_iface(static_cast<typename C::uvo_iface_list*>(nullptr));
  }

 private:
  template <class... Args>
  explicit ObjectImpl(Args&&... args) : C(std::forward<Args>(args)...) {}
  ~ObjectImpl() = default;

  template <class First, class... Rest>
  IObject* first_iface(type_list<First, Rest...>*) noexcept {
    return iface_cast<ObjectImpl, First>(this);
  }

  RefCounter refs_;
};

}  // namespace detail

// Simple objects with a single interface: QueryInterface compares ids directly.
template <class I>
class SimpleObjectBase : public I {
 public:
  std::uint32_t AddRef() noexcept override { return refs_.fetch_add(1) + 1; }
  std::uint32_t Release() noexcept override {
    std::uint32_t left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  result_t QueryInterface(iid_t iid, void** out) noexcept override {
    if (iid != 0 && iid != I::iid) return eNoInterface;
    AddRef();
    *out = static_cast<I*>(this);
    return sOk;
  }

 protected:
  explicit SimpleObjectBase(std::uint32_t initial = 1) noexcept : refs_(initial) {}
  virtual ~SimpleObjectBase() = default;

 private:
  std::atomic<std::uint32_t> refs_;
};

// Simple object that also counts in the live-object counter and stores null on a miss.
template <class I>
class Object : public SimpleObjectBase<I> {
 public:
  result_t QueryInterface(iid_t iid, void** out) noexcept override {
    result_t r = SimpleObjectBase<I>::QueryInterface(iid, out);
    if (failed(r)) *out = nullptr;
    return r;
  }

 protected:
  explicit Object(std::uint32_t initial = 1) noexcept : SimpleObjectBase<I>(initial) { detail::module_lock(); }
  ~Object() override { detail::module_unlock(); }
};

}  // namespace uvo
