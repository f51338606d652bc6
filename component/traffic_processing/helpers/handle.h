#pragma once
// Owns one non-empty handle and frees it with its release function; plus the instances for
// the TLS library's objects.
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <utility>

#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::helpers {

inline constexpr const char* kHandleSourceFile = "component/traffic_processing/helpers/private_include/detail/helpers/handle";

template <class T, void (*ReleaseFn)(T*)>
class Handle {
 public:
  // An empty holder for an output; a result goes in with Reset or by move.
  Handle() noexcept : value_(nullptr) {}
  // A null value (a library call that failed to create its object) throws before anything
  // is owned.
  explicit Handle(T* value) : value_(value) {
    if (!value_) throw uvo::CheckFailedException(kHandleSourceFile, 40);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : value_(std::exchange(o.value_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      value_ = std::exchange(o.value_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }

  // The output form: takes a raw result and frees what the handle held. A null result throws
  // and leaves the handle as it was.
  void Reset(T* value) {
    if (!value) throw uvo::CheckFailedException(kHandleSourceFile, 95);
    reset();
    value_ = value;
  }

  T* get() const noexcept { return value_; }
  T* release() noexcept { return std::exchange(value_, nullptr); }
  explicit operator bool() const noexcept { return value_ != nullptr; }

 private:
  void reset() noexcept {
    if (value_) ReleaseFn(value_);
    value_ = nullptr;
  }
  T* value_;
};

// The two stack types free their elements too; the library's pop_free forms are macros.
inline void FreeObjectList(STACK_OF(ASN1_OBJECT) * list) { sk_ASN1_OBJECT_pop_free(list, ASN1_OBJECT_free); }
inline void FreeGeneralNames(GENERAL_NAMES* names) { sk_GENERAL_NAME_pop_free(names, GENERAL_NAME_free); }
// BIO_free answers a result the handle has no use for.
inline void FreeMemoryChannel(BIO* channel) { BIO_free(channel); }

using CertificateHandle = Handle<X509, X509_free>;
using KeyHandle = Handle<EVP_PKEY, EVP_PKEY_free>;
// RSA_free is deprecated in OpenSSL 3.0 but present; the RSA-typed operations keep 1.1.1's
// types (the 3.0 form of a key is an EVP_PKEY).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
inline void FreeRsaKey(RSA* rsa) { RSA_free(rsa); }
#pragma GCC diagnostic pop
using RsaKeyHandle = Handle<RSA, FreeRsaKey>;
using BigNumberHandle = Handle<BIGNUM, BN_free>;
using IntegerHandle = Handle<ASN1_INTEGER, ASN1_INTEGER_free>;
using NameHandle = Handle<X509_NAME, X509_NAME_free>;
using TimeHandle = Handle<ASN1_TIME, ASN1_TIME_free>;
using ExtensionHandle = Handle<X509_EXTENSION, X509_EXTENSION_free>;
using ObjectListHandle = Handle<STACK_OF(ASN1_OBJECT), FreeObjectList>;
using BitStringHandle = Handle<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;
using OctetStringHandle = Handle<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
using GeneralNamesHandle = Handle<GENERAL_NAMES, FreeGeneralNames>;
using CrlHandle = Handle<X509_CRL, X509_CRL_free>;
using MemoryChannelHandle = Handle<BIO, FreeMemoryChannel>;
using TlsContextHandle = Handle<SSL_CTX, SSL_CTX_free>;
using LibraryStringHandle = Handle<ASN1_STRING, ASN1_STRING_free>;

}  // namespace traffic_processing::helpers
