/*
 * Gathers incoming and outgoing dumps in one locked list, in order of arrival, with copied bytes
 * so that a record outlives the caller's buffers.
 */
#include "testhost/dump_sink.h"

namespace testhost {

void DumpSink::DumpIn(std::uint32_t direction, const char* name, const char* kind, const std::uint8_t* begin,
                      const std::uint8_t* end) {
  Add(false, direction, name, kind, begin, end);
}

void DumpSink::DumpOut(std::uint32_t direction, const char* name, const char* kind, const std::uint8_t* begin,
                       const std::uint8_t* end) {
  Add(true, direction, name, kind, begin, end);
}

void DumpSink::Add(bool out, std::uint32_t direction, const char* name, const char* kind, const std::uint8_t* begin,
                   const std::uint8_t* end) {
  std::lock_guard lock(mutex_);
  // A null name or kind is stored as empty text, because a std::string must not be built from
  // null. begin and end must bound one readable range.
  dumps_.push_back({out, direction, name ? name : "", kind ? kind : "",
                    std::string(reinterpret_cast<const char*>(begin), reinterpret_cast<const char*>(end))});
}

std::vector<DumpSink::Dump> DumpSink::dumps() const {
  std::lock_guard lock(mutex_);
  return dumps_;
}

void DumpSink::Clear() {
  std::lock_guard lock(mutex_);
  dumps_.clear();
}

}  // namespace testhost
