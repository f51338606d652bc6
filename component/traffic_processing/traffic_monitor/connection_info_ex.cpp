/*
 * Turns the connection's IsTls answer into a plain bool, passing the result code to check_result
 * with a fixed file and line.
 */
#include "component/traffic_processing/traffic_monitor/connection_info_ex.h"

#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::traffic_monitor {

bool ConnectionInfoEx::IsDecryptedTls(IConnectionInfoEx& connection) {
  bool tls = false;
  uvo::check_result(connection.IsTls(&tls), kFile, kDecryptedTlsLine);
  return tls;
}

}  // namespace traffic_processing::traffic_monitor
