// Certificate and revocation-list generation.
#include "component/traffic_processing/protocollers/ssl/ssl_util_generate.h"

#include <atomic>
#include <ctime>

#include "component/traffic_processing/helpers/ip_helpers.h"
#include "component/traffic_processing/protocollers/ssl/source/ssl_util_detail.h"

namespace traffic_processing::protocollers::ssl {

using detail::Check;
using detail::Fail;
using detail::Terminated;
using uvo::types::string_t;

namespace {

// Shared by the three kinds; the first certificate of a process run gets 1.
std::atomic<std::uint32_t> g_serial_sequence{0};

// Saturates instead of overflowing; ASN1_TIME_set then refuses what it cannot represent.
std::int64_t Now(std::int64_t offset) noexcept {
  std::int64_t at = 0;
  if (__builtin_add_overflow(static_cast<std::int64_t>(std::time(nullptr)), offset, &at)) {
    at = offset < 0 ? INT64_MIN : INT64_MAX;
  }
  return at;
}

std::int64_t Negated(std::int64_t seconds) noexcept { return seconds == INT64_MIN ? INT64_MAX : -seconds; }

void PutBigEndian(std::uint8_t* out, std::uint32_t value) noexcept {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// {kind tag, sequence number, time in seconds}, each 32-bit big-endian.
void SetSeedSerial(std::uint32_t tag, X509* certificate) {
  std::uint8_t seed[12];
  PutBigEndian(seed, tag);
  PutBigEndian(seed + 4, g_serial_sequence.fetch_add(1) + 1);
  PutBigEndian(seed + 8, static_cast<std::uint32_t>(std::time(nullptr)));
  SetSerial(seed, certificate);
}

void SetLifetime(X509* certificate, std::int64_t validity_seconds) {
  SetValidity(certificate, Now(Negated(validity_seconds)), Now(validity_seconds));
}

NameHandle BuildName(std::string_view organization, std::string_view common_name, bool skip_empty) {
  NameHandle name(X509_NAME_new());
  if (!skip_empty || !organization.empty()) AddNameEntry("organizationName", Terminated(organization).c_str(), name.get());
  if (!skip_empty || !common_name.empty()) AddNameEntry("commonName", Terminated(common_name).c_str(), name.get());
  return name;
}

void AddKeyUsage(X509* certificate, std::initializer_list<int> bits, std::int32_t line) {
  helpers::BitStringHandle usage(ASN1_BIT_STRING_new());
  for (int bit : bits) {
    if (!ASN1_BIT_STRING_set_bit(usage.get(), bit, 1)) Fail(line);
  }
  Check(X509_add1_ext_i2d(certificate, NID_key_usage, usage.get(), 0, X509V3_ADD_REPLACE), line);
}

// RFC 5280 section 4.2.1.3.
constexpr int kDigitalSignature = 0;
constexpr int kKeyEncipherment = 2;
constexpr int kKeyCertSign = 5;
constexpr int kCrlSign = 6;

void CheckAuthorityKey(const X509* authority, const EVP_PKEY* key, std::int32_t line) {
  if (!IsKeyOfCertificate(authority, key)) Fail(line);
}

void Sign(X509* certificate, EVP_PKEY* key, const EVP_MD* digest, std::int32_t line) {
  if (X509_sign(certificate, key, digest) <= 0) Fail(line);
}

// A new version-3 certificate with its public key.
CertificateHandle NewCertificate(EVP_PKEY* public_key, std::int32_t version_line, std::int32_t key_line) {
  CertificateHandle certificate(X509_new());
  Check(X509_set_version(certificate.get(), 2), version_line);
  Check(X509_set_pubkey(certificate.get(), public_key), key_line);
  return certificate;
}

// The parts host and mirrored certificates share: serial, issuer, lifetime and usages.
void PrepareLeaf(X509* certificate, std::uint32_t tag, X509* authority, std::int64_t validity_seconds) {
  SetSeedSerial(tag, certificate);
  SetIssuerFromSubject(authority, certificate);
  SetLifetime(certificate, validity_seconds);
  AddServerAuthUsage(certificate);
  AddLeafKeyUsage(certificate);
  AddAuthorityKeyId(certificate, authority);
}

void AddDistributionPoints(std::string_view distribution_points, X509* certificate, X509* authority) {
  if (!distribution_points.empty()) {
    AddExtension("crlDistributionPoints", Terminated(distribution_points).c_str(), certificate, authority);
  }
}

bool IsAddress(std::string_view name) noexcept { return helpers::ParseIpAddress(name).has_value(); }

bool EqualNoCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The text of an address as the module writes it (without a port); a family other than 4 or 6
// fails in the address helpers.
string_t AddressText(const helpers::IpAddress& address) {
  helpers::IpEndpoint endpoint{};
  endpoint.family = address.family;
  if (address.family == 4) {
    endpoint.v4.address = static_cast<std::uint32_t>(address.value.low);
  } else if (address.family == 6) {
    endpoint.v6.address = address.value;
  }
  return helpers::IpEndpointToString(endpoint);
}

}  // namespace

void AddNameEntry(const char* field, const char* value, X509_NAME* name) {
  ScopedErrorMark mark;
  Check(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value), -1, -1, 0),
        268);
}

void SetSerial(ByteRange bytes, X509* certificate) {
  ScopedErrorMark mark;
  BigNumberHandle number(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  helpers::IntegerHandle serial(BN_to_ASN1_INTEGER(number.get(), nullptr));
  Check(X509_set_serialNumber(certificate, serial.get()), 263);
}

void SetIssuerName(std::string_view organization, std::string_view common_name, X509* certificate) {
  NameHandle name = BuildName(organization, common_name, false);
  Check(X509_set_issuer_name(certificate, name.get()), 276);
}

void SetSubjectName(std::string_view organization, std::string_view common_name, X509* certificate) {
  NameHandle name = BuildName(organization, common_name, false);
  Check(X509_set_subject_name(certificate, name.get()), 291);
}

void SetIssuerFromSubject(const X509* issuer, X509* certificate) {
  const X509_NAME* name = X509_get_subject_name(issuer);
  if (!name) Fail(282);
  Check(X509_set_issuer_name(certificate, name), 283);
}

void SetSubjectFromSubject(const X509* server, X509* certificate) {
  const X509_NAME* name = X509_get_subject_name(server);
  if (!name) Fail(297);
  Check(X509_set_subject_name(certificate, name), 298);
}

void SetValidity(X509* certificate, std::int64_t not_before, std::int64_t not_after) {
  ScopedErrorMark mark;
  helpers::TimeHandle before(ASN1_TIME_set(nullptr, static_cast<time_t>(not_before)));
  Check(X509_set1_notBefore(certificate, before.get()), 321);
  helpers::TimeHandle after(ASN1_TIME_set(nullptr, static_cast<time_t>(not_after)));
  Check(X509_set1_notAfter(certificate, after.get()), 322);
}

void AddExtension(const char* name, const char* value, X509* certificate, X509* issuer) {
  ScopedErrorMark mark;
  X509V3_CTX context{};
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  helpers::ExtensionHandle extension(X509V3_EXT_conf(nullptr, &context, name, value));
  if (!X509_add_ext(certificate, extension.get(), -1)) Fail(330);
}

void AddServerAuthUsage(X509* certificate) {
  ScopedErrorMark mark;
  helpers::ObjectListHandle usage(sk_ASN1_OBJECT_new_null());
  ASN1_OBJECT* server_auth = OBJ_nid2obj(NID_server_auth);
  if (!server_auth || !sk_ASN1_OBJECT_push(usage.get(), server_auth)) Fail(337);
  Check(X509_add1_ext_i2d(certificate, NID_ext_key_usage, usage.get(), 0, X509V3_ADD_REPLACE), 337);
}

void AddLeafKeyUsage(X509* certificate) {
  ScopedErrorMark mark;
  AddKeyUsage(certificate, {kDigitalSignature, kKeyEncipherment}, 367);
}

void AddAuthorityKeyUsage(X509* certificate, bool with_crl_sign) {
  {
    ScopedErrorMark mark;
    if (with_crl_sign) {
      AddKeyUsage(certificate, {kKeyCertSign, kCrlSign}, 353);
    } else {
      AddKeyUsage(certificate, {kKeyCertSign}, 353);
    }
  }
  AddServerAuthUsage(certificate);
}

bool HasCrlSignUsage(const X509* certificate) {
  ScopedErrorMark mark;
  auto* usage = static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(certificate, NID_key_usage, nullptr, nullptr));
  if (!usage) return false;
  helpers::BitStringHandle held(usage);
  return ASN1_BIT_STRING_get_bit(usage, kCrlSign) == 1;
}

