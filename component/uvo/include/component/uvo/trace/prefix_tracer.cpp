/*
 * Puts a prefix in front of each record by borrowing a larger buffer from the target and showing
 * the writer only the part behind the prefix.
 */
#include "component/uvo/trace/prefix_tracer.h"

#include <cstring>

namespace uvo::trace {

PrefixTracer::PrefixTracer(ITracer* target, const types::string_t& prefix) : target_(target), prefix_(prefix) {
  if (target_) target_->AddRef();
}

PrefixTracer::~PrefixTracer() {
  if (target_) target_->Release();
}

result_t PrefixTracer::record(std::uint32_t level, char** buffer, std::size_t size) noexcept {
  const std::size_t p = prefix_.size();
  if (!buffer) return target_->record(level, buffer, size);
  // When growing, the target must get back its own pointer, which lies p bytes before the
  // writer's.
  char* v = *buffer ? *buffer - p : nullptr;
  result_t r = target_->record(level, &v, size ? size + p : 0);
  *buffer = v ? v + p : nullptr;
  return r;
}

result_t PrefixTracer::commit(char* buffer, std::size_t used) noexcept {
  const std::size_t p = prefix_.size();
  std::memcpy(buffer - p, prefix_.data(), p);
  return target_->commit(buffer - p, used + p);
}

}  // namespace uvo::trace
