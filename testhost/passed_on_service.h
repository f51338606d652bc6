#pragma once
// Host services that the module only holds and passes on. PassedOnService<I> answers its one
// interface and nothing else. ProviderService<I, Second> is a host service that the module
// queries for a second interface: it hands out the object the test gave it, or fails the
// query as scripted, and counts the queries.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

#include "component/uvo/rtl/object.h"
#include "testhost/host_object.h"

namespace testhost {

template <class I>
class PassedOnServiceImpl : public uvo::object::Ifaces<I> {};

template <class I>
using PassedOnService = HostObject<PassedOnServiceImpl<I>>;

template <class I, class Second>
class ProviderService final : public I {
 public:
  static uvo::ref_ptr<ProviderService> Create(uvo::ref_ptr<Second> second = nullptr) {
    return uvo::ref_ptr<ProviderService>::adopt(new ProviderService(std::move(second)));
  }

  // What the query for Second hands out; null makes that query fail with eNoInterface.
  void SetSecond(uvo::ref_ptr<Second> second) {
    std::lock_guard lock(mutex_);
    second_ = std::move(second);
  }
  // The query for Second answers `code` (eNoInterface, or any failure). With `scribble` it also
  // writes a bogus pointer to the out slot, as a careless host might. sOk ends the failure.
  void FailQuery(uvo::result_t code, bool scribble = false) {
    std::lock_guard lock(mutex_);
    fail_code_ = code;
    scribble_ = scribble;
  }
  std::size_t queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
  }
  std::uint32_t refs() const noexcept { return refs_.load(); }

  std::uint32_t AddRef() noexcept override { return refs_.fetch_add(1) + 1; }
  std::uint32_t Release() noexcept override {
    std::uint32_t left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  uvo::result_t QueryInterface(uvo::iid_t iid, void** out) noexcept override {
    if (iid == 0 || iid == I::iid) {
      AddRef();
      *out = static_cast<I*>(this);
      return uvo::sOk;
    }
    if (iid != Second::iid) return uvo::eNoInterface;
    std::lock_guard lock(mutex_);
    ++queries_;
    if (uvo::failed(fail_code_) || !second_) {
      if (scribble_) *out = reinterpret_cast<void*>(std::uintptr_t{0xDEADBEEF});
      return uvo::failed(fail_code_) ? fail_code_ : uvo::eNoInterface;
    }
    *out = uvo::add_ref(second_.get());
    return uvo::sOk;
  }

 private:
  explicit ProviderService(uvo::ref_ptr<Second> second) : second_(std::move(second)) {}
  ~ProviderService() = default;

  mutable std::mutex mutex_;
  uvo::ref_ptr<Second> second_;
  uvo::result_t fail_code_ = uvo::sOk;
  bool scribble_ = false;
  std::size_t queries_ = 0;
  std::atomic<std::uint32_t> refs_{1};
};

}  // namespace testhost
