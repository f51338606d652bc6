#pragma once
// What the EPA handler reports to: one telemetry event per authorization it processes, and the
// errors it catches. Held by shared ownership; no interface id.
#include <cstdint>

#include "component/uvo/types/string.h"

namespace traffic_processing::traffic_monitor {
struct IConnectionInfoEx;
}

namespace traffic_processing::statistics {

struct TelemetryEvent {
  std::int32_t cert_algo_nid = 0;  // TLS-library NID of the server certificate's signature algorithm
  uvo::types::string_t auth_scheme;
  std::int32_t negotiate_type = 0;
  std::uint32_t count = 0;  // merged occurrences; set by the aggregator, ignored on input
};

// The settings word the counter passes: bits 0-31 the period, 32-39 the first flag, 40-47 the
// second.
struct StatisticsSettings {
  std::uint32_t heartbeat_minutes = 0;
  bool send_heartbeat = false;  // events are collected and sent
  bool send_errors = false;     // errors are reported

  static constexpr StatisticsSettings Unpack(std::uint64_t word) noexcept {
    return {static_cast<std::uint32_t>(word), ((word >> 32) & 0xFF) != 0, ((word >> 40) & 0xFF) != 0};
  }
  constexpr std::uint64_t Pack() const noexcept {
    return std::uint64_t{heartbeat_minutes} | std::uint64_t{send_heartbeat} << 32 | std::uint64_t{send_errors} << 40;
  }
};

class IStatisticsAgregator {
 public:
  virtual ~IStatisticsAgregator() = default;
  // Records one occurrence of the event; equal events are merged until the next heartbeat.
  virtual void ReportHeatbeat(TelemetryEvent&& event) = 0;
  // Reports the framework exception being handled, for that connection. Call it inside a catch
  // handler only; an exception of another kind goes on unchanged.
  virtual void ReportError(traffic_monitor::IConnectionInfoEx* connection) = 0;
};

}  // namespace traffic_processing::statistics
