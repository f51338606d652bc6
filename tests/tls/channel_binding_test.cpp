// The "tls-server-end-point" channel binding (RFC 5929 section 4.1) of certificates made by
// `openssl req` with each kind of signature.
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/channel_binding.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cstring>
#include <map>

#include "testhost/tracer.h"
#include "tests/tls/tls_test_util.h"

namespace {

namespace pl = traffic_processing::protocollers::http::pipeline;
using tls_test::ErrorQueueEmpty;
using tls_test::FailureLine;
using tls_test::Hex;
using Vector = std::vector<std::uint8_t>;

// One self-signed certificate. The name serves as its file name, its common name and its key in
// the certificate map, so it must be unique.
struct Fixture {
  const char* name;
  const char* request;  // `openssl req -x509` arguments after the subject
  // Tells which signature the tool really made. The PSS rows share one value whatever their hash,
  // so there the hash has to come from the signature parameters.
  int signature_nid;
};

// RSA keys share one 2048-bit key file; the others make their own.
const Fixture kFixtures[] = {
    {"md5", "-key rsa.pem -md5", NID_md5WithRSAEncryption},
    {"sha1", "-key rsa.pem -sha1", NID_sha1WithRSAEncryption},
    {"sha224", "-key rsa.pem -sha224", NID_sha224WithRSAEncryption},
    {"sha256", "-key rsa.pem -sha256", NID_sha256WithRSAEncryption},
    {"sha384", "-key rsa.pem -sha384", NID_sha384WithRSAEncryption},
    {"sha512", "-key rsa.pem -sha512", NID_sha512WithRSAEncryption},
    {"ecdsa-p384", "-newkey ec -pkeyopt ec_paramgen_curve:P-384 -nodes -keyout ec.pem -sha384", NID_ecdsa_with_SHA384},
    {"pss-sha256", "-key rsa.pem -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32", NID_rsassaPss},
    {"pss-sha512", "-key rsa.pem -sha512 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:64", NID_rsassaPss},
    {"pss-sha1", "-key rsa.pem -sha1 -sigopt rsa_padding_mode:pss", NID_rsassaPss},
    {"ed25519", "-newkey ed25519 -nodes -keyout ed.pem", NID_ED25519},
};

// The configured lists of the settings: SHA-384 and SHA-512 signatures with RSA, ECDSA, DSA.
const std::int32_t kSha384List[] = {669, 795, 1106};
// The numbers are OpenSSL's NIDs of whole signature algorithms, not of bare hashes; 670 is
// NID_sha512WithRSAEncryption. RSASSA-PSS is in neither list, as its NID does not tell the hash.
const std::int32_t kSha512List[] = {670, 796, 1107};

// The certificates are made once for the whole suite and shared by its tests, so a test that needs
// a changed one has to work on a copy.
class ChannelBinding : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new tls_test::TempDir;
    // The shared key has to exist before the loop, because most rows read it with "-key rsa.pem".
    // Each command changes directory first, as the file names are relative.
    tls_test::RunOk("cd " + dir_->path() + " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.pem");
    for (const Fixture& f : kFixtures) {
      tls_test::RunOk("cd " + dir_->path() + " && openssl req -x509 -subj /CN=" + f.name + ".test -days 2 " +
                      f.request + " -out " + f.name + ".pem");
      // release() hands the certificate over to the map, which holds plain pointers;
      // TearDownTestSuite frees them.
      certificates_[f.name] = tls_test::ReadCertificate(*dir_ / (std::string(f.name) + ".pem")).release();
    }
  }
  static void TearDownTestSuite() {
    for (auto& [name, certificate] : certificates_) X509_free(certificate);
    certificates_.clear();
    delete dir_;
  }
  // at() throws for an unknown name, where operator[] would insert a null pointer.
  static X509* Certificate(const std::string& name) { return certificates_.at(name); }

  // Not static, so each test starts with a tracer of its own and sees no records of another.
  uvo::ref_ptr<testhost::Tracer> tracer_ = testhost::make<testhost::TracerImpl>();

 private:
  static inline tls_test::TempDir* dir_ = nullptr;
  static inline std::map<std::string, X509*> certificates_;
};

