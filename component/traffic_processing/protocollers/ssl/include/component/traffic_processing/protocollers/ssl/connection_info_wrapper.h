#pragma once
// The TLS information that the host keeps for a decrypted connection under context key 0, and
// the checked way to its server certificate. Each interface has one operation of its own. The
// certificate is the libcrypto object of the library that host and module share.
#include <openssl/x509.h>

#include <cstdint>

#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/uvo/rtl/object.h"

namespace traffic_processing::protocollers::ssl {

// Keeps a certificate alive while it is used.
struct ICertificateHolder : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x7E2B40D3;
  // No reference of the library's is handed over; valid while the holder is.
  virtual X509* GetCertificate() noexcept = 0;  // 3

 protected:
  ~ICertificateHolder() = default;
};

struct ITlsConnectionInfo : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x5C1E7A41;
  // The holder of the real server's certificate, with one reference for the caller.
  virtual uvo::result_t GetServerCertificate(ICertificateHolder** holder) noexcept = 0;  // 3

 protected:
  ~ITlsConnectionInfo() = default;
};

struct ServerCertificate {
  uvo::ref_ptr<ICertificateHolder> holder;
  X509* certificate = nullptr;  // owned by the holder
};

struct TlsConnectionInfoWrapper {
  static constexpr const char* kFile =
      "component/traffic_processing/protocollers/ssl/include/component/traffic_processing/protocollers/ssl/"
      "connection_info_wrapper";
  static constexpr std::int32_t kTlsInformationLine = 18;
  static constexpr std::int32_t kHolderLine = 25;
  static constexpr std::int32_t kNoHolderLine = 27;
  static constexpr std::int32_t kNoCertificateLine = 33;

  // Raises uvo::CheckFailedException when the connection keeps no TLS information (or an object
  // that does not answer its id) (line 18), when the holder query answers success without a
  // holder (27) or the holder no certificate (33); a failed holder query raises
  // uvo::CheckResultFailedException (25).
  static ServerCertificate GetServerCertificate(traffic_monitor::IConnectionInfoEx* connection);
};

}  // namespace traffic_processing::protocollers::ssl
