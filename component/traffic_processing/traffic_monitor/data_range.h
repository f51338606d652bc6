#pragma once
// A range of bytes {begin, end} as the host's listener and handler interfaces take it; empty
// when both pointers are equal (possibly null).
#include <cstdint>

namespace traffic_processing::traffic_monitor {

struct DataRange {
  const std::uint8_t* begin;
  const std::uint8_t* end;
};

}  // namespace traffic_processing::traffic_monitor
