#pragma once
// The TLS utility library over OpenSSL: DER conversion, keys, certificate and plain digests,
// validity, the certificate chain a generated certificate carries in its Netscape comment,
// and the names and descriptions read out of certificates. Stateless free functions.
//
// Failures are uvo::CheckFailedException with the source file kSslUtilSourceFile and a line
// of their own (given beside each operation); the Try operations answer false instead.
// Objects an operation creates come back in owning handles (helpers/handle.h).
//
// Error queue: the host shares libcrypto and its threads, and a stale entry on a thread's
// queue makes the host's next SSL_get_error report a failure. No operation here leaves an
// entry behind, also when it fails (each runs under a ScopedErrorMark).
//
// OpenSSL 3.0 notes (the library was designed on 1.1.1):
// - i2d/d2i, X509_dup, X509_check_private_key, ASN1_TIME_diff, X509_get_ext_d2i, X509_digest
//   behave as on 1.1.1; RSA keys still encode as PKCS#1 (a 2048-bit public key is 270 bytes).
// - The RSA-typed key operations (MakeKey, MakePrivateKey, MakePublicKey) stay on the
//   deprecated RSA functions, which 3.0 still has; the 3.0 form of the same key is an EVP_PKEY
//   (EVP_PKEY_dup copies one with the same key type and DER).
// - Sha256Digest uses the one-shot SHA256() (the SHA256_Init family is deprecated; same bytes).
// - ASN1_STRING_to_UTF8 answers the whole text, embedded NULs included; Asn1StringToUtf8
//   drops trailing NULs and refuses any other NUL (line 481), so a name is never shortened:
//   "a.com\0.evil.com" is no "a.com".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include <openssl/err.h>

#include "component/traffic_processing/helpers/handle.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/string.h"
#include "component/uvo/types/vector.h"

