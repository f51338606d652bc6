#pragma once
// A connection's dump sink that records every dump with copies of its texts and bytes.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"

namespace testhost {

class DumpSink final : public traffic_processing::traffic_monitor::IDumpSink {
 public:
  struct Dump {
    bool out;  // DumpOut, else DumpIn
    std::uint32_t direction;
    std::string name;
    std::string kind;
    std::string data;
  };

  void DumpIn(std::uint32_t direction, const char* name, const char* kind, const std::uint8_t* begin,
              const std::uint8_t* end) override;
  void DumpOut(std::uint32_t direction, const char* name, const char* kind, const std::uint8_t* begin,
               const std::uint8_t* end) override;

  std::vector<Dump> dumps() const;
  void Clear();

 private:
  void Add(bool out, std::uint32_t direction, const char* name, const char* kind, const std::uint8_t* begin,
           const std::uint8_t* end);

  mutable std::mutex mutex_;
  std::vector<Dump> dumps_;
};

}  // namespace testhost
