/*
 * Turns fixture files into header values and HTTP heads, and wires the host doubles, the
 * statistics aggregator and the handler factory into one object that a test can inherit or create
 * per table row. A test queues tokens with Answer, builds heads with RequestWith and ResponseWith,
 * gets a handler from Create and drives it, then reads the shared log, the counters, the sink and
 * the trace. Values that go through those three helpers are remembered, and the destructor
 * searches the trace for them. Telemetry reaches the sink when the test fires the timer.
 */
#pragma once
// One intercepted TLS connection for the EPA handler suites: a client process with its process
// event control, the server certificate under context key 0, the statistics aggregator on the
// test host's manual timer, the handler factory over the recording back end, and the NTLM
// messages of the token fixtures. Every trace record is checked against the credentials that
// passed: none may show one.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "component/statistics/statistics_agregator.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/http_epa_handler.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/http_epa_handler_factory.h"
#include "component/uvo/text/base64.h"
#include "component/uvo/trace/prefix_tracer.h"
#include "testhost/auth_failure_counter.h"
#include "testhost/client_process.h"
#include "testhost/connection_info.h"
#include "testhost/error_statistics.h"
#include "testhost/process_event_control.h"
#include "testhost/telemetry_sink.h"
#include "testhost/timer_service.h"
#include "testhost/tls_connection_info.h"
#include "testhost/tracer.h"
#include "tests/epa_handler/fake_back_end.h"
#include "tests/epa_tokens/token_fixtures.h"
#include "tests/service_filters/heads.h"

namespace epa_test {

namespace pl = traffic_processing::protocollers::http::pipeline;
namespace hp = traffic_processing::protocollers::http::http_parser;
namespace tm = traffic_processing::traffic_monitor;
namespace st = traffic_processing::statistics;

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file throws here; an empty string would travel on and surface later as a confusing
  // mismatch.
  if (!in) throw std::runtime_error("missing fixture " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A server certificate of tests/data/epa_handler (made by make_certificates.sh there).
inline std::string CertificatePem(const std::string& name) {
  // Two parent_path calls climb from tests/epa_handler/epa_world.h to tests, so the data directory
  // is found from this header's own path and the header can't move without it.
  return ReadText(std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / "epa_handler" / name);
}

// An "Authorization" value of the token fixtures: a captured value as it stands, or a binary
// message as "<scheme> <base64>".
inline std::string CapturedValue(const std::string& name) { return std::string(Fixture(name).text()); }
inline std::string Base64(const std::vector<std::uint8_t>& bytes) {
  return std::string(uvo::text::base64_encode(bytes.data(), bytes.size()).view());
}
inline std::string MessageValue(const std::string& scheme, const std::string& name, std::size_t keep = SIZE_MAX) {
  std::vector<std::uint8_t> bytes = ReadFixture(name);
  // The cut is made on the binary message, before encoding, so a short message still arrives as
  // well-formed Base64: keep 63 gives 84 characters. A keep beyond the size leaves the message
  // whole.
  if (keep < bytes.size()) bytes.resize(keep);
  return scheme + " " + Base64(bytes);
}
// The token part of a value.
inline std::string TokenOf(const std::string& value) { return value.substr(value.find(' ') + 1); }

// "tls-server-end-point:" and the certificate's digest, computed by the library alone.
inline std::vector<std::uint8_t> ExpectedBinding(const X509* certificate, const EVP_MD* md) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  X509_digest(certificate, md, digest, &length);
  const std::size_t prefix = pl::kTlsServerEndPointPrefix.size();
  // The prefix has 21 characters and goes in without a terminating zero; SHA-384 adds 48 bytes,
  // making 69.
  std::vector<std::uint8_t> binding(prefix + length);
  std::memcpy(binding.data(), pl::kTlsServerEndPointPrefix.data(), prefix);
  std::memcpy(binding.data() + prefix, digest, length);
  return binding;
}

inline std::string Request(const std::string& authorization) {
  std::string head = "GET /a HTTP/1.1\r\nHost: server.example:8443\r\n";
  if (!authorization.empty()) head += "Authorization: " + authorization + "\r\n";
  return head + "\r\n";
}

inline std::string Response(int status, const std::vector<std::string>& challenges = {}) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  // Each challenge gets a header of its own, in the given order, whatever the status: a 407 made
  // here carries WWW-Authenticate too.
  for (const std::string& c : challenges) head += "WWW-Authenticate: " + c + "\r\n";
  return head + "Content-Length: 0\r\n\r\n";
}

// The two placeholders keep a missing property and one of another type apart from an empty string,
// which tests expect as a real value.
inline std::string PropertyText(const uvo::exception& e, const char* name) {
  const auto* p = e.find_property(name);
  if (!p) return "(none)";
  const uvo::types::string_t* s = p->value.as_string();
  return s ? std::string(s->view()) : "(not text)";
}
inline std::int64_t PropertyInt(const uvo::exception& e, const char* name) {
  const auto* p = e.find_property(name);
  // Stored as unsigned and read back as signed; -1 stands for a property that isn't there, so an
  // expected 0 also proves presence.
  return p ? static_cast<std::int32_t>(p->value.as_u32()) : -1;
}

// Members are built by their initializers in declaration order before the constructor's body runs,
// so outer_, agregator_ and factory_ must stay below the members they are made from.
struct EpaWorld {
  // Sends heartbeats and errors; a period of one minute.
  static constexpr std::uint64_t kStatistics = st::StatisticsSettings{1, true, true}.Pack();

