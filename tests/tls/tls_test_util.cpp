/*
 * Helpers that make certificates and keys with OpenSSL, move them to and from PEM files, run
 * command lines and keep an s_server process alive for a test. Objects made in memory go through
 * WritePem to a path, usable by a command given to Run or ToolServer, and ReadCertificate and
 * ReadKey bring files back as owning handles. Setup failures such as an unopenable file or a
 * failed pipe throw, while a bad exit status or a server that does not start is recorded as a
 * non-fatal test failure.
 */
#include "tests/tls/tls_test_util.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "component/traffic_processing/protocollers/ssl/ssl_util_generate.h"

namespace tls_test {

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
  // pointer to a literal.
  char path[] = "/tmp/tp_tls_XXXXXX";
  if (!mkdtemp(path)) throw std::runtime_error("mkdtemp");
  path_ = path;
}

TempDir::~TempDir() { std::system(("rm -rf " + path_).c_str()); }

ToolResult Run(const std::string& command) {
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {-1, "popen failed"};
  std::string output;
  char buffer[4096];
  // Reading up to end of file before pclose keeps a talkative command from blocking on a full
  // pipe. Appending by count keeps NUL bytes in the output.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = pclose(pipe);
  // WEXITSTATUS means something only after WIFEXITED: `exit 3` gives 3, a shell killed by a signal
  // gives -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string RunOk(const std::string& command) {
  ToolResult result = Run(command);
  // EXPECT does not stop the test, so the caller still gets the output of a failed command.
  EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
  return result.output;
}

namespace {

// The PEM writer is a template argument, so one body serves each object type. The BIO is freed
// before the result is checked, so the throw does not leak it.
template <class T, int (*Write)(BIO*, const T*)>
void WriteObject(const T* object, const std::string& path) {
  BIO* file = BIO_new_file(path.c_str(), "w");
  if (!file) throw std::runtime_error("cannot write " + path);
  const int written = Write(file, object);
  BIO_free(file);
  if (written != 1) throw std::runtime_error("PEM write failed: " + path);
}

// Fits the seven-argument key writer to the two-argument shape WriteObject expects. The null
// cipher leaves the key unencrypted, so tools can read it without a password.
int WriteKey(BIO* file, const EVP_PKEY* key) {
  return PEM_write_bio_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
}

}  // namespace

void WritePem(const X509* certificate, const std::string& path) {
  WriteObject<X509, PEM_write_bio_X509>(certificate, path);
}
void WritePem(const X509_CRL* list, const std::string& path) {
  WriteObject<X509_CRL, PEM_write_bio_X509_CRL>(list, path);
}
void WritePem(EVP_PKEY* key, const std::string& path) { WriteObject<EVP_PKEY, WriteKey>(key, path); }

namespace {

// An unopenable file throws, but a file without the expected PEM object makes Read return null,
// and the handle then holds null. Callers that need the object must check it.
template <class H, auto Read>
H ReadPem(const std::string& path) {
  BIO* file = BIO_new_file(path.c_str(), "r");
  if (!file) throw std::runtime_error("cannot read " + path);
  auto* object = Read(file, nullptr, nullptr, nullptr);
  BIO_free(file);
  return H(object);
}

}  // namespace

ssl::CertificateHandle ReadCertificate(const std::string& path) {
  return ReadPem<ssl::CertificateHandle, PEM_read_bio_X509>(path);
}
ssl::KeyHandle ReadKey(const std::string& path) { return ReadPem<ssl::KeyHandle, PEM_read_bio_PrivateKey>(path); }

std::vector<std::uint8_t> Der(const X509* certificate) {
  ssl::Bytes der;
  ssl::EncodeCertificate(certificate, der);
  return std::vector<std::uint8_t>(der.begin(), der.end());
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    // High half first: 0xA5 gives 10 and 5, so "a5".
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

std::string Text(const uvo::types::string_t& text) { return std::string(text.view()); }

std::vector<std::string> Texts(const ssl::TextList& list) {
  std::vector<std::string> texts;
  for (const auto& entry : list) texts.push_back(Text(entry));
  return texts;
}

const Authority& SharedAuthority() {
  // A static local is initialised once, on the first call, even with several threads. Every later
  // caller shares the same certificate and key, so tests must not alter them.
  static const Authority authority = [] {
    Authority a;
    ssl::GenerateAuthority("Test Org", "Test Authority", 86400, true, a.certificate, a.key);
    return a;
  }();
  return authority;
}

ssl::KeyHandle ForeignKey() { return ssl::KeyHandle(EVP_EC_gen("P-256")); }

ssl::CertificateHandle MakeServer(const ServerSpec& spec) {
  ssl::CertificateHandle certificate(X509_new());
  X509* c = certificate.get();
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), 7);
  X509_NAME* name = X509_get_subject_name(c);
  if (spec.organization) {
    X509_NAME_add_entry_by_NID(name, NID_organizationName, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(spec.organization), -1, -1, 0);
  }
  if (spec.common_name) {
    // A UTF8String set as it is: empty and NUL-holding names pass.
    X509_NAME_add_entry_by_NID(name, NID_commonName, V_ASN1_UTF8STRING,
                               reinterpret_cast<const unsigned char*>(spec.common_name),
                               static_cast<int>(spec.common_name_length), -1, 0);
  }
  // The name is copied here, so the subject must be complete by now. Equal issuer and subject make
  // the certificate self-issued.
  X509_set_issuer_name(c, name);
  // Valid from an hour ago, so a small clock difference does not make it "not yet valid", until a
  // day from now.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 86400);
  // The flag is separate from the list, so a spec can ask for the extension with no names in it.
  if (spec.has_alt_names) {
    GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
    for (const AltName& alt : spec.alt_names) {
      ASN1_STRING* value = alt.type == GEN_IPADD ? ASN1_OCTET_STRING_new() : ASN1_IA5STRING_new();
      ASN1_STRING_set(value, alt.bytes.data(), static_cast<int>(alt.bytes.size()));
      GENERAL_NAME* entry = GENERAL_NAME_new();
      // Ownership moves inward: the entry takes the value and the list takes the entry, so the
      // single pop_free below releases them all.
      GENERAL_NAME_set0_value(entry, alt.type, value);
      sk_GENERAL_NAME_push(names, entry);
    }
    X509_add1_ext_i2d(c, NID_subject_alt_name, names, spec.critical ? 1 : 0, 0);
    sk_GENERAL_NAME_pop_free(names, GENERAL_NAME_free);
  }
  ssl::KeyHandle key = ForeignKey();
  X509_set_pubkey(c, key.get());
  // The signature covers the names, dates, extensions and public key, so signing comes last.
  X509_sign(c, key.get(), EVP_sha256());
  return certificate;
}

// The spec keeps only the pointer, so the characters behind `name` must outlive it. The length
// travels along because a view need not end in NUL and may contain some.
ServerSpec WithCommonName(std::string_view name) {
  ServerSpec spec;
  spec.common_name = name.data();
  spec.common_name_length = name.size();
  return spec;
}

ToolServer::ToolServer(const std::string& arguments) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  // `exec` replaces the shell with openssl, so pid_ is the server itself and the destructor's
  // SIGTERM reaches it.
  const std::string command = "exec openssl s_server -accept 127.0.0.1:0 " + arguments;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and stream buffers inherited
    // from the test process.
    _exit(127);
  }
  // While the parent held this write end, read would not report end of file after a server that
  // died early, and the loop below would hang.
  close(fds[1]);
  output_ = fds[0];
  // s_server writes "ACCEPT 127.0.0.1:<port>" once it listens.
  std::string seen;
  char c;
  while (port_ == 0 && read(output_, &c, 1) == 1) {
    seen += c;
    const std::size_t at = seen.find("ACCEPT 127.0.0.1:");
    if (c == '\n' && at != std::string::npos) port_ = std::atoi(seen.c_str() + at + 17);
  }
  if (port_ == 0) ADD_FAILURE() << "s_server did not start: " << command << "\n" << seen;
}

ToolServer::~ToolServer() {
  // After a failed fork pid_ is -1, and kill(-1) would signal every process the user may signal.
  // waitpid then reaps the child so no zombie stays.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (output_ >= 0) close(output_);
}

}  // namespace tls_test
