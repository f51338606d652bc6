/*
 * Puts the prefix in front of a finished record at commit, in the room RecordBehindPrefix reserved
 * ahead of the writer's pointer.
 */
#include "component/traffic_processing/helpers/tracer_with_prefix.h"

#include <cstring>

namespace traffic_processing {

uvo::ref_ptr<uvo::ITracer> TracerWithPrefix::Create(uvo::ref_ptr<uvo::ITracer> target, uvo::types::string_t prefix) {
  auto* object = uvo::detail::ObjectImpl<TracerWithPrefix>::Create(std::move(target), std::move(prefix));
  return uvo::ref_ptr<uvo::ITracer>::adopt(object);
}

uvo::result_t CommitBehindPrefix(uvo::ITracer& target, std::string_view prefix, char* buffer,
                                 std::size_t used) noexcept {
  // A null buffer has no room in front of it, so it is passed on untouched.
  if (!buffer) return target.commit(buffer, used);
  // The prefix must be as long as the size given at the record call. With 4 bytes of prefix and 10
  // used, the target gets a pointer 4 bytes earlier and a length of 14.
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
