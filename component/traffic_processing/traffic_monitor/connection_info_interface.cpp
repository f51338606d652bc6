/*
 * Turns TLS status and reason numbers into the words used in traces.
 */
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"

namespace traffic_processing::traffic_monitor {

const char* TlsStatusText(std::uint32_t status) noexcept {
  switch (status) {
    case kTlsDecoded: return "Decoded";
    case kTlsSkipped: return "Skipped";
    default: return "Found";
  }
}

const char* ReasonName(std::int32_t reason) noexcept {
  // The reason number is the index, so the order must follow the kReason constants: 3 gives
  // "NoServerSide". A new reason needs an entry here.
  static constexpr const char* kNames[kReasonCount] = {"ProxyConnection", "TrustedRequest", "SslDecodeImpossible",
                                                       "NoServerSide", "ConnectionError"};
  return IsKnownReason(reason) ? kNames[reason] : nullptr;
}

}  // namespace traffic_processing::traffic_monitor
