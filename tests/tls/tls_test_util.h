#pragma once
// Shared pieces of the TLS utility suites: certificates made with the library or with the
// openssl tool in a temporary folder, PEM files for the tools, and a loopback s_server.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "component/traffic_processing/protocollers/ssl/ssl_util.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace tls_test {

namespace ssl = traffic_processing::protocollers::ssl;

// A folder under /tmp that goes with the object.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct ToolResult {
  int status;          // exit status, -1 when the command did not end normally
  std::string output;  // standard output and standard error together
};

// Runs a shell command line.
ToolResult Run(const std::string& command);
// Runs it and fails the test (with the output) unless it exits with 0.
std::string RunOk(const std::string& command);

void WritePem(const X509* certificate, const std::string& path);
void WritePem(const X509_CRL* list, const std::string& path);
void WritePem(EVP_PKEY* key, const std::string& path);
ssl::CertificateHandle ReadCertificate(const std::string& path);
ssl::KeyHandle ReadKey(const std::string& path);

std::vector<std::uint8_t> Der(const X509* certificate);
std::string Hex(std::span<const std::uint8_t> bytes);
std::string Text(const uvo::types::string_t& text);
std::vector<std::string> Texts(const ssl::TextList& list);

// One authority with its key for the whole suite (2048-bit keys take a while to make).
struct Authority {
  ssl::CertificateHandle certificate;
  ssl::KeyHandle key;
};
const Authority& SharedAuthority();
// An EC P-256 key: quick to make, and never the shared authority's key.
ssl::KeyHandle ForeignKey();

// A subject alternative name as raw bytes (a DNS name may hold anything, an address any length).
struct AltName {
  int type;  // GEN_DNS or GEN_IPADD
  std::string bytes;
};
struct ServerSpec {
  const char* common_name = nullptr;  // none when null; may hold NULs through common_name_length
  std::size_t common_name_length = 0;
  const char* organization = nullptr;
  std::vector<AltName> alt_names;
  bool has_alt_names = false;
  bool critical = false;
};
// A self-signed certificate (EC key) with exactly these names.
ssl::CertificateHandle MakeServer(const ServerSpec& spec);
ServerSpec WithCommonName(std::string_view name);

// The thread's error queue is empty.
inline bool ErrorQueueEmpty() { return ERR_peek_error() == 0; }

// Line of a CheckFailedException thrown by `f`, or -1 when nothing of that kind was thrown.
template <class F>
int FailureLine(F&& f, std::string* file = nullptr) {
  try {
    f();
  } catch (const uvo::CheckFailedException& e) {
    if (file) *file = e.file();
    return e.line();
  }
  return -1;
}

// `openssl s_server` on a free loopback port; stopped with the object.
class ToolServer {
 public:
  // Extra arguments after "openssl s_server -accept 127.0.0.1:0".
  explicit ToolServer(const std::string& arguments);
  ToolServer(const ToolServer&) = delete;
  ToolServer& operator=(const ToolServer&) = delete;
  ~ToolServer();
  int port() const { return port_; }

 private:
  int pid_ = -1;
  int output_ = -1;
  int port_ = 0;
};

}  // namespace tls_test
