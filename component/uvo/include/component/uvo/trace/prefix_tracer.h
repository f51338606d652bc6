#pragma once
// The framework's prefixing tracer; it also tells its prefix and target (IPrefixTracer).
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/string.h"

namespace uvo::trace {

class PrefixTracer : public object::Ifaces<ITracer, IPrefixTracer> {
 public:
  // Takes a new reference to target and copies the prefix.
  PrefixTracer(ITracer* target, const types::string_t& prefix);
  ~PrefixTracer();

  result_t record(std::uint32_t level, char** buffer, std::size_t size) noexcept override;
  result_t commit(char* buffer, std::size_t used) noexcept override;
  const types::string_t* GetPrefix() noexcept override { return &prefix_; }
  ITracer* GetTracer() noexcept override { return target_; }

 private:
  ITracer* target_;
  types::string_t prefix_;
};

using PrefixTracerObject = detail::ObjectImpl<PrefixTracer>;

}  // namespace uvo::trace
