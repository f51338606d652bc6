/*
 * Puts an HTTP/2 processor between two scripted peers by wiring it to the test host's services,
 * then turns its output back into frames a test can compare. Bytes go in through Deliver, which
 * holds the host's connection lock around ProcessData. What the processor sends is recorded as
 * SendData calls in the controller, and Drain moves those into one reader per direction. Open
 * plays the handshake and throws away the frames it caused, so a test's first read starts with its
 * own traffic.
 */
#include "tests/http2_sessions/fixture.h"

namespace h2s {

uvo::ref_ptr<testhost::FixedResponseMessage> Answer(const std::string& status_line, const std::string& fields,
                                                    const std::string& body) {
  // Each line in `fields` must bring its own CRLF and none may be Content-Length, which is counted
  // here: a body of "no" gives "Content-Length: 2".
  return testhost::ResponseMessageFromText(status_line + "\r\n" + fields +
                                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

Harness::Harness(bool upgraded, bool by_create) {
  auto services = std::make_shared<pl::Http2ProcessorServices>();
  services->statistics_allocator = uvo::ref_ptr<pl::IStatisticsRecordAllocator>(host.statistics_allocator.get());
  services->trusted_urls = uvo::ref_ptr<tm::TrustedUrlsService>(host.trusted_urls.get());
  services->url_formatter = uvo::ref_ptr<traffic_processing::helpers::UrlFormatterService>(host.url_formatter.get());
  services->url_technical2 = uvo::ref_ptr<traffic_processing::helpers::UrlTechnical2Service>(host.url_technical2.get());
  services->clock = uvo::ref_ptr<pl::IClock>(host.clock.get());
  services->hold_veto = uvo::ref_ptr<pl::IHoldVeto>(host.hold_veto.get());
  services->auto_exclusion = uvo::ref_ptr<pl::IAutoExclusion>(host.auto_exclusion.get());
  services->web_statistics = uvo::ref_ptr<pl::IWebStatisticsSink>(host.web_statistics.get());
  services->tunnel_detector_factory = uvo::ref_ptr<tm::IProtocolDetectorFactory>(detectors.get());
  services->tcp_listener_factory = uvo::ref_ptr<tm::ITcpListenerFactory>(listeners.get());
  services->error_statistics = uvo::ref_ptr<pl::IErrorStatistics>(host.error_statistics.get());
  // The lists and the creator stay the host's; the bundle only points at them.
  services->filters = std::shared_ptr<pl::IFilterInfoList>(std::shared_ptr<void>(), &host.lists);
  // An empty owner gives a shared_ptr that never deletes its target. This holds because `host` is
  // declared before `processor_` and so is destroyed after it.
  services->transformers = std::shared_ptr<pl::ITransformersCreator>(std::shared_ptr<void>(), host.transformers.get());
  services->charset_converters = uvo::ref_ptr<pl::ICharsetConverterFactory>(host.converters.get());
  services->auth_failure_counter = uvo::ref_ptr<pl::IHttpAuthFailureCounter>(host.counter.get());
  auto settings = std::make_shared<pl::Http2Settings>();
  settings->data_session = host.settings;
  host.connection->SetRemoteName("example.com", tm::kRemoteNameHost);
  uvo::ref_ptr<pl::NextProtoHttp2Context> upgrade;
  if (upgraded) {
    host.StartRequest("GET /upgraded HTTP/1.1\r\nHost: example.com\r\n\r\n", true);
    host.EndRequest();
    upgrade = pl::CreateNextProtoHttp2Context(host.tracer.get(), nullptr, nullptr, host.exchange);
  }
  if (by_create) {
    tm::IProtocolProcessor* out = nullptr;
    pl::Http2Processor::Create(&out, uvo::ref_ptr<uvo::ITracer>(host.tracer.get()), settings, services,
                               uvo::ref_ptr<pl::INextProtoHttp2Context>(upgrade.get()),
                               uvo::ref_ptr<tm::IConnectionInfoEx>(host.connection.get()),
                               uvo::ref_ptr<tm::IConnectionController>(controller.get()));
    // Create hands its result back through a raw out-pointer, hence `adopt` here and not the plain
    // constructor used for the host's own objects.
    processor_ = uvo::ref_ptr<tm::IProtocolProcessor>::adopt(out);
    return;
  }
  processor_ = pl::Http2Processor::CreateWithSessions(
      uvo::ref_ptr<uvo::ITracer>(host.tracer.get()), settings, services, upgrade.get(),
      uvo::ref_ptr<tm::IConnectionInfoEx>(host.connection.get()),
      uvo::ref_ptr<tm::IConnectionController>(controller.get()), pl::DefaultHttp2SessionFactories());
}

Harness::~Harness() {
  // Members are destroyed after this body, when the lock is already gone, so the processor is
  // dropped here while the lock is still held.
  HostLock lock(*host.connection);
  processor_ = nullptr;
}

uvo::result_t Harness::Deliver(std::uint32_t direction, const std::string& bytes) {
  // An exact-size copy, freed after the call, as a host's receive buffer would be reused.
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[bytes.size() + 1]);
  std::copy(bytes.begin(), bytes.end(), block.get());
  HostLock lock(*host.connection);
  // The end is one past the last input byte, so the block's extra byte is never offered. Empty
  // input gives an empty range with a non-null start. After Release there is no processor to call.
  return processor_->ProcessData(direction, block.get(), block.get() + bytes.size());
}

void Harness::Release() {
  HostLock lock(*host.connection);
  processor_ = nullptr;
}

uvo::result_t Harness::EndOfData(std::uint32_t direction) {
  HostLock lock(*host.connection);
  return processor_->EndOfData(direction);
}

void Harness::Open(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& client_settings,
                   const std::vector<std::pair<std::uint16_t, std::uint32_t>>& server_settings) {
  // A failed ASSERT leaves only Open, not the calling test. Each peer's SETTINGS goes in before
  // the other side acknowledges it.
  ASSERT_EQ(Client(h2p::kPreface + Writer::Settings(client_settings)), 0);
  ASSERT_EQ(Server(Writer::Settings(server_settings)), 0);
  ASSERT_EQ(Server(Writer::SettingsAck()), 0);
  ASSERT_EQ(Client(Writer::SettingsAck()), 0);
  ToClient();
  ToServer();
}

// Sorts the bytes for both directions at once, because Clear forgets every recorded call: reading
// one side must not lose the other's. A test that inspects controller->calls() has to do so before
// it reads frames.
void Harness::Drain() {
  for (const auto& call : controller->calls()) {
    if (call.op != testhost::ControllerOp::SendData) continue;
    (call.direction == tm::kToClient ? to_client_ : to_server_).Add(call.data0);
  }
  controller->Clear();
}

std::vector<WireFrame> Harness::ToClient() {
  Drain();
  return to_client_.Take();
}

std::vector<WireFrame> Harness::ToServer() {
  Drain();
  return to_server_.Take();
}

std::string Body(const std::vector<WireFrame>& frames) {
  std::string body;
  for (const WireFrame& f : frames) {
    if (f.type == hp::kDataFrame) body += f.payload;
  }
  return body;
}

// A PUSH_PROMISE counts too, so with a push ahead of the response this returns the promised
// request's fields.
Fields HeadOf(const std::vector<WireFrame>& frames) {
  for (const WireFrame& f : frames) {
    if (f.type == hp::kHeadersFrame || f.type == hp::kPushPromiseFrame) return f.fields;
  }
  return {};
}

// Names are compared exactly, case included, and the first of repeated fields wins.
std::string FieldOf(const Fields& fields, const std::string& name) {
  for (const auto& [n, v] : fields) {
    if (n == name) return v;
  }
  return "<none>";
}

}  // namespace h2s
