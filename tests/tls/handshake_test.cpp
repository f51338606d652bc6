// Generated certificates in real handshakes: openssl s_server on a loopback port, with
// s_client and curl as clients.
#include <gtest/gtest.h>

#include <regex>

#include "component/traffic_processing/helpers/ip_helpers.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/channel_binding.h"
#include "component/traffic_processing/protocollers/ssl/ssl_util_generate.h"
#include "tests/tls/tls_test_util.h"

namespace {

using namespace traffic_processing::protocollers::ssl;
using tls_test::Run;
using tls_test::RunOk;
using tls_test::SharedAuthority;

// Each test gets its own temporary directory with the shared authority's certificate and key as
// PEM files, since the command-line tools take paths. The authority's key is also the server's key
// in both tests: s_server accepts a certificate only with its matching key, so the generated
// certificates must carry that key.
class Handshake : public testing::Test {
 protected:
  void SetUp() override {
    tls_test::WritePem(SharedAuthority().certificate.get(), ca_);
    tls_test::WritePem(SharedAuthority().key.get(), key_);
  }
  // s_client verifying the chain and the name; answers its output.
  std::string Client(int port, const std::string& name, const std::string& extra = "") {
    // -servername only sends the name; -verify_hostname is what checks it against the certificate.
    // -verify_return_error ends the handshake on a chain error instead of just printing it, and
    // the empty stdin closes the session once the handshake is done.
    return RunOk("openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " -servername " + name + " -CAfile " +
                 ca_ + " -verify_return_error -verify_hostname " + name + " " + extra + " </dev/null");
  }
  std::string Curl(int port, const std::string& name) {
    // Name and port form both the URL and the --resolve key, so curl connects to loopback without
    // DNS but still checks the certificate against the name.
    const std::string at = name + ":" + std::to_string(port);
    return RunOk("curl -sS --max-time 10 --cacert " + ca_ + " --resolve " + at + ":127.0.0.1 https://" + at + "/");
  }

  // Must stay above ca_ and key_: members are initialized in declaration order and both paths are
  // built from it.
  tls_test::TempDir dir_;
  const std::string ca_ = dir_ / "ca.pem";
  const std::string key_ = dir_ / "key.pem";
};

TEST_F(Handshake, HostCertificateServedBySServer) {
  CertificateHandle host;
  CreateHostCertificate(SharedAuthority().certificate.get(), 3600, "host.test", "", SharedAuthority().key.get(), host);
  const std::string cert = dir_ / "host.pem";
  tls_test::WritePem(host.get(), cert);
  tls_test::ToolServer server("-www -cert " + cert + " -key " + key_);
  ASSERT_NE(server.port(), 0);
  EXPECT_NE(Client(server.port(), "host.test").find("Verify return code: 0 (ok)"), std::string::npos);
  // With -www the server answers a request with a status page that repeats its own command line,
  // hence the text looked for.
  EXPECT_NE(Curl(server.port(), "host.test").find("s_server"), std::string::npos);
  // Another name does not match.
  EXPECT_NE(tls_test::Run("curl -sS --max-time 10 --cacert " + ca_ + " --resolve other.test:" + std::to_string(server.port()) +
                ":127.0.0.1 https://other.test:" + std::to_string(server.port()) + "/")
                .status,
            0);
}

TEST_F(Handshake, MirroredCertificateAndItsChannelBinding) {
  RunOk("cd " + dir_.path() +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout origin.key -subj /CN=origin.test -days 2 -out origin.pem");
  CertificateHandle origin = tls_test::ReadCertificate(dir_ / "origin.pem");
  CertificateChain chain;
  // The encoder replaces the content of an existing vector, so an empty slot goes in first.
  chain.push_back(Bytes());
  EncodeCertificate(origin.get(), chain[0]);
  CertificateHandle mirrored;
  CreateMirroredCertificate(SharedAuthority().certificate.get(), 3600, origin.get(), chain, std::nullopt, "origin.test",
                            "", SharedAuthority().key.get(), mirrored);
  const std::string cert = dir_ / "mirrored.pem";
  tls_test::WritePem(mirrored.get(), cert);
  tls_test::ToolServer server("-www -cert " + cert + " -key " + key_);
  ASSERT_NE(server.port(), 0);
  const std::string shown = Client(server.port(), "origin.test", "-showcerts");
  EXPECT_NE(shown.find("Verify return code: 0 (ok)"), std::string::npos);
  EXPECT_NE(Curl(server.port(), "origin.test").find("s_server"), std::string::npos);

  // The certificate the client received, hashed by the tool.
  std::smatch pem;
  // Base64 has no dash, so [^-]+ cannot run past the first END line, and the first match is the
  // server's own certificate.
  ASSERT_TRUE(std::regex_search(shown, pem, std::regex("-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----")));
  {
    std::FILE* file = std::fopen((dir_ / "received.pem").c_str(), "w");
    std::fputs((pem.str() + "\n").c_str(), file);
    std::fclose(file);
  }
  std::string digest = RunOk("openssl x509 -in " + (dir_ / "received.pem") +
                             " -outform DER | openssl dgst -sha256 -r");
  // With -r the tool prints the digest, a space and the input's name; only the part before the
  // space is kept.
  digest = digest.substr(0, digest.find(' '));
  namespace pl = traffic_processing::protocollers::http::pipeline;
  const pl::ChannelBinding binding = pl::GetSha256ChannelBinding(nullptr, mirrored.get());
  // The prefix has 21 characters including the colon. After it come the raw digest bytes, which
  // are turned into hex for the comparison with the tool's text.
  EXPECT_EQ(std::string(binding.begin(), binding.begin() + 21), "tls-server-end-point:");
  EXPECT_EQ(tls_test::Hex(std::span<const std::uint8_t>(binding.data() + 21, binding.size() - 21)), digest);
}

}  // namespace