  EpaWorld() {
    connection_->SetTlsStatus(tm::kTlsDecoded);
    connection_->SetProcess(process_.get());
    connection_->SetRemoteEndpoint(*testhost::EndpointFromText("10.0.0.7:8443"));
    connection_->SetRemoteName("server.example", tm::kRemoteNameHost);
    connection_->SetRemoteName("server.example", tm::kRemoteNameDomain);
    connection_->SetContext(tm::kContextTlsInfo, tls_.get());
    process_->SetEventControl(control_.get());
    // The back end asks this control, at the moment of each call, whether the thread is
    // impersonating; without it the log would record false.
    log_->control = control_;
    SetCertificate("server_rsa_sha256.pem");
    Secret(kBasic);
  }

  // The body runs before the members are destroyed, so the tracer and the secrets are still there.
  // It sees the records the tracer holds by then.
  ~EpaWorld() {
    for (const auto& record : tracer_->records()) {
      for (const std::string& secret : secrets_) {
        EXPECT_EQ(record.text.find(secret), std::string::npos) << record.text;
      }
    }
  }

  // ASSERT_TRUE returns from this function alone; a caller goes on after a failed load, with the
  // test marked as failed.
  void SetCertificate(const std::string& name) { ASSERT_TRUE(tls_->SetPem(CertificatePem(name))) << name; }

  // A value whose token (when it has one) no trace may show; answers it.
  const std::string& Secret(const std::string& value) {
    // TokenOf returns a value without a space whole, hence the first test. An empty token must
    // stay out: find would report it at position 0 of each record.
    if (value.find(' ') != std::string::npos && !TokenOf(value).empty()) secrets_.push_back(TokenOf(value));
    return value;
  }
  // The tokens the back end answers in turn (their values as "NTLM <token>").
  void Answer(const std::vector<std::string>& values) {
    std::vector<std::string> tokens;
    // The scheme is taken off because the handler writes it itself.
    for (const std::string& v : values) tokens.push_back(TokenOf(Secret(v)));
    log_->Answer(tokens);
  }

  std::shared_ptr<hp::IRequestHeader> RequestWith(const std::string& authorization) {
    if (!authorization.empty()) Secret(authorization);
    return service_filters_test::Request(Request(authorization));
  }
  std::shared_ptr<hp::IResponseHeader> ResponseWith(int status, const std::vector<std::string>& challenges = {}) {
    for (const std::string& c : challenges) Secret(c);
    return service_filters_test::Response(Response(status, challenges));
  }

  // adopt takes over the reference CreateHandler returns; a null result becomes an empty pointer.
  // A null tracer selects outer_, so a test of the factory without a tracer must call it directly.
  uvo::ref_ptr<pl::IHttpEpaHandler> Create(const hp::IRequestHeader& request, uvo::ITracer* tracer = nullptr) {
    return uvo::ref_ptr<pl::IHttpEpaHandler>::adopt(
        factory_->CreateHandler(tracer ? tracer : outer_.get(), request, connection_.get()));
  }

  std::vector<std::string> Infos() const {
    std::vector<std::string> out;
    for (const auto& r : tracer_->records()) {
      if (r.level == uvo::kTraceInfo) out.push_back(r.text);
    }
    return out;
  }

  static constexpr const char* kBasic = "Basic dXNlcjpwYXNzd29yZA==";  // user:password

  uvo::ref_ptr<testhost::Tracer> tracer_ = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<uvo::ITracer> outer_ = uvo::ref_ptr<uvo::ITracer>::adopt(
      uvo::trace::PrefixTracerObject::Create(tracer_.get(), uvo::types::string_t(std::string_view("conn\t"))));
  uvo::ref_ptr<testhost::TimerService> timer_ = testhost::make<testhost::TimerServiceImpl>();
  uvo::ref_ptr<testhost::TelemetrySink> sink_ = testhost::make<testhost::TelemetrySinkImpl>();
  uvo::ref_ptr<testhost::ErrorStatistics> errors_ = testhost::make<testhost::ErrorStatisticsImpl>();
  std::shared_ptr<st::StatisticsAgregator> agregator_ = st::StatisticsAgregator::Create(
      kStatistics, tracer_.get(), uvo::ref_ptr<pl::ITimerService>(timer_.get()),
      uvo::optional_ptr<pl::ITelemetrySink>(uvo::add_ref<pl::ITelemetrySink>(sink_.get())),
      uvo::ref_ptr<pl::IErrorStatistics>(errors_.get()));
  uvo::ref_ptr<testhost::ConnectionInfo> connection_ = testhost::make<testhost::ConnectionInfoImpl>();
  // Both values are part of the key under which authentication failures are counted.
  uvo::ref_ptr<testhost::ClientProcess> process_ = testhost::make<testhost::ClientProcessImpl>(4242, "/usr/bin/client");
  uvo::ref_ptr<testhost::ProcessEventControl> control_ = testhost::make<testhost::ProcessEventControlImpl>();
  uvo::ref_ptr<testhost::TlsConnectionInfo> tls_ = testhost::make<testhost::TlsConnectionInfoImpl>();
  uvo::ref_ptr<testhost::AuthFailureCounter> counter_ = testhost::make<testhost::AuthFailureCounterImpl>();
  std::shared_ptr<BackEndLog> log_ = std::make_shared<BackEndLog>();
  // SHA-384 for ECDSA with SHA-384 (795); nothing on the SHA-512 list.
  uvo::ref_ptr<epa::HttpEpaHandlerFactory> factory_ = epa::HttpEpaHandlerFactory::Create(
      std::make_unique<FakeBackEnd>(log_), agregator_, epa::SignatureNidList{795}, epa::SignatureNidList{});
  std::vector<std::string> secrets_;
};

}  // namespace epa_test
