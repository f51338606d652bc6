// Names read out of certificates and certificate texts for traces.
#include <openssl/objects.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "component/traffic_processing/helpers/ip_helpers.h"
#include "component/traffic_processing/protocollers/ssl/source/ssl_util_detail.h"
#include "component/traffic_processing/protocollers/ssl/ssl_util.h"

namespace traffic_processing::protocollers::ssl {

using detail::Fail;
using uvo::types::string_t;

static_assert(XN_FLAG_ONELINE == 0x82031F, "the one-line name form");

namespace {

bool Contains(const TextList& list, std::string_view text) noexcept {
  for (const string_t& entry : list) {
    if (entry.view() == text) return true;
  }
  return false;
}

void AppendNewNonEmpty(TextList& list, string_t text) {
  if (!text.empty() && !Contains(list, text.view())) list.push_back(std::move(text));
}

// The data of the name's first entry with the NID, or the failure line that says why there is
// none.
const ASN1_STRING* FindEntryData(const X509_NAME* name, int nid, std::int32_t& missing_line) noexcept {
  ScopedErrorMark mark;  // an unknown NID queues an error
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) {
    missing_line = 858;
    return nullptr;
  }
  const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
  if (!entry) {
    missing_line = 860;
    return nullptr;
  }
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
  if (!data) missing_line = 862;
  return data;
}

string_t CommonNameText(bool found, const string_t& name) {
  if (!found) return string_t("[failed to get CN]", 18);
  if (name.empty()) return string_t("[empty]", 7);
  return name;
}

}  // namespace

string_t Asn1StringToUtf8(const ASN1_STRING* text) {
  ScopedErrorMark mark;
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, text);
  if (length < 0) Fail(481);
  if (!utf8) return {};
  detail::LibraryTextHandle held(reinterpret_cast<char*>(utf8));
  std::size_t size = static_cast<std::size_t>(length);
  while (size > 0 && utf8[size - 1] == 0) --size;
  // A NUL inside would let "a.com\0.evil.com" pass for "a.com" (RFC 5280 section 4.2.1.6:
  // names are compared whole).
  if (std::memchr(utf8, 0, size)) Fail(481);
  return string_t(held.get(), size);
}

string_t GetNameEntry(const X509_NAME* name, int nid) {
  std::int32_t missing_line = 0;
  const ASN1_STRING* data = FindEntryData(name, nid, missing_line);
  if (!data) Fail(missing_line);
  return Asn1StringToUtf8(data);
}

bool TryGetNameEntry(const X509_NAME* name, int nid, string_t& out) {
  std::int32_t missing_line = 0;
  const ASN1_STRING* data = FindEntryData(name, nid, missing_line);
  if (!data) return false;
  out = Asn1StringToUtf8(data);
  return true;
}

bool GetSubjectEntry(const X509* certificate, int nid, string_t& out) {
  const X509_NAME* subject = X509_get_subject_name(certificate);
  if (!subject) Fail(889);
  return TryGetNameEntry(subject, nid, out);
}

bool GetSubjectCommonName(const X509* certificate, string_t& out) {
  return GetSubjectEntry(certificate, NID_commonName, out);
}
bool GetSubjectOrganization(const X509* certificate, string_t& out) {
  return GetSubjectEntry(certificate, NID_organizationName, out);
}
bool GetSubjectUnstructuredName(const X509* certificate, string_t& out) {
  return GetSubjectEntry(certificate, NID_pkcs9_unstructuredName, out);
}

bool GetIssuerCommonName(const X509* certificate, string_t& out) {
  const X509_NAME* issuer = X509_get_issuer_name(certificate);
  if (!issuer) Fail(906);
  return TryGetNameEntry(issuer, NID_commonName, out);
}

void GetSubjectCommonNames(const X509* certificate, TextList& names) {
  const X509_NAME* subject = X509_get_subject_name(certificate);
  if (!subject) return;
  TextList result(names);
  for (int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); index >= 0;
       index = X509_NAME_get_index_by_NID(subject, NID_commonName, index)) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, index);
    const ASN1_STRING* data = entry ? X509_NAME_ENTRY_get_data(entry) : nullptr;
    if (data) AppendNewNonEmpty(result, Asn1StringToUtf8(data));
  }
  names = std::move(result);
}

