// Whole HTTP/1 exchanges through the loaded module, fed from memory to a controller that only
// counts: keep-alive exchanges of a browser GET answered with 1 KiB, without filters and with
// the example filters log, add-header and replace, beside picohttpparser parsing the same two
// heads (the floor: no HTTP/1 processing can do less). A 10 MB answer without filters, in
// 64 KiB deliveries, counts the body bytes the module copied instead of passing on from the
// delivery, beside one memcpy of the body.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/sample_heads.h"
#include "component/traffic_processing/traffic_monitor/connection_controller_interface.h"
#include "component/traffic_processing/traffic_monitor/protocol_detector_interface.h"
#include "component/traffic_processing/traffic_monitor/protocol_processor_interface.h"
#include "testhost/connection_info.h"
#include "testhost/filters/filter_set.h"
#include "testhost/host.h"
#include "tests/reference/picohttpparser.h"

namespace {

namespace tm = traffic_processing::traffic_monitor;
using bench_heads::kBrowserGet;

constexpr std::string_view kResponseHead =
    "HTTP/1.1 200 OK\r\n"
    "Server: nginx/1.22.1\r\n"
    "Date: Sun, 27 Dec 2026 15:01:00 GMT\r\n"
    "Content-Type: text/html\r\n"
    "Content-Length: 1024\r\n"
    "Last-Modified: Sun, 27 Dec 2026 14:58:12 GMT\r\n"
    "Connection: keep-alive\r\n"
    "ETag: \"6b31afee-400\"\r\n"
    "Accept-Ranges: bytes\r\n"
    "\r\n";
constexpr std::size_t kSmallBody = 1024;
constexpr std::size_t kLargeBody = 10 * 1000 * 1000;
constexpr std::size_t kDelivery = 64 * 1024;  // what the proxy reads at once

// Sends nothing anywhere: counts the bytes per direction, and the bytes that did not come
// straight from the delivery being processed (the module copied them first).
class CountingControllerImpl : public uvo::object::Ifaces<tm::IConnectionController> {
 public:
  void SetDelivery(const std::uint8_t* begin, const std::uint8_t* end) noexcept {
    delivery_begin_ = begin;
    delivery_end_ = end;
  }
  uvo::result_t SendData(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end) noexcept override {
    const auto n = static_cast<std::uint64_t>(end - begin);
    sent[direction & 1] += n;
    if (begin < delivery_begin_ || end > delivery_end_) copied[direction & 1] += n;
    return uvo::sOk;
  }
  uvo::result_t Close(std::uint32_t) noexcept override {
    ++closes;
    return uvo::sOk;
  }
  uvo::result_t Terminate() noexcept override {
    ++closes;
    return uvo::sOk;
  }
  uvo::result_t SwitchToDetect(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                               const std::uint8_t*) noexcept override {
    ++closes;
    return uvo::sOk;
  }
  uvo::result_t SwitchToRetranslate() noexcept override {
    ++closes;
    return uvo::sOk;
  }
  uvo::result_t Flush(std::uint32_t) noexcept override { return uvo::sOk; }

  std::uint64_t sent[2] = {0, 0};
  std::uint64_t copied[2] = {0, 0};
  std::uint64_t closes = 0;

