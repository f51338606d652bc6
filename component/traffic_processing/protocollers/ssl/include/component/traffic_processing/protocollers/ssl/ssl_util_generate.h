#pragma once
// Generation of keys, a self-signed authority, host, mirrored and re-issued certificates and
// empty revocation lists, over OpenSSL.
//
// One key pair for everything: the key given to CreateHostCertificate,
// CreateMirroredCertificate and ReissueCertificate is both the new certificate's public key
// and the key that signs it, so it must be the authority's own key (a certificate signed with
// any other key never verifies). Each of the three checks this first and otherwise fails at a
// line of its own (622 host, 579 mirrored, 695 re-issued). Every leaf therefore carries the
// authority's key pair: a server that uses one holds the authority's private key, and should
// not offer static-RSA key exchange.
//
// CreateMirroredCertificate certifies the host name and address it is given as they are,
// without checking them against the server's certificate: verify the upstream server (its
// chain and its name) before mirroring its certificate.
//
// Serial numbers: a 12-byte seed {kind tag, process-wide sequence number, time in seconds};
// seeds repeat across process runs that start within the same second.
//
// Failures are uvo::CheckFailedException (source file kSslUtilSourceFile) with the lines given;
// the caller's output changes only on success (a certificate or key holder frees what it held).
//
// OpenSSL 3.0 notes: GenerateRsaKey stays on the deprecated RSA_generate_key (3.0's form is
// EVP_RSA_gen(2048)); the setters of a decoded or copied certificate keep its cached DER until
// it is signed (ReissueCertificate re-encodes before it takes its digest); X509V3_EXT_conf refuses an empty subjectAltName ("" or "critical,") and
// "keyid:always" when the issuer has no subject key identifier.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "component/traffic_processing/helpers/ip_tools.h"
#include "component/traffic_processing/protocollers/ssl/ssl_util.h"

namespace traffic_processing::protocollers::ssl {

// Kind tags of the serial-number seed.
inline constexpr std::uint32_t kAuthoritySerialTag = 0x41;
inline constexpr std::uint32_t kMirroredSerialTag = 0x42;
inline constexpr std::uint32_t kHostSerialTag = 0x43;

// ---- Building blocks (each changes the certificate given last) ------------------------------
// 2048 bits, exponent 65537. Failure: 182.
RsaKeyHandle GenerateRsaKey();
// UTF-8 value up to its NUL, appended. Failure: 268.
void AddNameEntry(const char* field, const char* value, X509_NAME* name);
// Big-endian unsigned serial. Failure: 263.
void SetSerial(ByteRange bytes, X509* certificate);
// A new name of "organizationName" then "commonName" (both added even when empty, which the
// library refuses: 268). Failures: 276 issuer, 291 subject.
void SetIssuerName(std::string_view organization, std::string_view common_name, X509* certificate);
void SetSubjectName(std::string_view organization, std::string_view common_name, X509* certificate);
// Failures: 282/297 no subject, 283/298 not set.
void SetIssuerFromSubject(const X509* issuer, X509* certificate);
void SetSubjectFromSubject(const X509* server, X509* certificate);
// Seconds since 1970. Failures: 321, 322.
void SetValidity(X509* certificate, std::int64_t not_before, std::int64_t not_after);
// X509V3_EXT_conf without a configuration database, appended. Failures: handle line 40 when no
// extension results, 330 when it cannot be added.
void AddExtension(const char* name, const char* value, X509* certificate, X509* issuer);
// Extended key usage serverAuth, not critical, replacing one present. Failure: 337.
void AddServerAuthUsage(X509* certificate);
// Key usage digitalSignature and keyEncipherment, not critical. Failure: 367.
void AddLeafKeyUsage(X509* certificate);
// Key usage keyCertSign (and cRLSign), not critical, then AddServerAuthUsage. Failure: 353.
void AddAuthorityKeyUsage(X509* certificate, bool with_crl_sign);
bool HasCrlSignUsage(const X509* certificate);
// "keyid:always" when the issuer has a subject key identifier. Failure: 330.
void AddAuthorityKeyId(X509* certificate, X509* issuer);

// ---- Generators ----------------------------------------------------------------------------
// Self-signed, version 3, basicConstraints critical CA:TRUE, subjectKeyIdentifier, key usage;
// empty organization or common name left out. Failures: 392, 393, 407, 418, 425.
CertificateHandle CreateAuthorityCertificate(std::string_view organization, std::string_view common_name,
                                             std::int64_t validity_seconds, bool with_crl_sign, EVP_PKEY* public_key,
                                             EVP_PKEY* signing_key, const EVP_MD* digest);
// A new RSA key and its authority (SHA-256).
void GenerateAuthority(std::string_view organization, std::string_view common_name, std::int64_t validity_seconds,
                       bool with_crl_sign, CertificateHandle& certificate, KeyHandle& key);
// The authority of an existing key, into a plain pointer the caller passes empty.
void CreateAuthorityForKey(std::string_view organization, std::string_view common_name,
                           std::int64_t validity_seconds, bool with_crl_sign, EVP_PKEY* key, X509** certificate);
// A server certificate for the host name (an IP address is written as such). Failures: 622
// key not the authority's, 626, 627, 647.
void CreateHostCertificate(X509* authority, std::int64_t validity_seconds, std::string_view host_name,
                           std::string_view distribution_points, EVP_PKEY* key, CertificateHandle& certificate);
// A substitute for the server's certificate: its subject and names (plus the given address and
// host name), and the chain in a Netscape comment. Failures: 579 key not the authority's, 583,
// 584, 611, 481 for a name with a NUL inside, handle line 40 when no alternative name remains.
void CreateMirroredCertificate(X509* authority, std::int64_t validity_seconds, const X509* server,
                               const CertificateChain& chain, const std::optional<helpers::IpAddress>& server_address,
                               std::string_view host_name, std::string_view distribution_points, EVP_PKEY* key,
                               CertificateHandle& certificate);
// A copy under the authority with new bounds; the copy's own authority key identifier gives
// way to the authority's (when it has a subject key identifier); the serial is the first 20 bytes of the SHA-256
// of the copy's DER with the top bit cleared (RFC 5280 section 4.1.2.2: at most 20 octets).
// Failures: 695 key not the authority's, 699, 711.
void ReissueCertificate(X509* authority, const X509* original, std::int64_t not_before, std::int64_t not_after,
                        EVP_PKEY* key, CertificateHandle& certificate);
// An empty version-2 list, crlNumber = last update. Failures: 725-729, 734, 736.
void CreateRevocationList(X509* authority, EVP_PKEY* authority_key, std::int64_t last_update,
                          std::int64_t period_seconds, X509_CRL** list);

// ---- Alternative-name text -----------------------------------------------------------------
// Appends unless an entry of equal length matches with A-Z compared case-insensitively.
void AddUniqueNoCase(TextList& list, std::string_view text);
// "IP:" or "DNS:" + name.
uvo::types::string_t PrefixName(bool is_address, std::string_view name);
// Non-empty names only; kind 7 (GEN_IPADD) is an address.
void AddGeneralName(TextList& list, int kind, std::string_view name);
// The name counts as an address when the IP parser accepts it.
void AddNameOrAddress(TextList& list, std::string_view name);
// ["critical,"] + entries joined with ", ".
uvo::types::string_t JoinAltNames(bool critical, const TextList& list);
uvo::types::string_t BuildMirroredAltNames(const std::optional<helpers::IpAddress>& server_address,
                                           std::string_view host_name, const X509* server);

}  // namespace traffic_processing::protocollers::ssl
