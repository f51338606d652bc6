/*
 * Asks the connection for its remote endpoint, settles the result code, then formats the address
 * as text.
 */
#include "component/traffic_processing/product_features/common/analyzer_helpers.h"

#include "component/traffic_processing/helpers/ip_tools.h"
#include "component/traffic_processing/traffic_monitor/connection_info_wrapper.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::product_features {

uvo::types::string_t GetRemoteAddressText(traffic_monitor::IConnectionInfoEx& connection) {
  helpers::IpEndpoint endpoint{};
  endpoint.family = 0;
  const uvo::result_t result = connection.GetRemoteAddress(&endpoint);
  if (result == uvo::eNotImplemented) {
    // Cleared again to drop anything the query wrote before it answered; zero address bytes with
    // family 4 then print as 0.0.0.0.
    endpoint = {};
    endpoint.family = 4;  // 0.0.0.0
  } else {
    uvo::check_result(result, kAnalyzerHelpersFile, kRemoteAddressLine);
  }
  // EndpointAddress gives family 0 for anything but 4 and 6, and so an empty text.
  return helpers::IpAddressToString(traffic_monitor::EndpointAddress(endpoint));
}

}  // namespace traffic_processing::product_features