void AddAuthorityKeyId(X509* certificate, X509* issuer) {
  if (X509_get_ext_by_NID(issuer, NID_subject_key_identifier, -1) < 0) return;
  AddExtension("authorityKeyIdentifier", "keyid:always", certificate, issuer);
}

CertificateHandle CreateAuthorityCertificate(std::string_view organization, std::string_view common_name,
                                             std::int64_t validity_seconds, bool with_crl_sign, EVP_PKEY* public_key,
                                             EVP_PKEY* signing_key, const EVP_MD* digest) {
  ScopedErrorMark mark;
  CertificateHandle certificate = NewCertificate(public_key, 392, 393);
  X509* c = certificate.get();
  SetSeedSerial(kAuthoritySerialTag, c);
  NameHandle subject = BuildName(organization, common_name, true);
  Check(X509_set_subject_name(c, subject.get()), 407);
  NameHandle issuer = BuildName(organization, common_name, true);
  Check(X509_set_issuer_name(c, issuer.get()), 418);
  SetLifetime(c, validity_seconds);
  AddExtension("basicConstraints", "critical,CA:TRUE", c, c);
  AddExtension("subjectKeyIdentifier", "hash", c, c);
  AddAuthorityKeyUsage(c, with_crl_sign);
  Sign(c, signing_key, digest, 425);
  return certificate;
}

void GenerateAuthority(std::string_view organization, std::string_view common_name, std::int64_t validity_seconds,
                       bool with_crl_sign, CertificateHandle& certificate, KeyHandle& key) {
  RsaKeyHandle rsa = GenerateRsaKey();
  KeyHandle public_key = MakePublicKey(rsa.get());
  KeyHandle private_key = MakePrivateKey(rsa.get());
  CertificateHandle authority = CreateAuthorityCertificate(organization, common_name, validity_seconds, with_crl_sign,
                                                           public_key.get(), private_key.get(), EVP_sha256());
  certificate.Reset(authority.release());
  key.Reset(private_key.release());
}

void CreateAuthorityForKey(std::string_view organization, std::string_view common_name,
                           std::int64_t validity_seconds, bool with_crl_sign, EVP_PKEY* key, X509** certificate) {
  CertificateHandle result;
  result.Reset(CreateAuthorityCertificate(organization, common_name, validity_seconds, with_crl_sign, key, key,
                                          EVP_sha256())
                   .release());
  *certificate = result.release();
}

void CreateHostCertificate(X509* authority, std::int64_t validity_seconds, std::string_view host_name,
                           std::string_view distribution_points, EVP_PKEY* key, CertificateHandle& certificate) {
  CheckAuthorityKey(authority, key, detail::kHostKeyNotAuthorityLine);
  ScopedErrorMark mark;
  CertificateHandle host = NewCertificate(GetPublicKey(key), 626, 627);
  X509* c = host.get();
  PrepareLeaf(c, kHostSerialTag, authority, validity_seconds);
  string_t organization;
  GetSubjectOrganization(authority, organization);
  SetSubjectName(organization, host_name, c);
  AddExtension("subjectAltName", PrefixName(IsAddress(host_name), host_name).c_str(), c, authority);
  AddDistributionPoints(distribution_points, c, authority);
  Sign(c, key, EVP_sha256(), 647);
  certificate.Reset(host.release());
}

