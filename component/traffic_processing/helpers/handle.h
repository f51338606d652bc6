#pragma once
// Owns one non-empty handle and frees it with its release function.
#include <utility>

#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::helpers {

template <class T, void (*ReleaseFn)(T*)>
class Handle {
 public:
  explicit Handle(T* value) : value_(value) {
    if (!value_) throw uvo::CheckFailedException("component/traffic_processing/helpers/private_include/detail/helpers/handle", 40);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : value_(std::exchange(o.value_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      value_ = std::exchange(o.value_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }

  T* get() const noexcept { return value_; }
  T* release() noexcept { return std::exchange(value_, nullptr); }

 private:
  void reset() noexcept {
    if (value_) ReleaseFn(value_);
    value_ = nullptr;
  }
  T* value_;
};

}  // namespace traffic_processing::helpers