namespace traffic_processing::protocollers::ssl {

inline constexpr const char* kSslUtilSourceFile = "component/traffic_processing/protocollers/ssl/source/ssl_util";

using helpers::BigNumberHandle;
using helpers::CertificateHandle;
using helpers::CrlHandle;
using helpers::KeyHandle;
using helpers::NameHandle;
using helpers::RsaKeyHandle;

using Bytes = uvo::types::vector_t<std::uint8_t>;
using ByteRange = std::span<const std::uint8_t>;
// DER certificates, the server's first.
using CertificateChain = uvo::types::vector_t<Bytes>;
using TextList = uvo::types::vector_t<uvo::types::string_t>;

// Drops whatever OpenSSL queues on this thread while the object lives; entries queued before
// stay. ERR_set_mark on an empty queue sets no mark, and popping then empties the queue,
// which is what is wanted either way.
class ScopedErrorMark {
 public:
  ScopedErrorMark() noexcept { ERR_set_mark(); }
  ScopedErrorMark(const ScopedErrorMark&) = delete;
  ScopedErrorMark& operator=(const ScopedErrorMark&) = delete;
  ~ScopedErrorMark() { ERR_pop_to_mark(); }
};

// ---- DER conversion ------------------------------------------------------------------------
// The encoders replace the vector's contents with the DER bytes: a size below 1 fails with
// line 108, an encoding of another size than announced with line 112.
void EncodeCertificate(const X509* certificate, Bytes& out);
void EncodeCrl(const X509_CRL* list, Bytes& out);
void EncodePrivateKey(const EVP_PKEY* key, Bytes& out);
// i2d_PublicKey: for RSA the PKCS#1 RSAPublicKey.
void EncodePublicKey(const EVP_PKEY* key, Bytes& out);

// The whole range goes to the decoder; bytes it does not need are ignored. Failure: line 129.
CertificateHandle DecodeCertificate(ByteRange der);
// Any key type the library recognises (d2i_AutoPrivateKey).
KeyHandle DecodePrivateKey(ByteRange der);
// True with the object in out (freeing what it held), or false with out unchanged.
bool TryDecodeCertificate(ByteRange der, CertificateHandle& out) noexcept;
bool TryDecodePrivateKey(ByteRange der, KeyHandle& out) noexcept;
bool TryDecodeName(ByteRange der, NameHandle& out) noexcept;
// A copy (X509_dup) that its last owner frees; a failed copy throws (handle line 40).
std::shared_ptr<X509> CopyCertificate(const X509* certificate);

// ---- Keys ----------------------------------------------------------------------------------
// A private key object serves as its own public key.
EVP_PKEY* GetPublicKey(EVP_PKEY* key) noexcept;
// A new key object holding one more reference to the RSA key. Failure: line 190.
KeyHandle MakeKey(RSA* rsa);
// MakeKey over a copy of the private (RSAPrivateKey_dup) or public (RSAPublicKey_dup) key.
KeyHandle MakePrivateKey(const RSA* rsa);
KeyHandle MakePublicKey(const RSA* rsa);
// X509_check_private_key answers 1.
bool IsKeyOfCertificate(const X509* certificate, const EVP_PKEY* key) noexcept;
// Decodes both, checks the certificate's dates (now) and that the key is the certificate's,
// and only then stores both into the holders. Failures carry their text: "Failed to decode
// certificate" (1292), "Certificate has invalid date" (1293), "Failed to decode private key"
// (1296), "Certificate not matched with private key" (1297); the holders are then unchanged.
void LoadCertificateAndKey(ByteRange certificate_der, ByteRange key_der, CertificateHandle& certificate,
                           KeyHandle& key);

// ---- Digests -------------------------------------------------------------------------------
// X509_digest of the certificate's DER. Failures: 828, 835, 842, 849.
void GetCertificateDigestSha1(const X509* certificate, std::span<std::uint8_t, 20> out);
void GetCertificateDigestSha256(const X509* certificate, std::span<std::uint8_t, 32> out);
void GetCertificateDigestSha384(const X509* certificate, std::span<std::uint8_t, 48> out);
void GetCertificateDigestSha512(const X509* certificate, std::span<std::uint8_t, 64> out);
// Fails (line 853) only when no provider offers SHA-256.
void Sha256Digest(ByteRange data, std::span<std::uint8_t, 32> out);
// RFC 1321, the library's own code (no provider needed); any length (64-bit count).
void Md5Digest(ByteRange data, std::span<std::uint8_t, 16> out) noexcept;

// ---- Validity ------------------------------------------------------------------------------
// b strictly later than a. A time the library cannot compare fails with line 310.
bool IsBefore(const ASN1_TIME* a, const ASN1_TIME* b);
// notBefore < now + seconds < notAfter, both strict.
bool IsValidAt(const X509* certificate, std::int64_t seconds_from_now);

// ---- Certificate chain in a Netscape comment -----------------------------------------------
// Each item in standard base64, joined with ";". A separator is written only after non-empty
// text, so leading empty items leave no trace.
uvo::types::string_t JoinCertificateChain(const CertificateChain& chain);
// Split at every ";" (an empty piece is an empty vector), each piece base64-decoded; the
// framework's base64 errors pass through.
CertificateChain SplitCertificateChain(std::string_view text);
// The chain in the certificate's Netscape comment; empty without one. Never throws: a failure
// (no certificate, bad base64) is traced at level 300 and gives an empty list.
CertificateChain GetOriginalCertificateChain(uvo::ITracer* tracer, ByteRange certificate_der) noexcept;

// ---- Names and descriptions ----------------------------------------------------------------
// UTF-8 text of a library string; empty when the library gives none. A failed conversion or a
// NUL followed by anything but NULs fails with line 481; trailing NULs are dropped.
uvo::types::string_t Asn1StringToUtf8(const ASN1_STRING* text);
// Text of the first entry with the NID: 858 no such entry, 860 entry missing, 862 no data.
uvo::types::string_t GetNameEntry(const X509_NAME* name, int nid);
// False with out unchanged when the name has no entry with data for the NID; a text that
// cannot be converted still fails (481).
bool TryGetNameEntry(const X509_NAME* name, int nid, uvo::types::string_t& out);
// On the subject name (889 when the certificate has none).
bool GetSubjectEntry(const X509* certificate, int nid, uvo::types::string_t& out);
bool GetSubjectCommonName(const X509* certificate, uvo::types::string_t& out);
bool GetSubjectOrganization(const X509* certificate, uvo::types::string_t& out);
bool GetSubjectUnstructuredName(const X509* certificate, uvo::types::string_t& out);
// Common name of the issuer name (906 when the certificate has none).
bool GetIssuerCommonName(const X509* certificate, uvo::types::string_t& out);
// Each non-empty subject common name not already in the list (byte comparison), in order.
void GetSubjectCommonNames(const X509* certificate, TextList& names);
// DNS names and IP addresses of the subject alternative names, each non-empty one not
// already in the list (entries the caller put there count). Failures: 481, 504.
void GetSubjectAltNames(const X509* certificate, TextList& names);
// First alternative name; else the first non-empty of subject common name, organization and
// unstructured name; else empty.
uvo::types::string_t GetCertificateHostName(const X509* certificate);
// The host name without the "*." of a valid wildcard host name.
uvo::types::string_t GetCertificateDomain(const X509* certificate);
// 4 bytes: dotted decimal; 16 bytes: eight upper-case hexadecimal groups without leading
// zeros and without shortening ("2001:DB8:0:0:0:0:0:1"); any other length: line 504.
uvo::types::string_t IpAddressToText(const ASN1_OCTET_STRING* address);
// BN_bn2hex of the serial number (upper case).
uvo::types::string_t GetSerialNumberHex(const X509* certificate);
// X509_NAME_print_ex with XN_FLAG_ONELINE; an empty text fails with line 953.
uvo::types::string_t GetNameText(const X509_NAME* name);
// Dotted OID of the signature algorithm: 961 no algorithm, 965 no object, 968 no text.
uvo::types::string_t GetSignatureAlgorithmOid(const X509* certificate);
// "certificate: { subject = CN, issuer = CN, version = SERIAL }" for traces; the field
// labelled "version" carries the serial number. A missing common name reads
// "[failed to get CN]", an empty one "[empty]"; undecodable bytes give
// "certificate: [failed to decode certificate]".
uvo::types::string_t DescribeCertificate(ByteRange certificate_der);
bool HasComma(std::string_view text) noexcept;

}  // namespace traffic_processing::protocollers::ssl
