#pragma once
// Calls of the connection object that raise a negative result as
// uvo::CheckResultFailedException ("Expression failed") with a fixed line per call.
#include <cstdint>
#include <optional>

#include "component/traffic_processing/helpers/ip_tools.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::traffic_monitor {

struct ConnectionInfoWrapper {
  static constexpr const char* kFile = "traffic_processing/traffic_monitor/connection_info_wrapper";
  static constexpr std::int32_t kRemoteAddressLine = 22;
  static constexpr std::int32_t kProxyConnectionLine = 30;
  static constexpr std::int32_t kTlsLine = 38;
  static constexpr std::int32_t kSessionIdLine = 46;
  static constexpr std::int32_t kPropertyBagLine = 62;

  static bool IsSsl(IConnectionInfoEx* connection);
  static bool IsProxyConnection(IConnectionInfoEx* connection);
  static std::uint32_t GetSessionId(IConnectionInfoEx* connection);
  static helpers::IpEndpoint GetRemoteAddress(IConnectionInfoEx* connection);
  // Never null: a success without a bag throws with eNotFound.
  static uvo::ref_ptr<uvo::IPropertyBag> GetPropertyBag(IConnectionInfoEx* connection);

  // The name of kind 0 or, when it is empty, the text of the remote address. A connection with
  // neither throws uvo::CheckFailedException (helpers/ip_tools, line 52).
  static uvo::types::string_t GetRemoteHost(IConnectionInfoEx* connection);

  // For a proxy connection the name of kind 0 read as an address literal (absent when it is
  // empty or no literal); otherwise the remote address, always present.
  static std::optional<helpers::IpAddress> GetServerAddress(IConnectionInfoEx* connection);
};

// The address of an endpoint without port and zone; family 0 when it is neither 4 nor 6.
helpers::IpAddress EndpointAddress(const helpers::IpEndpoint& endpoint) noexcept;

}  // namespace traffic_processing::traffic_monitor