 private:
  const std::uint8_t* delivery_begin_ = nullptr;
  const std::uint8_t* delivery_end_ = nullptr;
};
using CountingController = testhost::HostObject<CountingControllerImpl>;

// A host's tracer at warning level that keeps nothing: what it grants is dropped at commit
// (the tests' tracer records every request, which would grow through a long run).
class QuietTracerImpl : public uvo::object::Ifaces<uvo::ITracer> {
 public:
  uvo::result_t record(std::uint32_t level, char** buffer, std::size_t size) noexcept override {
    if (level == uvo::kTraceGrow && *buffer) {
      char* grown = static_cast<char*>(std::realloc(*buffer, size ? size : 1));
      if (!grown) return uvo::eOutOfMemory;
      *buffer = grown;
      return uvo::sOk;
    }
    if (level > uvo::kTraceWarning) return 1;
    *buffer = static_cast<char*>(std::malloc(size ? size : 1));
    return *buffer ? uvo::sOk : uvo::eOutOfMemory;
  }
  uvo::result_t commit(char* buffer, std::size_t) noexcept override {
    std::free(buffer);
    ++committed;
    return uvo::sOk;
  }
  std::atomic<std::uint64_t> committed{0};
};
using QuietTracer = testhost::HostObject<QuietTracerImpl>;

// The loaded module with the example filters of `specs`, and one connection through it.
class Connection {
 public:
  explicit Connection(const std::vector<std::string>& specs)
      : filters_(std::make_unique<testhost::filters::FilterSet>([](const std::string&) {})) {
    host_.UseTracer(tracer_.get());
    host_.pipeline_services().SetRecording(false);
    std::string error;
    if (!host_.Start(TP_MODULE_PATH, error)) throw std::runtime_error(error);
    for (const std::string& spec : specs) {
      if (!filters_->Add(spec, error)) throw std::runtime_error(error);
    }
    if (!specs.empty()) {
      uvo::ref_ptr<traffic_processing::protocollers::http::pipeline::IPipelineFilters> pipeline;
      if (uvo::failed(host_.interceptor()->GetPipelineFilters(pipeline.put())) || !pipeline ||
          uvo::failed(filters_->Register(*pipeline, *host_.pipeline_services().filter_info_provider))) {
        throw std::runtime_error("registering the filters failed");
      }
    }
    factory_ = host_.detector_factory();
    connection_ = testhost::make<testhost::ConnectionInfoImpl>();
    connection_->SetRecording(false);
    sockaddr_in client{}, server{};
    client.sin_family = server.sin_family = AF_INET;
    client.sin_addr.s_addr = server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    client.sin_port = htons(40000);
    server.sin_port = htons(8443);
    connection_->SetLocalAddress(reinterpret_cast<const sockaddr*>(&client));
    connection_->SetRemoteAddress(reinterpret_cast<const sockaddr*>(&server));
    controller_ = testhost::make<CountingControllerImpl>();
  }
  ~Connection() {
    Locked([&] { processor_.reset(); });
    connection_.reset();
    factory_.reset();
    filters_.reset();
    host_.Stop();
  }

  CountingControllerImpl& controller() { return *controller_; }

  // One delivery of one direction, as the host makes it (under the connection's mutex; the
  // first request goes to detection, then with everything else to the processor).
  void Deliver(std::uint32_t direction, std::string_view bytes) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto* end = begin + bytes.size();
    Locked([&] {
      if (!processor_) Detect(begin, end);
      controller_->SetDelivery(begin, end);
      if (uvo::failed(processor_->ProcessData(direction, begin, end))) throw std::runtime_error("ProcessData failed");
    });
  }

 private:
  template <class F>
  void Locked(F&& f) {
    pthread_mutex_t* mutex = connection_->GetMutex();
    pthread_mutex_lock(mutex);
    try {
      f();
    } catch (...) {
      pthread_mutex_unlock(mutex);
      throw;
    }
    pthread_mutex_unlock(mutex);
  }

  void Detect(const std::uint8_t* begin, const std::uint8_t* end) {
    uvo::ref_ptr<tm::IProtocolDetector> detector;
    std::uint32_t verdict = tm::kVerdictNotThisProtocol;
    if (uvo::failed(factory_->CreateProtocolDetector(connection_.get(), detector.put())) || !detector ||
        uvo::failed(detector->Detect(0, begin, end, &verdict)) || verdict != tm::kVerdictDetected) {
      throw std::runtime_error("the request was not detected as HTTP/1");
    }
    connection_->IncrementProcessingDepth();
    if (uvo::failed(detector->CreateProtocolProcessor(controller_.get(), processor_.put())) || !processor_) {
      throw std::runtime_error("no HTTP/1 processor");
    }
  }

  // The module's objects go before the tracer they trace to.
  uvo::ref_ptr<QuietTracer> tracer_ = testhost::make<QuietTracerImpl>();
  testhost::Host host_;
  std::unique_ptr<testhost::filters::FilterSet> filters_;
  uvo::ref_ptr<tm::IProtocolDetectorFactory> factory_;
  uvo::ref_ptr<testhost::ConnectionInfo> connection_;
  uvo::ref_ptr<CountingController> controller_;
  uvo::ref_ptr<tm::IProtocolProcessor> processor_;
};

std::string Response(std::size_t body_size) {
  std::string head(kResponseHead);
  head.replace(head.find("1024"), 4, std::to_string(body_size));
  std::string body(body_size, 'a');
  for (std::size_t i = 0; i < body_size; ++i) body[i] = static_cast<char>('a' + i % 23);
  // Something for replace=FROM:TO to change in every answer.
  if (body_size >= 16) body.replace(body_size / 2, 6, "needle");
  return head + body;
}