// Builds the expected value independently: the prefix, followed directly by the digest of the
// whole DER-encoded certificate. The vector is sized from the length that X509_digest reports.
Vector Expected(X509* certificate, const EVP_MD* md) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  X509_digest(certificate, md, digest, &length);
  Vector binding(pl::kTlsServerEndPointPrefix.size() + length);
  std::memcpy(binding.data(), pl::kTlsServerEndPointPrefix.data(), pl::kTlsServerEndPointPrefix.size());
  std::memcpy(binding.data() + pl::kTlsServerEndPointPrefix.size(), digest, length);
  return binding;
}

Vector V(const pl::ChannelBinding& binding) { return Vector(binding.begin(), binding.end()); }

// RFC 5929 section 4.1: MD5 and SHA-1 become SHA-256; any other single hash is used itself.
const EVP_MD* RfcHash(X509* certificate) {
  // X509_get_signature_info also reads the hash out of PSS parameters. For Ed25519, which names no
  // separate hash, the value stays NID_undef and the result is null.
  int md_nid = NID_undef;
  X509_get_signature_info(certificate, &md_nid, nullptr, nullptr, nullptr);
  if (md_nid == NID_md5 || md_nid == NID_sha1) return EVP_sha256();
  return md_nid == NID_undef ? nullptr : EVP_get_digestbynid(md_nid);
}

TEST_F(ChannelBinding, EachSignatureWithTheConfiguredLists) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    X509* certificate = Certificate(f.name);
    // Stops if the tool made another signature than the row asks for, since the comparisons below
    // would then prove nothing.
    ASSERT_EQ(X509_get_signature_nid(certificate), f.signature_nid);
    // MD5 and SHA-1 signatures are in neither list and end at SHA-256, which is also what the RFC
    // asks for. The P-384 row is found through 795 in the first list, the PSS rows through their
    // parameters.
    const pl::ChannelBindingHash hash = pl::ChooseChannelBindingHash(certificate, kSha384List, kSha512List);
    const Vector binding = V(pl::GetChannelBinding(tracer_.get(), certificate, hash));
    const std::string name = f.name;
    if (name == "sha224" || name == "ed25519") {
      // Where the RFC takes SHA-224 or defines nothing, the lists leave SHA-256.
      EXPECT_EQ(hash, pl::ChannelBindingHash::kSha256);
      EXPECT_EQ(binding, Expected(certificate, EVP_sha256()));
      if (name == "sha224") {
        EXPECT_EQ(RfcHash(certificate), EVP_sha224());
      }
      continue;
    }
    const EVP_MD* rfc = RfcHash(certificate);
    ASSERT_NE(rfc, nullptr);
    EXPECT_EQ(binding, Expected(certificate, rfc));
    // The prefix "tls-server-end-point:" has 21 characters, so a SHA-256 binding has 21 + 32 = 53
    // bytes.
    EXPECT_EQ(binding.size(), 21u + EVP_MD_get_size(rfc));
  }
  EXPECT_EQ(pl::GetPssHashNid(Certificate("pss-sha256")), NID_sha256);
  EXPECT_EQ(pl::GetPssHashNid(Certificate("pss-sha512")), NID_sha512);
  EXPECT_EQ(pl::GetPssHashNid(Certificate("pss-sha1")), NID_sha1);  // parameters without a hash
  EXPECT_TRUE(ErrorQueueEmpty());
}

TEST_F(ChannelBinding, ListsChooseOutsideRsassaPss) {
  const std::int32_t sha256_rsa[] = {NID_sha256WithRSAEncryption};
  const std::int32_t pss[] = {NID_rsassaPss};
  // 0 is NID_undef, which is the signature of none of these certificates, so this acts as an empty
  // list.
  const std::int32_t none[] = {0};
  X509* sha256 = Certificate("sha256");
  // The size alone shows which hash was chosen: 21 + 32 = 53 for SHA-256, 21 + 48 = 69 for SHA-384
  // and 21 + 64 = 85 for SHA-512.
  const auto size = [&](X509* certificate, std::span<const std::int32_t> sha384, std::span<const std::int32_t> sha512) {
    return pl::GetChannelBinding(nullptr, certificate, pl::ChooseChannelBindingHash(certificate, sha384, sha512)).size();
  };
  EXPECT_EQ(size(sha256, none, none), 53u);
  EXPECT_EQ(size(sha256, sha256_rsa, none), 69u);
  EXPECT_EQ(size(sha256, sha256_rsa, sha256_rsa), 69u);  // the SHA-384 list is asked first
  EXPECT_EQ(size(sha256, none, sha256_rsa), 85u);
  // Outside PSS the signature's own hash is not looked at: without a list entry even a SHA-384
  // signature gets SHA-256.
  EXPECT_EQ(size(Certificate("sha384"), none, none), 53u);
  EXPECT_EQ(size(Certificate("pss-sha512"), pss, none), 85u);  // the PSS hash, not the lists
  // The SHA-512 list names PSS, yet the SHA-1 in the parameters decides and is raised to SHA-256.
  EXPECT_EQ(size(Certificate("pss-sha1"), none, pss), 53u);
  EXPECT_EQ(size(Certificate("ed25519"), none, none), 53u);
}

