#include "component/traffic_processing/helpers/tracer_with_prefix.h"

#include <cstring>

namespace traffic_processing {

uvo::ref_ptr<uvo::ITracer> TracerWithPrefix::Create(uvo::ref_ptr<uvo::ITracer> target, uvo::types::string_t prefix) {
  auto* object = uvo::detail::ObjectImpl<TracerWithPrefix>::Create(std::move(target), std::move(prefix));
  return uvo::ref_ptr<uvo::ITracer>::adopt(object);
}

uvo::result_t TracerWithPrefix::record(std::uint32_t level, char** buffer, std::size_t size) noexcept {
  const std::size_t p = prefix_.size();
  // A growth request carries the pointer that was lent: hand back the record's real start.
  if (*buffer) *buffer -= p;
  uvo::result_t r = target_->record(level, buffer, size + p);
  // Whatever the answer, the caller must only ever hold a pointer behind the prefix room, and
  // the target must only ever get back pointers it lent.
  if (*buffer) *buffer += p;
  return r;
}

uvo::result_t TracerWithPrefix::commit(char* buffer, std::size_t used) noexcept {
  if (!buffer) return target_->commit(buffer, used);
  const std::size_t p = prefix_.size();
  std::memcpy(buffer - p, prefix_.data(), p);
  return target_->commit(buffer - p, used + p);
}

}  // namespace traffic_processing
