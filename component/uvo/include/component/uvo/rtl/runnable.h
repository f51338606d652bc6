#pragma once
// Adapts a closure to IRunnable. Its count starts at 0: the first holder's AddRef makes it 1.
#include <functional>
#include <utility>

#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/rtl/object.h"

namespace uvo {

class RunnableAdapter final : public Object<IRunnable> {
 public:
  static RunnableAdapter* Create(std::function<void()> closure) {
    return new RunnableAdapter(std::move(closure));
  }
  result_t Run() noexcept override {
    try {
      closure_();
      return sOk;
    } catch (...) {
      return trace_exception_and_get_result(nullptr, "Run");
    }
  }

 private:
  explicit RunnableAdapter(std::function<void()> closure) noexcept : Object(0), closure_(std::move(closure)) {}
  std::function<void()> closure_;
};

}  // namespace uvo
