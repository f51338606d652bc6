// The TLS utilities beside the bare library calls they are made of:
// - the channel binding of a server certificate (per handshake) beside X509_digest of it;
// - a host certificate (per connection) beside X509_sign of an equal certificate, and the
//   `openssl req -x509 -key` tool with the same key as a figure;
// - an RSA key beside EVP_RSA_gen(2048), 60 keys of each.
// Each *VsReference benchmark alternates blocks of the module's call and of the reference in
// one run and reports the medians of both (module_us, reference_us) and their ratio; the
// tool runs as a figure only.
#include <benchmark/benchmark.h>
#include <openssl/pem.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/channel_binding.h"
#include "component/traffic_processing/protocollers/ssl/ssl_util_generate.h"
#include "component/uvo/trace/tracer.h"
#include "testhost/host_object.h"

namespace {

namespace ssl = traffic_processing::protocollers::ssl;
namespace pl = traffic_processing::protocollers::http::pipeline;

struct Material {
  ssl::CertificateHandle authority;
  ssl::KeyHandle key;
  // A host certificate as a server sends it: decoded from its DER.
  ssl::CertificateHandle server;
};

const Material& Shared() {
  static const Material material = [] {
    Material m;
    ssl::GenerateAuthority("Bench Org", "Bench CA", 86400, true, m.authority, m.key);
    ssl::CertificateHandle host;
    ssl::CreateHostCertificate(m.authority.get(), 86400, "host.test", "", m.key.get(), host);
    ssl::Bytes der;
    ssl::EncodeCertificate(host.get(), der);
    m.server = ssl::DecodeCertificate(ssl::ByteRange(der.data(), der.size()));
    return m;
  }();
  return material;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One iteration: `block` calls of the module, then `block` calls of the reference, each timed.
void Alternate(benchmark::State& state, int block, const std::function<void()>& module,
               const std::function<void()>& reference) {
  using Clock = std::chrono::steady_clock;
  const auto time_block = [block](const std::function<void()>& f) {
    const auto start = Clock::now();
    for (int i = 0; i < block; ++i) f();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / block;
  };
  std::vector<double> module_us;
  std::vector<double> reference_us;
  for (auto _ : state) {
    module_us.push_back(time_block(module));
    reference_us.push_back(time_block(reference));
  }
  const double m = Median(module_us);
  const double r = Median(reference_us);
  state.counters["module_us"] = m;
  state.counters["reference_us"] = r;
  state.counters["ratio"] = m / r;
}

// Tracing off: a host tracer that refuses every level (one call per statement).
class RefusingTracerImpl : public uvo::object::Ifaces<uvo::ITracer> {
 public:
  uvo::result_t record(std::uint32_t, char**, std::size_t) noexcept override { return uvo::sFalse; }
  uvo::result_t commit(char*, std::size_t) noexcept override { return uvo::sOk; }
};

void BM_TlsChannelBindingVsReference(benchmark::State& state) {
  const X509* server = Shared().server.get();
  auto tracer = testhost::make<RefusingTracerImpl>();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  Alternate(
      state, 2000, [&] { benchmark::DoNotOptimize(pl::GetSha256ChannelBinding(tracer.get(), server)); },
      [&] {
        X509_digest(server, EVP_sha256(), digest, &length);
        benchmark::DoNotOptimize(digest);
      });
}
BENCHMARK(BM_TlsChannelBindingVsReference)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_TlsHostCertificateVsReference(benchmark::State& state) {
  const Material& m = Shared();
  ssl::CertificateHandle certificate;
  ssl::CertificateHandle equal;
  ssl::CreateHostCertificate(m.authority.get(), 3600, "host.test", "", m.key.get(), equal);
  Alternate(
      state, 20,
      [&] { ssl::CreateHostCertificate(m.authority.get(), 3600, "host.test", "", m.key.get(), certificate); },
      [&] { benchmark::DoNotOptimize(X509_sign(equal.get(), m.key.get(), EVP_sha256())); });
}
BENCHMARK(BM_TlsHostCertificateVsReference)->Iterations(60)->Unit(benchmark::kMillisecond);

// A figure only: a whole tool process per certificate.
void BM_TlsHostCertificateToolOpensslReq(benchmark::State& state) {
  char dir[] = "/tmp/tp_bench_tls_XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("mkdtemp");
    return;
  }
  const std::string key = std::string(dir) + "/key.pem";
  BIO* file = BIO_new_file(key.c_str(), "w");
  PEM_write_bio_PrivateKey(file, Shared().key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  BIO_free(file);
  const std::string command = "openssl req -x509 -key " + key + " -subj /CN=host.test -days 1 -out " + dir +
                              "/host.pem 2>/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("openssl req failed");
      break;
    }
  }
  std::system(("rm -rf " + std::string(dir)).c_str());
}
BENCHMARK(BM_TlsHostCertificateToolOpensslReq)->Unit(benchmark::kMillisecond)->Iterations(20);

// One key of each per iteration: 60 of each.
void BM_TlsGenerateRsaKeyVsReference(benchmark::State& state) {
  Alternate(
      state, 1, [] { benchmark::DoNotOptimize(ssl::GenerateRsaKey().get()); },
      [] {
        EVP_PKEY* key = EVP_RSA_gen(2048);
        benchmark::DoNotOptimize(key);
        EVP_PKEY_free(key);
      });
}
BENCHMARK(BM_TlsGenerateRsaKeyVsReference)->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace
