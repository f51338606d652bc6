#include "component/traffic_processing/protocollers/ssl/connection_info_wrapper.h"

#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/rtl/query_interface_cast.h"

namespace traffic_processing::protocollers::ssl {

ServerCertificate TlsConnectionInfoWrapper::GetServerCertificate(traffic_monitor::IConnectionInfoEx* connection) {
  const auto information =
      uvo::try_query_interface<ITlsConnectionInfo>(connection->GetContext(traffic_monitor::kContextTlsInfo));
  if (!information) throw uvo::CheckFailedException(kFile, kTlsInformationLine);
  ServerCertificate server;
  uvo::check_result(information->GetServerCertificate(server.holder.put()), kFile, kHolderLine);
  if (!server.holder) throw uvo::CheckFailedException(kFile, kNoHolderLine);
  server.certificate = server.holder->GetCertificate();
  if (!server.certificate) throw uvo::CheckFailedException(kFile, kNoCertificateLine);
  return server;
}

}  // namespace traffic_processing::protocollers::ssl
