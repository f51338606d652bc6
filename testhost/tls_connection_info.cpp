/*
 * Owns one X509 reference, loaded from PEM or DER, and hands the certificate out through holder
 * objects. Bytes that fail to parse leave the previous certificate in place. GetServerCertificate
 * follows a scripted answer kept in atomics, but the certificate pointer has no lock, so load it
 * before other threads query.
 */
#include "testhost/tls_connection_info.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

namespace testhost {
namespace {

using traffic_processing::protocollers::ssl::ICertificateHolder;

// Each holder owns a reference, so its certificate outlives a later Replace. Copying is deleted
// because two copies would free the same reference twice.
class CertificateHolderImpl : public uvo::object::Ifaces<ICertificateHolder> {
 public:
  // Takes a reference of the library's to the certificate (none for null).
  explicit CertificateHolderImpl(X509* certificate) noexcept : certificate_(certificate) {
    if (certificate_) X509_up_ref(certificate_);
  }
  ~CertificateHolderImpl() { X509_free(certificate_); }
  CertificateHolderImpl(const CertificateHolderImpl&) = delete;
  CertificateHolderImpl& operator=(const CertificateHolderImpl&) = delete;

  // The pointer is lent without a new reference and is good while the holder lives.
  X509* GetCertificate() noexcept override { return certificate_; }

 private:
  X509* certificate_;
};

using CertificateHolder = HostObject<CertificateHolderImpl>;

}  // namespace

TlsConnectionInfoImpl::~TlsConnectionInfoImpl() { X509_free(certificate_); }

// Takes over the caller's reference, so the parsers do not free what they pass in. X509_free
// accepts null, which covers the first load.
void TlsConnectionInfoImpl::Replace(X509* certificate) noexcept {
  X509_free(certificate_);
  certificate_ = certificate;
}

bool TlsConnectionInfoImpl::SetPem(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return false;
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!certificate) return false;
  Replace(certificate);
  return true;
}

bool TlsConnectionInfoImpl::SetDer(std::span<const std::uint8_t> der) {
  // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a local one.
  const unsigned char* p = der.data();
  X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!certificate) return false;
  Replace(certificate);
  return true;
}

void TlsConnectionInfoImpl::SetAnswer(Answer answer, uvo::result_t code) noexcept {
  // The code is stored before the answer, so a query that sees a new kFail also sees its code.
  code_ = code;
  answer_ = answer;
}

uvo::result_t TlsConnectionInfoImpl::GetServerCertificate(ICertificateHolder** holder) noexcept {
  ++queries_;
  try {
    switch (answer_.load()) {
      case Answer::kFail: return code_;
      case Answer::kNoHolder: *holder = nullptr; return uvo::sOk;
      case Answer::kNullCertificate: *holder = CertificateHolder::Create(nullptr); return uvo::sOk;
      case Answer::kCertificate: break;
    }
    *holder = CertificateHolder::Create(certificate_);
  } catch (...) {
    return uvo::eOutOfMemory;
  }
  return uvo::sOk;
}

}  // namespace testhost
