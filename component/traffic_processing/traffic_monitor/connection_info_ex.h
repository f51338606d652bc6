#pragma once
// Queries of the connection object whose negative result is raised as
// uvo::CheckResultFailedException ("Expression failed") with the line of that query.
#include <cstdint>

#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"

namespace traffic_processing::traffic_monitor {

struct ConnectionInfoEx {
  static constexpr const char* kFile =
      "component/traffic_processing/traffic_monitor/private_include/detail/traffic_monitor/connection_info_ex";
  static constexpr std::int32_t kDecryptedTlsLine = 140;

  // Whether the module sees the connection's TLS decrypted (slot 6).
  static bool IsDecryptedTls(IConnectionInfoEx& connection);
};

}  // namespace traffic_processing::traffic_monitor
