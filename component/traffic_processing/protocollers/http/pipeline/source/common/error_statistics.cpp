/*
 * Finds the host name an error report is filed under and passes the report on to the statistics
 * service.
 */
#include "component/traffic_processing/protocollers/http/pipeline/common/error_statistics.h"

#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"

namespace traffic_processing::protocollers::http::pipeline {

const uvo::types::string_t& RemoteNameForReport(traffic_monitor::IConnectionInfoEx* connection) noexcept {
  // Static because the function returns a reference: a missing name still needs a string that
  // outlives the call.
  static const uvo::types::string_t empty;
  const std::int32_t selector = traffic_monitor::kRemoteNameHost;
  const uvo::types::string_t* name = connection->GetRemoteName(&selector);
  return name ? *name : empty;
}

void SendErrorStatistics(IErrorStatistics* service, const uvo::types::string_t& name,
                         traffic_monitor::IConnectionInfoEx* connection, const ErrorStatisticsRecord& record) noexcept {
  // The service is optional; without one the record is dropped silently.
  if (!service) return;
  service->ReportRecord(name, kErrorStatisticsKind, connection, &record);
}

}  // namespace traffic_processing::protocollers::http::pipeline
