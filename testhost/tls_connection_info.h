#pragma once
// The host's TLS information of a decrypted connection (context key 0): it holds the real
// server's certificate, read from PEM or DER, and hands it out in a certificate holder that
// keeps its own reference to it. The holder query can fail with a code, answer success without
// a holder, or hand out a holder without a certificate.
#include <openssl/x509.h>

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "component/traffic_processing/protocollers/ssl/connection_info_wrapper.h"
#include "testhost/host_object.h"

namespace testhost {

class TlsConnectionInfoImpl : public uvo::object::Ifaces<traffic_processing::protocollers::ssl::ITlsConnectionInfo> {
 public:
  using ICertificateHolder = traffic_processing::protocollers::ssl::ICertificateHolder;

  enum class Answer { kCertificate, kFail, kNoHolder, kNullCertificate };

  TlsConnectionInfoImpl() = default;
  ~TlsConnectionInfoImpl();
  TlsConnectionInfoImpl(const TlsConnectionInfoImpl&) = delete;
  TlsConnectionInfoImpl& operator=(const TlsConnectionInfoImpl&) = delete;

  // Replace the certificate; false when the bytes hold none.
  bool SetPem(std::string_view pem);
  bool SetDer(std::span<const std::uint8_t> der);
  // kFail answers `code`.
  void SetAnswer(Answer answer, uvo::result_t code = 0x80000040) noexcept;

  X509* certificate() const noexcept { return certificate_; }
  int queries() const noexcept { return queries_; }

  uvo::result_t GetServerCertificate(ICertificateHolder** holder) noexcept override;

 private:
  void Replace(X509* certificate) noexcept;

  X509* certificate_ = nullptr;  // one reference of the library's
  std::atomic<Answer> answer_{Answer::kCertificate};
  std::atomic<uvo::result_t> code_{0x80000040};
  std::atomic<int> queries_{0};
};

using TlsConnectionInfo = HostObject<TlsConnectionInfoImpl>;

}  // namespace testhost
