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
// keep their prefix elsewhere than TracerWithPrefix does.
uvo::result_t RecordBehindPrefix(uvo::ITracer& target, std::size_t prefix_size, std::uint32_t level, char** buffer,
                                 std::size_t size) noexcept;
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