void CreateMirroredCertificate(X509* authority, std::int64_t validity_seconds, const X509* server,
                               const CertificateChain& chain, const std::optional<helpers::IpAddress>& server_address,
                               std::string_view host_name, std::string_view distribution_points, EVP_PKEY* key,
                               CertificateHandle& certificate) {
  CheckAuthorityKey(authority, key, detail::kMirroredKeyNotAuthorityLine);
  ScopedErrorMark mark;
  CertificateHandle mirrored = NewCertificate(GetPublicKey(key), 583, 584);
  X509* c = mirrored.get();
  PrepareLeaf(c, kMirroredSerialTag, authority, validity_seconds);
  SetSubjectFromSubject(server, c);
  AddExtension("subjectAltName", BuildMirroredAltNames(server_address, host_name, server).c_str(), c, authority);
  AddDistributionPoints(distribution_points, c, authority);
  if (!chain.empty()) AddExtension("nsComment", JoinCertificateChain(chain).c_str(), c, c);
  Sign(c, key, EVP_sha256(), 611);
  certificate.Reset(mirrored.release());
}

void ReissueCertificate(X509* authority, const X509* original, std::int64_t not_before, std::int64_t not_after,
                        EVP_PKEY* key, CertificateHandle& certificate) {
  CheckAuthorityKey(authority, key, detail::kReissueKeyNotAuthorityLine);
  ScopedErrorMark mark;
  CertificateHandle copy(X509_dup(original));
  X509* c = copy.get();
  Check(X509_set_pubkey(c, key), 699);
  SetIssuerFromSubject(authority, c);
  SetValidity(c, not_before, not_after);
  // The copied identifier names the old issuer; a second one would make the certificate
  // invalid (RFC 5280 section 4.2: an extension appears at most once).
  for (int index; (index = X509_get_ext_by_NID(c, NID_authority_key_identifier, -1)) >= 0;) {
    X509_EXTENSION_free(X509_delete_ext(c, index));
  }
  AddAuthorityKeyId(c, authority);
  // OpenSSL 3.0 keeps a copy's cached DER through the setters until it is signed: without a
  // fresh encoding the digest would cover the original's bytes, not the new bounds.
  if (i2d_re_X509_tbs(c, nullptr) < 1) Fail(detail::kReissueEncodingLine);
  Bytes der;
  EncodeCertificate(c, der);
  std::uint8_t digest[32];
  Sha256Digest(der, digest);
  // RFC 5280 section 4.1.2.2: a positive serial of at most 20 octets.
  digest[0] &= 0x7F;
  SetSerial(ByteRange(digest, 20), c);
  Sign(c, key, EVP_sha256(), 711);
  certificate.Reset(copy.release());
}