TEST_F(ChannelBinding, TracesTheDigest) {
  X509* certificate = Certificate("sha256");
  const Vector binding = V(pl::GetSha256ChannelBinding(tracer_.get(), certificate));
  const auto texts = tracer_->texts(uvo::kTraceInfo);
  ASSERT_EQ(texts.size(), 1u);
  // Skips the 21 prefix bytes; the 32 digest bytes left make 64 hex digits.
  const std::string hex = Hex(std::span<const std::uint8_t>(binding).subspan(21));
  EXPECT_EQ(hex.size(), 64u);
  EXPECT_EQ(texts[0], "Certificate digest: " + hex);
  EXPECT_EQ(std::string(binding.begin(), binding.begin() + 21), "tls-server-end-point:");

  tracer_->Clear();
  // With information messages switched off nothing is recorded, but the binding must be the same:
  // tracing has no part in the result.
  tracer_->SetMaxLevel(uvo::kTraceNotice);
  EXPECT_EQ(V(pl::GetSha256ChannelBinding(tracer_.get(), certificate)), binding);
  EXPECT_TRUE(tracer_->records().empty());
  // These functions fix the hash themselves. The certificate is signed with SHA-256 and still gets
  // a 48-byte and a 64-byte digest.
  EXPECT_EQ(pl::GetSha384ChannelBinding(nullptr, certificate).size(), 69u);
  EXPECT_EQ(pl::GetSha512ChannelBinding(nullptr, certificate).size(), 85u);
}

TEST_F(ChannelBinding, BrokenPssParameters) {
  // The signature algorithm of a copy is changed in place: the library keeps no other copy.
  const auto with_parameters = [](X509* original, int type, ASN1_STRING* value) {
    // The original belongs to the whole suite, so only a duplicate is altered.
    X509* copy = X509_dup(original);
    const X509_ALGOR* algorithm = nullptr;
    X509_get0_signature(nullptr, &algorithm, copy);
    // Takes ownership of the value, so the caller must not free it afterwards.
    X509_ALGOR_set0(const_cast<X509_ALGOR*>(algorithm), OBJ_nid2obj(NID_rsassaPss), type, value);
    return traffic_processing::helpers::CertificateHandle(copy);
  };
  std::string file;
  // V_ASN1_UNDEF leaves the parameters out altogether, unlike the SHA-1 certificate, whose
  // parameters are present but name no hash.
  auto absent = with_parameters(Certificate("pss-sha256"), V_ASN1_UNDEF, nullptr);
  EXPECT_EQ(FailureLine([&] { pl::GetPssHashNid(absent.get()); }, &file), 166);
  EXPECT_EQ(file, "component/traffic_processing/protocollers/http/pipeline/source/common/service_filters/epa/http_epa_handler");
  // The choice passes the failure on; it does not fall back on SHA-256 as it does for signatures
  // in neither list.
  EXPECT_EQ(FailureLine([&] { pl::ChooseChannelBindingHash(absent.get(), {}, {}); }), 166);

  ASN1_STRING* junk = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
  // Two bytes that cannot be decoded as PSS parameters. The failure then comes from the decoding
  // step, hence another file and number than for absent parameters.
  ASN1_STRING_set(junk, "\x04\x01", 2);
  auto undecodable = with_parameters(Certificate("pss-sha256"), V_ASN1_SEQUENCE, junk);
  EXPECT_EQ(FailureLine([&] { pl::GetPssHashNid(undecodable.get()); }, &file), 40);
  EXPECT_EQ(file, "component/traffic_processing/helpers/private_include/detail/helpers/handle");
  EXPECT_TRUE(ErrorQueueEmpty());
}

}  // namespace