void GetSubjectAltNames(const X509* certificate, TextList& names) {
  ScopedErrorMark mark;
  auto* raw = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  if (!raw) return;
  helpers::GeneralNamesHandle alt_names(raw);
  TextList result(names);
  for (int i = 0; i < sk_GENERAL_NAME_num(raw); ++i) {
    const GENERAL_NAME* entry = sk_GENERAL_NAME_value(raw, i);
    if (!entry) continue;
    if (entry->type == GEN_DNS) {
      AppendNewNonEmpty(result, Asn1StringToUtf8(entry->d.dNSName));
    } else if (entry->type == GEN_IPADD) {
      AppendNewNonEmpty(result, IpAddressToText(entry->d.iPAddress));
    }
  }
  names = std::move(result);
}

string_t GetCertificateHostName(const X509* certificate) {
  TextList alt_names;
  GetSubjectAltNames(certificate, alt_names);
  if (!alt_names.empty()) return std::move(alt_names[0]);
  for (bool (*get)(const X509*, string_t&) :
       {&GetSubjectCommonName, &GetSubjectOrganization, &GetSubjectUnstructuredName}) {
    string_t name;
    if (get(certificate, name) && !name.empty()) return name;
  }
  return {};
}

string_t GetCertificateDomain(const X509* certificate) {
  string_t host = GetCertificateHostName(certificate);
  if (!helpers::IsValidWildcardHost(host.c_str())) return host;
  if (host.size() <= 2) return {};
  return string_t(host.data() + 2, host.size() - 2);
}

string_t IpAddressToText(const ASN1_OCTET_STRING* address) {
  const unsigned char* b = ASN1_STRING_get0_data(address);
  char text[48];
  switch (ASN1_STRING_length(address)) {
    case 4:
      std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
      break;
    case 16: {
      unsigned g[8];
      for (int i = 0; i < 8; ++i) g[i] = b[2 * i] * 256u + b[2 * i + 1];
      std::snprintf(text, sizeof text, "%X:%X:%X:%X:%X:%X:%X:%X", g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]);
      break;
    }
    default:
      Fail(504);
  }
  return string_t(text, std::strlen(text));
}

string_t GetSerialNumberHex(const X509* certificate) {
  ScopedErrorMark mark;
  BigNumberHandle number(ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr));
  detail::LibraryTextHandle hex(BN_bn2hex(number.get()));
  return string_t(hex.get(), std::strlen(hex.get()));
}

string_t GetNameText(const X509_NAME* name) {
  ScopedErrorMark mark;
  helpers::MemoryChannelHandle channel(BIO_new(BIO_s_mem()));
  X509_NAME_print_ex(channel.get(), name, 0, XN_FLAG_ONELINE);
  char* text = nullptr;
  const long length = BIO_get_mem_data(channel.get(), &text);
  if (length <= 0 || !text) Fail(953);
  return string_t(text, static_cast<std::size_t>(length));
}

string_t GetSignatureAlgorithmOid(const X509* certificate) {
  const X509_ALGOR* algorithm = nullptr;
  X509_get0_signature(nullptr, &algorithm, certificate);
  if (!algorithm) Fail(961);
  const ASN1_OBJECT* object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  if (!object) Fail(965);
  ScopedErrorMark mark;
  char text[128];
  const int length = OBJ_obj2txt(text, sizeof text, object, 1);
  if (length < 0) Fail(968);
  if (static_cast<std::size_t>(length) < sizeof text) return string_t(text, static_cast<std::size_t>(length));
  std::unique_ptr<char[]> long_text(new char[static_cast<std::size_t>(length) + 1]);
  OBJ_obj2txt(long_text.get(), length + 1, object, 1);
  return string_t(long_text.get(), static_cast<std::size_t>(length));
}

string_t DescribeCertificate(ByteRange certificate_der) {
  CertificateHandle certificate;
  if (!TryDecodeCertificate(certificate_der, certificate)) {
    return string_t(std::string_view("certificate: [failed to decode certificate]"));
  }
  const string_t serial = GetSerialNumberHex(certificate.get());
  string_t issuer;
  const bool has_issuer = GetIssuerCommonName(certificate.get(), issuer);
  string_t subject;
  const bool has_subject = GetSubjectCommonName(certificate.get(), subject);
  string_t text(std::string_view("certificate: { subject = "));
  text.append(CommonNameText(has_subject, subject));
  text.append(std::string_view(", issuer = "));
  text.append(CommonNameText(has_issuer, issuer));
  text.append(std::string_view(", version = "));
  text.append(serial);
  text.append(std::string_view(" }"));
  return text;
}

bool HasComma(std::string_view text) noexcept { return text.find(',') != std::string_view::npos; }

}  // namespace traffic_processing::protocollers::ssl
