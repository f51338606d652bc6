// The data session's own cost on the pass-through path, beside memcpy of the same body in the
// same run: null decoder, null transformations without filters and pass-through ones with, a
// sink that only counts, a tracer that refuses level 700 (as in production). Each iteration
// times the reference and the subject one after the other; the counters give the medians and
// their ratio.
//   PerMiB: 1 MiB in runs of `run` bytes through `filters` filters that let everything pass;
//     ratio_pct is the session's time as a share of one memcpy of the MiB.
//   PerMessage: an empty-body message (construction, the creation pass over `filters`
//     factories, the final empty run, destruction) beside the module's parse of a browser GET
//     head; ratio is message / parse.
//   HeldBody: 16 MiB held by the owner in every run, then released, beside one memcpy of it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/common/content_decoder/content_decoder.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/header_parser.h"
#include "testhost/clock.h"
#include "testhost/pass_through_transformations.h"
#include "tests/data_session/test_session.h"

namespace {

namespace http = traffic_processing::protocollers::http;
namespace pl = http::pipeline;
namespace hp = http::http_parser;
using session_test::ResponseTestSession;

constexpr std::size_t kMiB = 1u << 20;

double NowNs() {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

class CountingSink final : public pl::IResponseMessageSink, public pl::ICommitable {
 public:
  bool IsDataSent() override { return bytes_ != 0; }
  void SwitchToOriginalDataOutput() override {}
  void WriteData(const std::uint8_t* begin, const std::uint8_t* end, bool, bool last) override {
    bytes_ += static_cast<std::size_t>(end - begin);
    lasts_ += last ? 1 : 0;
  }
  void WriteMessage(http::IResponseMessageHeader*, const std::uint8_t*, const std::uint8_t*) override {}
  void Flush() override {}
  void Commit() override {}
  std::size_t bytes() const { return bytes_; }
  void Reset() { bytes_ = lasts_ = 0; }

 private:
  std::size_t bytes_ = 0;
  std::size_t lasts_ = 0;
};

class Owner final : public pl::IResumableSession {
 public:
  void Resume() override {}
  bool IsHeld() override { return held; }
  bool held = false;
};

// A filter that looks at nothing and lets everything pass.
class PassFilterImpl : public uvo::object::Ifaces<pl::IHttpFilter> {
 public:
  uvo::result_t ProcessData(const pl::DataRange* data) noexcept override {
    benchmark::DoNotOptimize(data->end);
    return uvo::sOk;
  }
  uvo::result_t EndOfData(const pl::EndOfDataReason*) noexcept override { return uvo::sOk; }
};

// Hands out one filter object (a reference each time), so that only the module's work counts.
class GiveFactoryImpl : public uvo::object::Ifaces<pl::IResponseFilterFactory> {
 public:
  explicit GiveFactoryImpl(pl::IHttpFilter* filter) : filter_(filter) {}
  uvo::result_t CreateFilter(pl::IResponseFilterSession*, pl::IHttpFilter** out) noexcept override {
    *out = uvo::add_ref(filter_.get());
    return uvo::sOk;
  }

 private:
  uvo::ref_ptr<pl::IHttpFilter> filter_;
};

// As production tracers do: a level it does not want costs one call.
class RefusingTracerImpl : public uvo::object::Ifaces<uvo::ITracer> {
 public:
  uvo::result_t record(std::uint32_t level, char** buffer, std::size_t size) noexcept override {
    if (level > uvo::kTraceNotice) return uvo::sFalse;
    *buffer = static_cast<char*>(std::malloc(size));
    return *buffer ? uvo::sOk : uvo::eOutOfMemory;
  }
  uvo::result_t commit(char* buffer, std::size_t) noexcept override {
    std::free(buffer);
    return uvo::sOk;
  }
};

class Env {
 public:
  explicit Env(int filters) {
    clock_->Set(133'000'000'000'000'000ull);
    log_->recording = false;
    auto filter = testhost::make<PassFilterImpl>();
    for (int i = 0; i < filters; ++i) {
      pl::ResponseFilterInfo info;
      info.id = 1 + static_cast<std::uint32_t>(i);
      info.type = 0x100 + static_cast<std::uint32_t>(i);
      info.kind = 0;
      info.name = uvo::types::string_t("pass", 4);
      info.factory = uvo::ref_ptr<pl::IResponseFilterFactory>(testhost::make<GiveFactoryImpl>(filter.get()).get());
      list_.push_back(std::move(info));
    }
  }

  std::unique_ptr<ResponseTestSession> Start() {
    sink_.Reset();
    exchange_.exclusive = 0;
    pl::DataSessionServices<http::IResponseMessageHeader> services{nullptr, clock_.get(), nullptr, &sink_};
    auto session = std::make_unique<ResponseTestSession>(tracer_.get(), pl::MessageDetails{}, settings_, services,
                                                         exchange_, hp::NullContentDecoder::Create(),
                                                         std::make_unique<testhost::PassThroughTransformations>(log_),
                                                         owner_);
    session->CreateFilters(list_, pl::kPassAll);
    return session;
  }

  CountingSink& sink() { return sink_; }
  Owner& owner() { return owner_; }

 private:
  uvo::ref_ptr<testhost::HostObject<RefusingTracerImpl>> tracer_ = testhost::make<RefusingTracerImpl>();
  uvo::ref_ptr<testhost::Clock> clock_ = testhost::make<testhost::ClockImpl>();
  std::shared_ptr<testhost::TransformationsLog> log_ = std::make_shared<testhost::TransformationsLog>();
  pl::DataSessionSettings settings_{1000, 16u << 20, 129, 1, {}, false};
  pl::ExchangeContext exchange_;
  CountingSink sink_;
  Owner owner_;
  pl::ResponseFilterInfoList list_;
};

// The body as the host lends it: one block, cut into runs.
struct Body {
  explicit Body(std::size_t size) : bytes(new std::uint8_t[size]), size(size) {
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>('a' + i % 26);
  }
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size;
};

void Feed(pl::IDataSession& session, const Body& body, std::size_t run) {
  for (std::size_t at = 0; at < body.size; at += run) {
    const std::size_t n = std::min(run, body.size - at);
    session.ProcessData(body.bytes.get() + at, body.bytes.get() + at + n, at + n == body.size);
  }
}

void PerMiB(benchmark::State& state) {
  const int filters = static_cast<int>(state.range(0));
  const auto run = static_cast<std::size_t>(state.range(1));
  const Body body(kMiB);
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[kMiB]);
  Env env(filters);
  std::vector<double> reference, subject;
  std::size_t max_buffer = 0;
  std::size_t allocations = 0;
  std::size_t runs = 0;
  for (auto _ : state) {
    double t0 = NowNs();
    std::memcpy(copy.get(), body.bytes.get(), kMiB);
    benchmark::ClobberMemory();
    double t1 = NowNs();
    reference.push_back(t1 - t0);

    auto session = env.Start();
    std::size_t capacity = 0;
    t0 = NowNs();
    for (std::size_t at = 0; at < body.size; at += run) {
      const std::size_t n = std::min(run, body.size - at);
      session->ProcessData(body.bytes.get() + at, body.bytes.get() + at + n, at + n == body.size);
      // Read back outside the hot path's own work: two loads.
      max_buffer = std::max(max_buffer, session->modifier().buffer_size());
      if (session->modifier().buffer_capacity() != capacity) {
        capacity = session->modifier().buffer_capacity();
        ++allocations;
      }
      ++runs;
    }
    t1 = NowNs();
    subject.push_back(t1 - t0);
    state.SetIterationTime((t1 - t0) * 1e-9);
    if (env.sink().bytes() != kMiB) state.SkipWithError("the sink did not get the whole body");
  }
  const double ref = Median(reference);
  const double sub = Median(subject);
  state.counters["memcpy_us"] = ref / 1e3;
  state.counters["session_us"] = sub / 1e3;
  state.counters["ratio_pct"] = ref > 0 ? 100.0 * sub / ref : 0;
  state.counters["ns_per_run"] = sub / static_cast<double>((kMiB + run - 1) / run);
  state.counters["acc_buffer_bytes"] = static_cast<double>(max_buffer);
  state.counters["acc_allocs_per_run"] = runs ? static_cast<double>(allocations) / static_cast<double>(runs) : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}
BENCHMARK(PerMiB)
    ->UseManualTime()
    ->ArgNames({"filters", "run"})
    ->Args({0, 16384})
    ->Args({1, 16384})
    ->Args({5, 16384})
    ->Args({0, 1460})
    ->Args({1, 1460})
    ->Args({5, 1460});

constexpr std::string_view kBrowserGet =
    "GET /wiki/Hypertext_Transfer_Protocol?action=view&section=3 HTTP/1.1\r\n"
    "Host: en.wikipedia.org\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n"
    "Accept-Language: en-US,en;q=0.5\r\n"
    "Accept-Encoding: gzip, deflate, br\r\n"
    "Referer: https://www.google.com/\r\n"
    "Connection: keep-alive\r\n"
    "Cookie: WMF-Last-Access=27-Dec-2026; WMF-Last-Access-Global=27-Dec-2026; "
    "GeoIP=DE:BE:Berlin:52.52:13.40:v4; enwikimwuser-sessionId=5d2c6f1e9a8b7c3d4e5f; "
    "NetworkProbeLimit=0.001; enwikiUserName=Example_User; centralauth_User=Example_User; "
    "centralauth_Token=0123456789abcdef0123456789abcdef; centralauth_Session=fedcba9876543210fedcba9876543210\r\n"
    "Upgrade-Insecure-Requests: 1\r\n"
    "Sec-Fetch-Dest: document\r\n"
    "Sec-Fetch-Mode: navigate\r\n"
    "Sec-Fetch-Site: cross-site\r\n"
    "Sec-Fetch-User: ?1\r\n"
    "\r\n";

void PerMessage(benchmark::State& state) {
  const int filters = static_cast<int>(state.range(0));
  constexpr int kBatch = 64;
  Env env(filters);
  std::unique_ptr<char[]> head(new char[kBrowserGet.size()]);
  std::memcpy(head.get(), kBrowserGet.data(), kBrowserGet.size());
  auto parser = hp::Http1HeaderParser::CreateForRequest();
  std::vector<double> reference, subject;
  for (auto _ : state) {
    double t0 = NowNs();
    for (int i = 0; i < kBatch; ++i) {
      std::string_view range(head.get(), kBrowserGet.size());
      auto parsed = parser->Parse(range);
      benchmark::DoNotOptimize(parsed.get());
    }
    double t1 = NowNs();
    reference.push_back((t1 - t0) / kBatch);

    t0 = NowNs();
    for (int i = 0; i < kBatch; ++i) {
      auto session = env.Start();
      session->ProcessData(nullptr, nullptr, true);
    }
    t1 = NowNs();
    subject.push_back((t1 - t0) / kBatch);
    state.SetIterationTime((t1 - t0) * 1e-9);
  }
  const double ref = Median(reference);
  const double sub = Median(subject);
  state.counters["parse_ns"] = ref;
  state.counters["message_ns"] = sub;
  state.counters["ratio"] = ref > 0 ? sub / ref : 0;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBatch);
}
BENCHMARK(PerMessage)->UseManualTime()->ArgName("filters")->Arg(0)->Arg(1)->Arg(5);

void HeldBody(benchmark::State& state) {
  constexpr std::size_t kSize = 16u << 20;
  constexpr std::size_t kRun = 16384;
  const Body body(kSize);
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[kSize]);
  Env env(1);
  std::vector<double> reference, subject;
  for (auto _ : state) {
    double t0 = NowNs();
    std::memcpy(copy.get(), body.bytes.get(), kSize);
    benchmark::ClobberMemory();
    double t1 = NowNs();
    reference.push_back(t1 - t0);

    auto session = env.Start();
    t0 = NowNs();
    env.owner().held = true;
    Feed(*session, body, kRun);
    env.owner().held = false;
    session->Resume(false);
    t1 = NowNs();
    env.owner().held = false;
    subject.push_back(t1 - t0);
    state.SetIterationTime((t1 - t0) * 1e-9);
    if (env.sink().bytes() != kSize) state.SkipWithError("the sink did not get the whole body");
  }
  const double ref = Median(reference);
  const double sub = Median(subject);
  state.counters["memcpy_ms"] = ref / 1e6;
  state.counters["session_ms"] = sub / 1e6;
  state.counters["ratio"] = ref > 0 ? sub / ref : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(HeldBody)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
