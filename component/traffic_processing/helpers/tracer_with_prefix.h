#pragma once
// A tracer that writes a fixed prefix in front of every record it forwards.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/string.h"

namespace traffic_processing {

// The two calls of a tracer that puts `prefix` in front of each record it passes to `target`:
// the writer gets room behind the prefix, the prefix goes in at the commit. For tracers that
// keep their prefix elsewhere than TracerWithPrefix does. Inline: every record asked of a
// prefixed tracer passes here, most of them refused.
inline uvo::result_t RecordBehindPrefix(uvo::ITracer& target, std::size_t prefix_size, std::uint32_t level,
                                        char** buffer, std::size_t size) noexcept {
  // A growth request carries the pointer that was lent: hand back the record's real start.
  if (*buffer) *buffer -= prefix_size;
  uvo::result_t r = target.record(level, buffer, size + prefix_size);
  // Whatever the answer, the caller must only ever hold a pointer behind the prefix room, and
  // the target must only ever get back pointers it lent.
  if (*buffer) *buffer += prefix_size;
  return r;
}
uvo::result_t CommitBehindPrefix(uvo::ITracer& target, std::string_view prefix, char* buffer,
                                 std::size_t used) noexcept;

class TracerWithPrefix : public uvo::object::Ifaces<uvo::ITracer> {
 public:
  // Takes over the target reference and the prefix.
  static uvo::ref_ptr<uvo::ITracer> Create(uvo::ref_ptr<uvo::ITracer> target, uvo::types::string_t prefix);

  TracerWithPrefix(uvo::ref_ptr<uvo::ITracer> target, uvo::types::string_t prefix) noexcept
      : target_(std::move(target)), prefix_(std::move(prefix)) {}

  uvo::result_t record(std::uint32_t level, char** buffer, std::size_t size) noexcept override;
  uvo::result_t commit(char* buffer, std::size_t used) noexcept override;

 private:
  uvo::ref_ptr<uvo::ITracer> target_;
  uvo::types::string_t prefix_;
};

}  // namespace traffic_processing
