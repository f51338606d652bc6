#include "component/traffic_processing/helpers/tracer_with_prefix.h"

#include <cstring>

namespace traffic_processing {

uvo::ref_ptr<uvo::ITracer> TracerWithPrefix::Create(uvo::ref_ptr<uvo::ITracer> target, uvo::types::string_t prefix) {
  auto* object = uvo::detail::ObjectImpl<TracerWithPrefix>::Create(std::move(target), std::move(prefix));
  return uvo::ref_ptr<uvo::ITracer>::adopt(object);
}

uvo::result_t RecordBehindPrefix(uvo::ITracer& target, std::size_t prefix_size, std::uint32_t level, char** buffer,
                                 std::size_t size) noexcept {
  // A growth request carries the pointer that was lent: hand back the record's real start.
  if (*buffer) *buffer -= prefix_size;
  uvo::result_t r = target.record(level, buffer, size + prefix_size);
  // Whatever the answer, the caller must only ever hold a pointer behind the prefix room, and
  // the target must only ever get back pointers it lent.
  if (*buffer) *buffer += prefix_size;
  return r;
}

uvo::result_t CommitBehindPrefix(uvo::ITracer& target, std::string_view prefix, char* buffer,
                                 std::size_t used) noexcept {
  if (!buffer) return target.commit(buffer, used);
  std::memcpy(buffer - prefix.size(), prefix.data(), prefix.size());
  return target.commit(buffer - prefix.size(), used + prefix.size());
}

uvo::result_t TracerWithPrefix::record(std::uint32_t level, char** buffer, std::size_t size) noexcept {
  return RecordBehindPrefix(*target_, prefix_.size(), level, buffer, size);
}

uvo::result_t TracerWithPrefix::commit(char* buffer, std::size_t used) noexcept {
  return CommitBehindPrefix(*target_, prefix_.view(), buffer, used);
}

}  // namespace traffic_processing
