#pragma once
// What the analysers of the traffic know of a connection's peer, as text for their reports.
#include <cstdint>

#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::product_features {

inline constexpr const char* kAnalyzerHelpersFile =
    "component/traffic_processing/product_features/common/private_include/detail/product_features/common/"
    "analyzer_helpers";
inline constexpr std::int32_t kRemoteAddressLine = 70;

// The remote address without its port: IPv4 dotted, IPv6 text form. A connection that does not
// implement the query (eNotImplemented) counts as 0.0.0.0; another failure throws
// uvo::CheckResultFailedException; a family other than 4 or 6 gives an empty text.
uvo::types::string_t GetRemoteAddressText(traffic_monitor::IConnectionInfoEx& connection);

}  // namespace traffic_processing::product_features
