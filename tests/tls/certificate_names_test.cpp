// Names read out of certificates, and certificate descriptions.
#include <gtest/gtest.h>

#include "component/traffic_processing/protocollers/ssl/ssl_util.h"
#include "component/traffic_processing/protocollers/ssl/ssl_util_generate.h"
#include "tests/tls/tls_test_util.h"

namespace {

using namespace traffic_processing::protocollers::ssl;
using tls_test::AltName;
using tls_test::ErrorQueueEmpty;
using tls_test::FailureLine;
using tls_test::MakeServer;
using tls_test::ServerSpec;
using tls_test::Text;
using tls_test::Texts;
using tls_test::WithCommonName;
using Strings = std::vector<std::string>;

AltName Dns(std::string name) { return {GEN_DNS, std::move(name)}; }
// Takes the raw octets in network order, 4 for IPv4 or 16 for IPv6, not the printed address.
AltName Ip(std::string bytes) { return {GEN_IPADD, std::move(bytes)}; }

ServerSpec AltNames(std::vector<AltName> names) {
  ServerSpec spec;
  spec.alt_names = std::move(names);
  spec.has_alt_names = true;
  return spec;
}

// The list is taken by value, so the entries passed in come first in the result and the caller's
// own list is not changed.
Strings AltNamesOf(const X509* certificate, TextList names = {}) {
  GetSubjectAltNames(certificate, names);
  return Texts(names);
}

TEST(CertificateNames, SubjectAltNames) {
  // The length is given because the literal holds NUL bytes: 4 + 11 + 1 = 16 octets. Without it
  // the string would end after the fourth.
  const std::string v6("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01", 16);
  const struct {
    const char* name;
    std::vector<AltName> entries;
    Strings expected;
  } cases[] = {
      {"duplicate dropped", {Dns("a.example"), Ip(std::string("\x0a\0\0\x01", 4)), Dns("a.example")},
       {"a.example", "10.0.0.1"}},
      {"IPv6 unshortened, upper case", {Ip(v6)}, {"2001:DB8:0:0:0:0:0:1"}},
      {"other kinds and empty names skipped", {{GEN_EMAIL, "x@y"}, Dns(""), Dns("b.example")}, {"b.example"}},
      {"case kept, bytes compared", {Dns("B.example"), Dns("b.example")}, {"B.example", "b.example"}},
      {"trailing NUL dropped", {Dns(std::string("c.example\0", 10)), Dns("c.example")}, {"c.example"}},
  };
  for (const auto& c : cases) {
    // Names the failing row, since all rows share the same assertion below.
    SCOPED_TRACE(c.name);
    CertificateHandle certificate = MakeServer(AltNames(c.entries));
    EXPECT_EQ(AltNamesOf(certificate.get()), c.expected);
  }
  // Entries the caller already has count as present.
  CertificateHandle certificate = MakeServer(AltNames({Dns("a.example"), Dns("z.example")}));
  TextList names;
  names.push_back(uvo::types::string_t(std::string_view("z.example")));
  // The certificate lists a.example before z.example. As z.example is already in the list, only
  // a.example is added, behind it.
  EXPECT_EQ(AltNamesOf(certificate.get(), std::move(names)), (Strings{"z.example", "a.example"}));
  // A certificate without alternative names gives an empty list, not a failure. The temporary
  // certificate lives until the end of the full expression, so the raw pointer stays valid during
  // the call.
  EXPECT_TRUE(AltNamesOf(MakeServer(WithCommonName("x")).get()).empty());

  // An address entry whose length is neither 4 nor 16 octets fails; it is not skipped as an empty
  // name is.
  EXPECT_EQ(FailureLine([] { AltNamesOf(MakeServer(AltNames({Ip("\x0a\0\0\x01\x02")})).get()); }), 504);
  EXPECT_TRUE(ErrorQueueEmpty());
}

TEST(CertificateNames, NulInsideANameIsRefusedNeverCut) {
  // 5 + 1 + 9 = 15 bytes. Code that stops at the NUL would read "a.com", a different host, so the
  // name has to be refused as a whole.
  const std::string evil("a.com\0.evil.com", 15);
  CertificateHandle by_alt_name = MakeServer(AltNames({Dns("ok.example"), Dns(evil)}));
  TextList names;
  names.push_back(uvo::types::string_t(std::string_view("kept")));
  // The good name ok.example comes before the bad one and is still not delivered: a failure leaves
  // the caller's list as it was.
  EXPECT_EQ(FailureLine([&] { GetSubjectAltNames(by_alt_name.get(), names); }), 481);
  EXPECT_EQ(Texts(names), Strings{"kept"});  // nothing appended
  // The failure is passed on; the lookup does not settle for the valid first name.
  EXPECT_EQ(FailureLine([&] { GetCertificateHostName(by_alt_name.get()); }), 481);

  CertificateHandle by_common_name = MakeServer(WithCommonName(evil));
  uvo::types::string_t name;
  // The common name follows the same rule as the alternative names and fails with the same number,
  // whichever of the three functions reads it.
  EXPECT_EQ(FailureLine([&] { GetSubjectCommonName(by_common_name.get(), name); }), 481);
  EXPECT_EQ(FailureLine([&] { GetCertificateHostName(by_common_name.get()); }), 481);
  EXPECT_EQ(FailureLine([&] { GetNameEntry(X509_get_subject_name(by_common_name.get()), NID_commonName); }), 481);

  // NULs at the very end are padding and not a refusal: the 7 bytes shrink to the 5 of "a.com".
  const std::string trailing("a.com\0\0", 7);
  CertificateHandle with_trailing = MakeServer(WithCommonName(trailing));
  EXPECT_TRUE(GetSubjectCommonName(with_trailing.get(), name));
  EXPECT_EQ(Text(name), "a.com");
  EXPECT_TRUE(ErrorQueueEmpty());
}

TEST(CertificateNames, Asn1StringToUtf8) {
  const auto convert = [](int type, std::string bytes) {
    traffic_processing::helpers::LibraryStringHandle text(ASN1_STRING_type_new(type));
    // Copies the bytes with an explicit length, so NULs inside them reach the conversion.
    ASN1_STRING_set(text.get(), bytes.data(), static_cast<int>(bytes.size()));
    return Text(Asn1StringToUtf8(text.get()));
  };
  EXPECT_EQ(convert(V_ASN1_UTF8STRING, "gr\xc3\xbc\xc3\x9f"), "gr\xc3\xbc\xc3\x9f");
  // A BMPString has two bytes per character, high byte first: 00 67, 00 72, 00 FC are g, r and
  // U+00FC, and the last becomes C3 BC in UTF-8.
  EXPECT_EQ(convert(V_ASN1_BMPSTRING, std::string("\0g\0r\0\xfc", 6)), "gr\xc3\xbc");
  EXPECT_EQ(convert(V_ASN1_IA5STRING, ""), "");
  // Three bytes are not a whole number of two-byte characters, so the conversion fails.
  EXPECT_EQ(FailureLine([&] { convert(V_ASN1_BMPSTRING, std::string("\0g\0", 3)); }), 481);
  // A NUL with another character after it counts as inside the text, even in first place.
  EXPECT_EQ(FailureLine([&] { convert(V_ASN1_IA5STRING, std::string("\0x", 2)); }), 481);
  // Here nothing follows the NULs, so all of them are trailing and an empty text remains.
  EXPECT_EQ(convert(V_ASN1_IA5STRING, std::string("\0\0", 2)), "");
  EXPECT_TRUE(ErrorQueueEmpty());
}

TEST(CertificateNames, HostNameAndDomain) {
  ServerSpec organization_only = WithCommonName("");
  organization_only.organization = "Org";
  ServerSpec common_name_and_alt_names = AltNames({Dns("alt.example")});
  common_name_and_alt_names.common_name = "cn.example";
  // The length is kept apart from the pointer and has to be set with it; "cn.example" has 10
  // characters.
  common_name_and_alt_names.common_name_length = 10;
  // The rows fix the order of the sources: alternative name, then a common name that is not empty,
  // then the organization, else an empty text. The domain drops a leading "*." only if a valid
  // name remains, so "*.example.test" gives "example.test" but "*.-bad-" stays whole.
  const struct {
    const char* name;
    ServerSpec spec;
    const char *host, *domain;
  } cases[] = {
      {"alternative name first", common_name_and_alt_names, "alt.example", "alt.example"},
      {"empty common name, organization", organization_only, "Org", "Org"},
      {"common name", WithCommonName("cn.example"), "cn.example", "cn.example"},
      {"wildcard", WithCommonName("*.example.test"), "*.example.test", "example.test"},
      {"invalid wildcard kept", WithCommonName("*.-bad-"), "*.-bad-", "*.-bad-"},
      {"nothing", ServerSpec{}, "", ""},
      {"address", AltNames({Ip(std::string("\x0a\0\0\x01", 4))}), "10.0.0.1", "10.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CertificateHandle certificate = MakeServer(c.spec);
    EXPECT_EQ(Text(GetCertificateHostName(certificate.get())), c.host);
    EXPECT_EQ(Text(GetCertificateDomain(certificate.get())), c.domain);
  }
}

TEST(CertificateNames, EntriesAndCommonNames) {
  CertificateHandle certificate = MakeServer(WithCommonName("one"));
  // Points into the certificate, so the entries added below change the certificate itself and the
  // name must not be freed here.
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  for (const char* more : {"two", "one", ""}) {
    // Position -1 with set 0 appends a separate entry at the end. The subject then holds the
    // common names "one", "two", "one" and "".
    X509_NAME_add_entry_by_NID(subject, NID_commonName, V_ASN1_UTF8STRING, reinterpret_cast<const unsigned char*>(more),
                               static_cast<int>(std::strlen(more)), -1, 0);
  }
  // With several entries of one kind the first is returned.
  EXPECT_EQ(Text(GetNameEntry(subject, NID_commonName)), "one");
  // A missing entry is a failure here, while TryGetNameEntry below answers false for the same
  // question.
  EXPECT_EQ(FailureLine([&] { GetNameEntry(subject, NID_organizationName); }), 858);
  EXPECT_EQ(FailureLine([&] { GetNameEntry(subject, 0); }), 858);
  uvo::types::string_t out(std::string_view("unchanged"));
  EXPECT_FALSE(TryGetNameEntry(subject, NID_organizationName, out));
  EXPECT_FALSE(GetSubjectOrganization(certificate.get(), out));
  EXPECT_FALSE(GetSubjectUnstructuredName(certificate.get(), out));
  // A lookup that answers false leaves the output as it was, so callers can preset a default.
  EXPECT_EQ(Text(out), "unchanged");
  EXPECT_TRUE(GetIssuerCommonName(certificate.get(), out));
  EXPECT_EQ(Text(out), "one");  // the issuer name was set before the extra entries

  TextList names;
  names.push_back(uvo::types::string_t(std::string_view("two")));
  // Of "one", "two", "one" and "" only the first "one" is new: "two" was there before the call,
  // the repeat is dropped and the empty name is skipped.
  GetSubjectCommonNames(certificate.get(), names);
  EXPECT_EQ(Texts(names), (Strings{"two", "one"}));
  EXPECT_TRUE(ErrorQueueEmpty());
}

TEST(CertificateNames, TextsOfSerialNameAndAlgorithm) {
  CertificateHandle certificate = MakeServer(WithCommonName("x"));
  const std::uint8_t serial[] = {0x01, 0xAB, 0x00, 0xFF};
  SetSerial(serial, certificate.get());
  // Two upper-case digits for each octet, so the zero in 01 and the whole 00 octet are kept.
  EXPECT_EQ(Text(GetSerialNumberHex(certificate.get())), "01AB00FF");
  EXPECT_EQ(Text(GetSignatureAlgorithmOid(certificate.get())), "1.2.840.10045.4.3.2");  // ecdsa-with-SHA256
  EXPECT_EQ(Text(GetSignatureAlgorithmOid(tls_test::SharedAuthority().certificate.get())),
            "1.2.840.113549.1.1.11");  // sha256WithRSAEncryption
  EXPECT_EQ(Text(GetNameText(X509_get_subject_name(tls_test::SharedAuthority().certificate.get()))),
            "O = Test Org, CN = Test Authority");
  NameHandle empty(X509_NAME_new());
  // A name without entries is a failure and not an empty text.
  EXPECT_EQ(FailureLine([&] { GetNameText(empty.get()); }), 953);

  EXPECT_TRUE(HasComma("a,b"));
  EXPECT_FALSE(HasComma("a.b"));
  EXPECT_FALSE(HasComma(""));
  EXPECT_TRUE(ErrorQueueEmpty());
}

TEST(CertificateNames, DescribeCertificate) {
  const auto describe = [](const ServerSpec& spec) {
    CertificateHandle certificate = MakeServer(spec);
    const std::uint8_t serial[] = {0x12, 0x34};
    SetSerial(serial, certificate.get());
    // The new serial number is part of the signed content, so the certificate is signed again
    // before it is encoded.
    X509_sign(certificate.get(), tls_test::SharedAuthority().key.get(), EVP_sha256());
    const auto der = tls_test::Der(certificate.get());
    return Text(DescribeCertificate(ByteRange(der.data(), der.size())));
  };
  // The field labelled "version" shows the serial number in hex, here 1234 from the octets 12 34,
  // not the X.509 version.
  EXPECT_EQ(describe(WithCommonName("host.example")),
            "certificate: { subject = host.example, issuer = host.example, version = 1234 }");
  // An empty common name and a missing one are told apart: "[empty]" here, "[failed to get CN]"
  // for the certificate without any.
  EXPECT_EQ(describe(WithCommonName("")), "certificate: { subject = [empty], issuer = [empty], version = 1234 }");
  EXPECT_EQ(describe(ServerSpec{}),
            "certificate: { subject = [failed to get CN], issuer = [failed to get CN], version = 1234 }");
  const std::uint8_t junk[] = {1, 2, 3};
  // Bytes that are no certificate yield a fixed text, not a failure, and no library error may stay
  // queued.
  EXPECT_EQ(Text(DescribeCertificate(junk)), "certificate: [failed to decode certificate]");
  EXPECT_TRUE(ErrorQueueEmpty());
}

}  // namespace