void Exchanges(benchmark::State& state, std::vector<std::string> specs) {
  const std::string response = Response(kSmallBody);
  try {
    Connection connection(specs);
    for (auto _ : state) {
      connection.Deliver(0, kBrowserGet);
      connection.Deliver(1, response);
    }
    const auto& c = connection.controller();
    if (c.closes != 0 || c.sent[0] < state.iterations() * kBrowserGet.size() / 2 ||
        c.sent[1] < state.iterations() * kSmallBody) {
      state.SkipWithError("the exchanges did not all go through");
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBrowserGet.size() + response.size()));
}

void BM_Http1Exchange_NoFilter(benchmark::State& state) { Exchanges(state, {}); }
void BM_Http1Exchange_Log(benchmark::State& state) { Exchanges(state, {"log"}); }
void BM_Http1Exchange_AddHeader(benchmark::State& state) { Exchanges(state, {"add-header=X-Bench:1"}); }
void BM_Http1Exchange_Replace(benchmark::State& state) { Exchanges(state, {"replace=needle:pin"}); }
BENCHMARK(BM_Http1Exchange_NoFilter);
BENCHMARK(BM_Http1Exchange_Log);
BENCHMARK(BM_Http1Exchange_AddHeader);
BENCHMARK(BM_Http1Exchange_Replace);

// The floor: picohttpparser parsing the request head and the response head of one exchange.
void BM_Http1Exchange_PicoFloor(benchmark::State& state) {
  const std::string response = Response(kSmallBody);
  for (auto _ : state) {
    const char *method, *path, *msg;
    std::size_t method_len, path_len, msg_len, count = 64;
    int minor = 0, status = 0;
    phr_header fields[64];
    int n = phr_parse_request(kBrowserGet.data(), kBrowserGet.size(), &method, &method_len, &path, &path_len, &minor,
                              fields, &count, 0);
    benchmark::DoNotOptimize(n);
    count = 64;
    n = phr_parse_response(response.data(), response.size(), &minor, &status, &msg, &msg_len, fields, &count, 0);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(fields);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Http1Exchange_PicoFloor);

// 10 MB answered without filters, in the proxy's 64 KiB deliveries. copied_body_B: body bytes
// the module sent from its own memory, beyond the first delivery (whose body part goes out with
// the head); held_mid_answer_B: what the module's heap grew by while the answer runs (what
// every connection with an answer under way costs).
void BM_Http1LargeAnswer_NoFilter(benchmark::State& state) {
  const std::string response = Response(kLargeBody);
  std::uint64_t copied_after_head = 0;
  std::size_t held_mid_answer = 0;
  try {
    Connection connection({});
    for (auto _ : state) {
      connection.Deliver(0, kBrowserGet);
      const std::uint64_t copied_before = connection.controller().copied[1];
      const std::size_t heap_before = mallinfo2().uordblks;
      for (std::size_t at = 0; at < response.size(); at += kDelivery) {
        connection.Deliver(1, std::string_view(response).substr(at, kDelivery));
        if (at == 8 * kDelivery) {
          const std::size_t heap = mallinfo2().uordblks;
          held_mid_answer = std::max(held_mid_answer, heap > heap_before ? heap - heap_before : 0);
        }
      }
      const std::uint64_t copied = connection.controller().copied[1] - copied_before;
      const std::uint64_t first_piece = kDelivery;
      copied_after_head += copied > first_piece ? copied - first_piece : 0;
    }
    const auto& c = connection.controller();
    if (c.closes != 0 || c.sent[1] < state.iterations() * kLargeBody) state.SkipWithError("the answers did not all go through");
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  state.counters["copied_body_B"] = benchmark::Counter(static_cast<double>(copied_after_head), benchmark::Counter::kAvgIterations);
  state.counters["held_mid_answer_B"] = static_cast<double>(held_mid_answer);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(response.size()));
}
BENCHMARK(BM_Http1LargeAnswer_NoFilter)->Unit(benchmark::kMillisecond);

// The reference for the large answer: one memcpy of its body.
void BM_Http1LargeAnswer_OneMemcpy(benchmark::State& state) {
  const std::string body(kLargeBody, 'a');
  std::vector<char> target(kLargeBody);
  for (auto _ : state) {
    std::memcpy(target.data(), body.data(), body.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLargeBody));
}
BENCHMARK(BM_Http1LargeAnswer_OneMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace
