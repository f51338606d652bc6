// Certificate and revocation-list generation, checked with the openssl tool on written files.
#include "component/traffic_processing/protocollers/ssl/ssl_util_generate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <regex>

#include "component/traffic_processing/helpers/ip_helpers.h"
#include "tests/tls/tls_test_util.h"

namespace {

using namespace traffic_processing::protocollers::ssl;
using traffic_processing::helpers::IpAddress;
using traffic_processing::helpers::ParseIpAddress;
using tls_test::AltName;
using tls_test::ErrorQueueEmpty;
using tls_test::FailureLine;
using tls_test::MakeServer;
using tls_test::RunOk;
using tls_test::ServerSpec;
using tls_test::SharedAuthority;
using tls_test::Text;
using tls_test::WithCommonName;

// The name keeps its own length, so a NUL inside it reaches the certificate.
AltName Dns(std::string name) { return {GEN_DNS, std::move(name)}; }
AltName Ip(std::string bytes) { return {GEN_IPADD, std::move(bytes)}; }

// The tests share one authority and its key, both borrowed here and not owned. Files go to a
// directory that belongs to the single test, so fixed names such as "ca.pem" do not clash between
// tests.
class Generation : public testing::Test {
 protected:
  X509* authority() const { return SharedAuthority().certificate.get(); }
  EVP_PKEY* key() const { return SharedAuthority().key.get(); }
  // Writes the file anew on each call, so it can be used without any setup step.
  std::string ca_file() {
    const std::string path = dir_ / "ca.pem";
    tls_test::WritePem(authority(), path);
    return path;
  }
  std::string Write(const X509* certificate, const char* name) {
    const std::string path = dir_ / name;
    tls_test::WritePem(certificate, path);
    return path;
  }
  // Checks the certificate against the shared authority; the options add a purpose, a host name or
  // an address that has to match as well.
  std::string Verify(const std::string& path, const std::string& options = "") {
    return RunOk("openssl verify -CAfile " + ca_file() + " " + options + " " + path);
  }
  static std::string TextOf(const std::string& path) { return RunOk("openssl x509 -noout -text -in " + path); }
  // Octets of the serial number's DER content.
  static int SerialOctets(const X509* certificate) { return ASN1_STRING_length(X509_get0_serialNumber(certificate)); }
  // The identifier must be present: the X509 getters used by the callers return null for a
  // certificate without the extension.
  static std::string Hex(const ASN1_OCTET_STRING* id) {
    return tls_test::Hex(std::span<const std::uint8_t>(ASN1_STRING_get0_data(id), ASN1_STRING_length(id)));
  }

  tls_test::TempDir dir_;
};

TEST_F(Generation, AuthoritiesWithAndWithoutCrlSign) {
  for (bool crl_sign : {true, false}) {
    SCOPED_TRACE(crl_sign);
    CertificateHandle certificate;
    KeyHandle key;
    GenerateAuthority("Example Org", "Example CA", 3600, crl_sign, certificate, key);
    ASSERT_TRUE(IsKeyOfCertificate(certificate.get(), key.get()));
    const std::string path = Write(certificate.get(), "authority.pem");
    // An authority is self-signed, so it serves as its own CA file.
    RunOk("openssl verify -CAfile " + path + " " + path);
    const std::string text = TextOf(path);
    // The line break and the 16 spaces are the tool's layout. They tie the value to its heading,
    // so "CA:TRUE" marked as not critical would not match.
    EXPECT_NE(text.find("X509v3 Basic Constraints: critical\n                CA:TRUE"), std::string::npos) << text;
    // The closing line break matters: without it "Certificate Sign" would also match the text that
    // goes on with "CRL Sign".
    EXPECT_NE(text.find(crl_sign ? "X509v3 Key Usage: \n                Certificate Sign, CRL Sign\n"
                                 : "X509v3 Key Usage: \n                Certificate Sign\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("TLS Web Server Authentication"), std::string::npos);
    EXPECT_NE(text.find("X509v3 Subject Key Identifier"), std::string::npos);
    EXPECT_NE(text.find("Issuer: O = Example Org, CN = Example CA"), std::string::npos);
    EXPECT_NE(text.find("Subject: O = Example Org, CN = Example CA"), std::string::npos);
    EXPECT_EQ(HasCrlSignUsage(certificate.get()), crl_sign);
    // X.509 counts versions from zero, so 2 means version 3, which extensions need.
    EXPECT_EQ(X509_get_version(certificate.get()), 2);
    // Seed {0x41, sequence, time}: the leading zero octets vanish.
    const std::string serial = Text(GetSerialNumberHex(certificate.get()));
    // 9 octets make 18 digits: two for the leading 41, eight for the sequence (digits 2 to 9) and
    // eight for the time (from digit 10).
    EXPECT_EQ(serial.size(), 18u);
    EXPECT_EQ(serial.substr(0, 2), "41");
    // Allows 5 seconds between issuing the certificate and this check.
    EXPECT_NEAR(static_cast<double>(std::stoul(serial.substr(10), nullptr, 16)), static_cast<double>(std::time(nullptr)),
                5);
  }
  // Empty parts are left out of the names.
  X509* bare = nullptr;
  CreateAuthorityForKey("", "Only CN", 3600, false, key(), &bare);
  // The function returns a plain pointer that the caller owns; the handle frees it at the end of
  // the test.
  CertificateHandle held(bare);
  // The common name follows "Subject: " directly, which shows that no empty organization was
  // written.
  EXPECT_NE(TextOf(Write(bare, "only_cn.pem")).find("Subject: CN = Only CN\n"), std::string::npos);
  EXPECT_TRUE(IsKeyOfCertificate(bare, key()));
  EXPECT_TRUE(ErrorQueueEmpty());
}

TEST_F(Generation, HostCertificatesForANameAndAnAddress) {
  CertificateHandle by_name;
  // The fourth argument is the CRL distribution point. The empty text in the next call has to
  // leave that extension out.
  CreateHostCertificate(authority(), 3600, "host.test", "URI:http://crl.test/ca.crl", key(), by_name);
  CertificateHandle by_address;
  CreateHostCertificate(authority(), 3600, "10.1.2.3", "", key(), by_address);

  Verify(Write(by_name.get(), "name.pem"), "-purpose sslserver -verify_hostname host.test");
  Verify(Write(by_address.get(), "address.pem"), "-purpose sslserver -verify_ip 10.1.2.3");
  // Reads the files written by the two Verify lines above, so it has to come after them.
  const std::string name_text = TextOf(dir_ / "name.pem");
  const std::string address_text = TextOf(dir_ / "address.pem");
  EXPECT_NE(name_text.find("DNS:host.test"), std::string::npos);
  EXPECT_NE(address_text.find("IP Address:10.1.2.3"), std::string::npos);
  // The address must not appear as a DNS name too.
  EXPECT_EQ(address_text.find("DNS:"), std::string::npos);
  for (const std::string* text : {&name_text, &address_text}) {
    EXPECT_NE(text->find("X509v3 Key Usage: \n                Digital Signature, Key Encipherment\n"),
              std::string::npos);
    EXPECT_NE(text->find("X509v3 Extended Key Usage: \n                TLS Web Server Authentication"),
              std::string::npos);
    EXPECT_NE(text->find("Issuer: O = Test Org, CN = Test Authority"), std::string::npos);
  }
  // The organization comes from the authority's subject, the common name from the host.
  EXPECT_NE(name_text.find("Subject: O = Test Org, CN = host.test"), std::string::npos);
  EXPECT_NE(name_text.find("URI:http://crl.test/ca.crl"), std::string::npos);
  EXPECT_EQ(address_text.find("CRL Distribution"), std::string::npos);
  // The authority key identifier is the authority's subject key identifier.
  EXPECT_EQ(Hex(X509_get0_authority_key_id(by_name.get())), Hex(X509_get0_subject_key_id(authority())));
  std::smatch subject_key_id;
  const std::string ca_text = TextOf(ca_file());
  // Takes the identifier from the tool's text of the authority, so the link between the two
  // certificates is also checked as the tool prints it.
  ASSERT_TRUE(std::regex_search(ca_text, subject_key_id, std::regex("Subject Key Identifier: *\n +([0-9A-F:]+)")));
  EXPECT_NE(name_text.find("Authority Key Identifier: \n                " + subject_key_id[1].str()), std::string::npos)
      << name_text;
  // The first octet tells the kind of certificate: 41 for an authority, 42 for a mirrored one and
  // 43 for a host.
  EXPECT_EQ(Text(GetSerialNumberHex(by_name.get())).substr(0, 2), "43");
  EXPECT_LE(SerialOctets(by_name.get()), 20);

  // Two in the same second differ in the sequence part.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Remembers the second in which the attempt starts. If the clock has moved on once both
    // certificates exist, their time parts may differ, so the attempt is repeated.
    const std::time_t second = std::time(nullptr);
    CertificateHandle first;
    CertificateHandle second_one;
    CreateHostCertificate(authority(), 60, "a.test", "", key(), first);
    CreateHostCertificate(authority(), 60, "a.test", "", key(), second_one);
    if (std::time(nullptr) != second) continue;
    const std::string a = Text(GetSerialNumberHex(first.get()));
    const std::string b = Text(GetSerialNumberHex(second_one.get()));
    EXPECT_EQ(a.substr(10), b.substr(10));
    // Digits 2 to 9 hold the sequence, which goes up by one for each certificate; it alone keeps
    // serial numbers apart within one second.
    EXPECT_EQ(std::stoul(b.substr(2, 8), nullptr, 16), std::stoul(a.substr(2, 8), nullptr, 16) + 1);
    break;
  }
  EXPECT_TRUE(ErrorQueueEmpty());
}

TEST_F(Generation, ForeignKeyIsRefusedByEachLeafGenerator) {
  KeyHandle foreign = tls_test::ForeignKey();
  CertificateHandle server = MakeServer(WithCommonName("origin.test"));
  // Wraps the three generators, whose parameters differ, into one shape. The number names the key
  // check of each, so a failure for some other reason does not pass.
  const struct {
    const char* name;
    std::function<void(CertificateHandle&)> generate;
    int line;
  } cases[] = {
      {"host", [&](CertificateHandle& out) { CreateHostCertificate(authority(), 60, "h.test", "", foreign.get(), out); },
       622},
      {"mirrored",
       [&](CertificateHandle& out) {
         CreateMirroredCertificate(authority(), 60, server.get(), {}, std::nullopt, "origin.test", "", foreign.get(), out);
       },
       579},
      {"re-issued",
       [&](CertificateHandle& out) { ReissueCertificate(authority(), server.get(), 1, 2, foreign.get(), out); }, 695},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with a certificate in place, so the test can see that a refused call neither clears
    // nor replaces it.
    CertificateHandle out(X509_new());
    X509* before = out.get();
    EXPECT_EQ(FailureLine([&] { c.generate(out); }), c.line);
    EXPECT_EQ(out.get(), before);
    EXPECT_TRUE(ErrorQueueEmpty());
  }
}

TEST_F(Generation, AuthorityWithoutOrganizationCannotIssueHostCertificates) {
  // The host's subject always carries the authority's organization, and the library refuses
  // an empty one.
  X509* authority = nullptr;
  // The authority itself can be made without an organization; only issuing a host certificate from
  // it fails.
  CreateAuthorityForKey("", "No Org CA", 3600, false, key(), &authority);
  CertificateHandle held(authority);
  CertificateHandle host;
  EXPECT_EQ(FailureLine([&] { CreateHostCertificate(authority, 60, "h.test", "", key(), host); }), 268);
  EXPECT_FALSE(host);
  EXPECT_TRUE(ErrorQueueEmpty());
}

TEST_F(Generation, MirroredAltNames) {
  // The explicit length keeps the NUL octets of the address.
  const std::string v6("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01", 16);
  // Builds a server with alternative names. Left null, the common name is absent from the subject,
  // which is not the same as an empty one.
  const auto alt = [](std::vector<AltName> names, const char* common_name = nullptr, bool critical = false) {
    ServerSpec spec;
    spec.alt_names = std::move(names);
    spec.has_alt_names = true;
    spec.critical = critical;
    if (common_name) {
      spec.common_name = common_name;
      spec.common_name_length = std::strlen(common_name);
    }
    return spec;
  };
  const std::optional<IpAddress> none;
  const std::optional<IpAddress> v4 = ParseIpAddress("10.0.0.1");
  const std::optional<IpAddress> v6_address = ParseIpAddress("2001:db8::2");
  // The rows fix the order: address, host name, common name, then the server's alternative names,
  // with repeats dropped regardless of case. If the server has alternative names, their critical
  // flag is copied. If not, the result is critical when the common name is missing or empty. A
  // name with a comma is left out, because the comma separates entries in this text.
  const struct {
    const char* name;
    ServerSpec server;
    std::optional<IpAddress> address;
    const char* host;
    const char* text;
  } cases[] = {
      {"names differing in case, one with a comma", alt({Dns("Example.test"), Dns("example.TEST"), Dns("a,b.test")}),
       none, "", "DNS:Example.test"},
      {"no names at all but the address", ServerSpec{}, v4, "", "critical,IP:10.0.0.1"},
      {"address, host, common name in other case", WithCommonName("HOST.test"), v4, "host.test",
       "IP:10.0.0.1, DNS:host.test"},
      {"IP-literal host name not added", WithCommonName("cn.test"), none, "10.9.9.9", "DNS:cn.test"},
      {"invalid host name not added", WithCommonName("cn.test"), none, "bad host", "DNS:cn.test"},
      {"address entries", alt({Ip(std::string("\x0a\0\0\x02", 4)), Ip(v6)}), v6_address, "",
       "IP:2001:db8::2, IP:10.0.0.2, IP:2001:DB8:0:0:0:0:0:1"},
      {"wildcard common name", WithCommonName("*.example.test"), none, "", "DNS:*.example.test"},
      {"address common name", WithCommonName("10.0.0.3"), none, "", "IP:10.0.0.3"},
      {"invalid common name left out", WithCommonName("not a host"), none, "h.test", "DNS:h.test"},
      {"critical alternative names", alt({Dns("x.test")}, "cn.test", true), none, "", "critical,DNS:cn.test, DNS:x.test"},
      {"non-critical names, no common name", alt({Dns("x.test")}), none, "", "DNS:x.test"},
      {"empty common name, no names", WithCommonName(""), none, "h.test", "critical,DNS:h.test"},
      {"nothing", ServerSpec{}, none, "", "critical,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CertificateHandle server = MakeServer(c.server);
    EXPECT_EQ(Text(BuildMirroredAltNames(c.address, c.host, server.get())), c.text);
  }
  // No entry at all: the library refuses the empty text, nothing is issued.
  CertificateHandle nameless = MakeServer(ServerSpec{});
  CertificateHandle out;
  std::string file;
  // The text here is just "critical," as in the last row above. The failure has to leave the
  // output empty.
  EXPECT_EQ(FailureLine([&] { CreateMirroredCertificate(authority(), 60, nameless.get(), {}, none, "", "", key(), out); },
                        &file),
            40);
  EXPECT_EQ(file, "component/traffic_processing/helpers/private_include/detail/helpers/handle");
  EXPECT_FALSE(out);
  // An address of no family fails in the address helpers.
  IpAddress nowhere;
  EXPECT_EQ(FailureLine([&] { BuildMirroredAltNames(nowhere, "", nameless.get()); }, &file), 52);
  EXPECT_EQ(file, "helpers/ip_tools");
  EXPECT_TRUE(ErrorQueueEmpty());

  TextList list;
  AddUniqueNoCase(list, "DNS:A.test");
  AddUniqueNoCase(list, "dns:a.TEST");
  // Case is ignored but a final dot is not, so this counts as a third, different name and is
  // added.
  AddUniqueNoCase(list, "DNS:A.test.");
  // An empty value adds no entry, so no bare "DNS:" can get into the list.
  AddGeneralName(list, GEN_DNS, "");
  AddGeneralName(list, GEN_IPADD, "1.2.3.4");
  // Recognized as an address, so it gets the prefix "IP:", which together with "::1" gives
  // "IP:::1".
  AddNameOrAddress(list, "::1");
  EXPECT_EQ(tls_test::Texts(list), (std::vector<std::string>{"DNS:A.test", "DNS:A.test.", "IP:1.2.3.4", "IP:::1"}));
  // Without names and without the critical flag nothing is written at all, not even a separator.
  EXPECT_EQ(Text(JoinAltNames(false, {})), "");
  EXPECT_EQ(Text(PrefixName(true, "x")), "IP:x");
}

TEST_F(Generation, MirroredCertificateOfAServer) {
  CertificateHandle server = MakeServer(WithCommonName("origin.test"));
  CertificateHandle other = MakeServer(WithCommonName("intermediate.test"));
  CertificateChain chain;
  // The chain holds encoded certificates with the server's own first; the order is checked again
  // when they are read back.
  for (X509* c : {server.get(), other.get()}) {
    Bytes der;
    EncodeCertificate(c, der);
    chain.push_back(std::move(der));
  }
  CertificateHandle mirrored;
  CreateMirroredCertificate(authority(), 3600, server.get(), chain, ParseIpAddress("127.0.0.1"), "origin.test", "",
                            key(), mirrored);
  const std::string path = Write(mirrored.get(), "mirrored.pem");
  // One certificate has to pass for both the host name and the address that were given to the
  // generator.
  Verify(path, "-purpose sslserver -verify_hostname origin.test");
  Verify(path, "-purpose sslserver -verify_ip 127.0.0.1");
  const std::string text = TextOf(path);
  // The subject is the server's own and has no organization, unlike the host certificates, which
  // take it from the authority.
  EXPECT_NE(text.find("Subject: CN = origin.test\n"), std::string::npos) << text;
  EXPECT_NE(text.find("IP Address:127.0.0.1, DNS:origin.test\n"), std::string::npos) << text;
  // This extension carries the original chain, which GetOriginalCertificateChain reads back below.
  EXPECT_NE(text.find("Netscape Comment"), std::string::npos);
  EXPECT_EQ(Text(GetSerialNumberHex(mirrored.get())).substr(0, 2), "42");

  // Goes through the encoded form, so the chain is shown to survive being written out and parsed
  // again.
  const auto der = tls_test::Der(mirrored.get());
  const CertificateChain back = GetOriginalCertificateChain(nullptr, ByteRange(der.data(), der.size()));
  ASSERT_EQ(back.size(), 2u);
  // Compares whole encodings, so a change to any byte of the stored certificate would show.
  EXPECT_EQ(tls_test::Der(DecodeCertificate(ByteRange(back[0].data(), back[0].size())).get()), tls_test::Der(server.get()));
  EXPECT_EQ(tls_test::Der(DecodeCertificate(ByteRange(back[1].data(), back[1].size())).get()), tls_test::Der(other.get()));

  // Without a chain, no comment.
  CreateMirroredCertificate(authority(), 3600, server.get(), {}, std::nullopt, "", "", key(), mirrored);
  // The last argument -1 starts the search at the beginning, and a result of -1 means not found.
  EXPECT_EQ(X509_get_ext_by_NID(mirrored.get(), NID_netscape_comment, -1), -1);
  EXPECT_TRUE(ErrorQueueEmpty());
}

TEST_F(Generation, MirroringANameWithANulIssuesNothing) {
  const std::string evil("a.com\0.evil.com", 15);
  ServerSpec by_alt_name;
  // The valid "a.com" in front must not be enough: one bad name stops the whole certificate.
  by_alt_name.alt_names = {Dns("a.com"), Dns(evil)};
  by_alt_name.has_alt_names = true;
  // The bad name is tried both as common name and as alternative name; the host name passed below
  // is harmless in itself, so the failure comes from the server's certificate.
  for (const ServerSpec& spec : {WithCommonName(evil), by_alt_name}) {
    CertificateHandle server = MakeServer(spec);
    CertificateHandle out;
    EXPECT_EQ(FailureLine([&] {
                CreateMirroredCertificate(authority(), 60, server.get(), {}, std::nullopt, "a.com", "", key(), out);
              }),
              481);
    EXPECT_FALSE(out);
  }
  EXPECT_TRUE(ErrorQueueEmpty());
}

TEST_F(Generation, ReissuedCertificates) {
  // An `openssl req` certificate carries key identifiers of its own.
  RunOk("cd " + dir_.path() +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout origin.key -subj /CN=origin.test -days 2 "
        "-addext subjectAltName=DNS:origin.test -out origin.pem");
  CertificateHandle original = tls_test::ReadCertificate(dir_ / "origin.pem");
  CertificateHandle first;
  CertificateHandle second;
  // The two numbers are the start and end of validity in Unix seconds. The Verify calls below need
  // the present time to lie between them, and 1900000000 falls in March 2030.
  ReissueCertificate(authority(), original.get(), 1700000000, 1900000000, key(), first);
  ReissueCertificate(authority(), original.get(), 1700000000, 1900000001, key(), second);
  const std::string path = Write(first.get(), "reissued.pem");
  Verify(path, "-purpose sslserver -verify_hostname origin.test");
  Verify(Write(second.get(), "reissued2.pem"));
  for (X509* c : {first.get(), second.get()}) {
    EXPECT_LE(SerialOctets(c), 20);  // RFC 5280 section 4.1.2.2
    // A negative number would have the type V_ASN1_NEG_INTEGER, so this shows that the serial
    // number is positive.
    EXPECT_EQ(X509_get0_serialNumber(c)->type, V_ASN1_INTEGER);
    EXPECT_EQ(Hex(X509_get0_authority_key_id(c)), Hex(X509_get0_subject_key_id(authority())));
    // The inner call finds the first identifier and the outer one searches on behind it. A copy of
    // the original's identifier left beside the new one would be found here.
    EXPECT_EQ(X509_get_ext_by_NID(c, NID_authority_key_identifier, X509_get_ext_by_NID(c, NID_authority_key_identifier, -1)),
              -1);  // one identifier only
  }
  // Both come from the same original and authority and differ only by one second in their end, yet
  // must not share a serial number.
  EXPECT_NE(Text(GetSerialNumberHex(first.get())), Text(GetSerialNumberHex(second.get())));
  const std::string text = TextOf(path);
  EXPECT_NE(text.find("Subject: CN = origin.test"), std::string::npos);
  EXPECT_NE(text.find("Issuer: O = Test Org, CN = Test Authority"), std::string::npos);
  EXPECT_NE(text.find("Not Before: Nov 14 22:13:20 2023 GMT"), std::string::npos) << text;
  // The matches point into the text and do not copy it, so the text has to outlive them; the
  // lambda therefore captures it by reference.
  const std::smatch serial = [&] {
    std::smatch m;
    std::regex_search(text, m, std::regex("Serial Number:\\n +([0-9a-f:]+)"));
    return m;
  }();
  // The whole match and one group make 2; a failed search would leave 0 and make the next line
  // read a missing group.
  ASSERT_EQ(serial.size(), 2u);
  // The tool prints n octets as 3n - 1 characters, such as "0a:1b:2c" with 8 for 3, so adding 1
  // and dividing by 3 gives n.
  EXPECT_LE((serial[1].str().size() + 1) / 3, 20u);
  EXPECT_TRUE(ErrorQueueEmpty());
}

TEST_F(Generation, RevocationList) {
  X509_CRL* list = nullptr;
  // Takes the time of issue and the lifetime in seconds: 86400 is one day, so the next update
  // falls on the same time of the following day.
  CreateRevocationList(authority(), key(), 1700000000, 86400, &list);
  // The list comes back as a plain pointer that the caller owns.
  CrlHandle held(list);
  const std::string path = dir_ / "list.pem";
  tls_test::WritePem(list, path);
  // Checks the signature of the list against the authority's certificate.
  const std::string verified = RunOk("openssl crl -CAfile " + ca_file() + " -noout -in " + path);
  EXPECT_NE(verified.find("verify OK"), std::string::npos) << verified;
  const std::string text = RunOk("openssl crl -noout -text -in " + path);
  EXPECT_NE(text.find("Last Update: Nov 14 22:13:20 2023 GMT"), std::string::npos) << text;
  EXPECT_NE(text.find("Next Update: Nov 15 22:13:20 2023 GMT"), std::string::npos);  // 1,700,086,400
  // The list's number is its time of issue, so a list issued in a later second has a higher
  // number.
  EXPECT_NE(text.find("X509v3 CRL Number: \n                1700000000"), std::string::npos);
  EXPECT_NE(text.find("No Revoked Certificates"), std::string::npos);
  // Counted from zero, so 1 means version 2, the one that allows extensions such as the CRL
  // number.
  EXPECT_EQ(X509_CRL_get_version(list), 1);
  EXPECT_TRUE(ErrorQueueEmpty());
}

}  // namespace