void CreateRevocationList(X509* authority, EVP_PKEY* authority_key, std::int64_t last_update,
                          std::int64_t period_seconds, X509_CRL** list) {
  ScopedErrorMark mark;
  CrlHandle crl(X509_CRL_new());
  X509_CRL* l = crl.get();
  Check(X509_CRL_set_version(l, 1), 725);
  helpers::IntegerHandle number(ASN1_INTEGER_new());
  Check(ASN1_INTEGER_set_int64(number.get(), last_update), 726);
  Check(X509_CRL_add1_ext_i2d(l, NID_crl_number, number.get(), 0, 0), 726);
  helpers::TimeHandle last(ASN1_TIME_set(nullptr, static_cast<time_t>(last_update)));
  Check(X509_CRL_set1_lastUpdate(l, last.get()), 727);
  std::int64_t next_update = 0;
  if (__builtin_add_overflow(last_update, period_seconds, &next_update)) Fail(728);
  helpers::TimeHandle next(ASN1_TIME_set(nullptr, static_cast<time_t>(next_update)));
  Check(X509_CRL_set1_nextUpdate(l, next.get()), 728);
  Check(X509_CRL_set_issuer_name(l, X509_get_subject_name(authority)), 729);
  X509V3_CTX context{};
  X509V3_set_ctx(&context, authority, nullptr, nullptr, l, 0);
  helpers::ExtensionHandle key_id(X509V3_EXT_conf(nullptr, &context, "authorityKeyIdentifier", "keyid:always"));
  if (!X509_CRL_add_ext(l, key_id.get(), -1)) Fail(734);
  if (X509_CRL_sign(l, authority_key, EVP_sha256()) <= 0) Fail(736);
  *list = crl.release();
}

void AddUniqueNoCase(TextList& list, std::string_view text) {
  for (const string_t& entry : list) {
    if (EqualNoCase(entry.view(), text)) return;
  }
  list.push_back(string_t(text));
}

string_t PrefixName(bool is_address, std::string_view name) {
  string_t text(std::string_view(is_address ? "IP:" : "DNS:"));
  text.append(name);
  return text;
}

void AddGeneralName(TextList& list, int kind, std::string_view name) {
  if (!name.empty()) AddUniqueNoCase(list, PrefixName(kind == GEN_IPADD, name));
}

void AddNameOrAddress(TextList& list, std::string_view name) { AddUniqueNoCase(list, PrefixName(IsAddress(name), name)); }

string_t JoinAltNames(bool critical, const TextList& list) {
  string_t text;
  if (critical) text.append(std::string_view("critical,"));
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) text.append(std::string_view(", "));
    text.append(list[i]);
  }
  return text;
}

string_t BuildMirroredAltNames(const std::optional<helpers::IpAddress>& server_address, std::string_view host_name,
                               const X509* server) {
  TextList names;
  if (server_address) AddNameOrAddress(names, AddressText(*server_address));
  // An address literal is no valid host name: addresses come from the server address only.
  if (!host_name.empty() && helpers::IsValidHost(host_name)) AddNameOrAddress(names, host_name);
  string_t common_name;
  const bool has_common_name = GetSubjectCommonName(server, common_name);
  if (has_common_name && (helpers::IsValidHost(common_name.view()) || helpers::IsValidWildcardHost(common_name.c_str()) ||
                          IsAddress(common_name.view()))) {
    AddNameOrAddress(names, common_name.view());
  }

  ScopedErrorMark mark;
  const int index = X509_get_ext_by_NID(server, NID_subject_alt_name, -1);
  const bool has_alt_names = index >= 0;
  const bool critical = has_alt_names ? X509_EXTENSION_get_critical(X509_get_ext(server, index)) == 1
                                      : !has_common_name || common_name.empty();
  if (auto* raw = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(server, NID_subject_alt_name, nullptr, nullptr))) {
    helpers::GeneralNamesHandle alt_names(raw);
    for (int i = 0; i < sk_GENERAL_NAME_num(raw); ++i) {
      const GENERAL_NAME* entry = sk_GENERAL_NAME_value(raw, i);
      if (!entry) Fail(552);
      if (entry->type == GEN_DNS) {
        const string_t name = Asn1StringToUtf8(entry->d.dNSName);
        if (!HasComma(name.view())) AddGeneralName(names, GEN_DNS, name.view());
      } else if (entry->type == GEN_IPADD) {
        AddGeneralName(names, GEN_IPADD, IpAddressToText(entry->d.iPAddress).view());
      }
    }
  }
  return JoinAltNames(critical, names);
}

}  // namespace traffic_processing::protocollers::ssl
