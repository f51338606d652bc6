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
//   HeldBody: 16 MiB less one run held by the owner in every run (a held message is blocked once
//     it reaches the hold size limit), then released, beside one memcpy of it.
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
#include "bench/sample_heads.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/header_parser.h"
#include "testhost/clock.h"
#include "testhost/pass_through_transformations.h"
#include "tests/data_session/test_session.h"

namespace {

namespace http = traffic_processing::protocollers::http;
namespace pl = http::pipeline;
namespace hp = http::http_parser;
using bench_heads::kBrowserGet;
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

template <class Fn>
double Timed(Fn&& fn) {
  const double start = NowNs();
  fn();
  return NowNs() - start;
}

// The reference's and the subject's times of every iteration, taken one after the other; the
// subject's is the iteration's time.
class Samples {
 public:
  explicit Samples(benchmark::State& state) : state_(state) {}
  template <class Fn>
  void Reference(Fn&& fn) {
    reference_.push_back(Timed(fn));
  }
  template <class Fn>
  void Subject(Fn&& fn) {
    const double t = Timed(fn);
    subject_.push_back(t);
    state_.SetIterationTime(t * 1e-9);
  }
  double reference() const { return Median(reference_); }
  double subject() const { return Median(subject_); }
  double ratio() const { return reference() > 0 ? subject() / reference() : 0; }

 private:
  benchmark::State& state_;
  std::vector<double> reference_, subject_;
};

// One memcpy of the whole body, the reference of the body benchmarks.
class BodyCopy {
 public:
  explicit BodyCopy(const Body& body) : body_(body), copy_(new std::uint8_t[body.size]) {}
  void operator()() {
    std::memcpy(copy_.get(), body_.bytes.get(), body_.size);
    benchmark::ClobberMemory();
  }

 private:
  const Body& body_;
  std::unique_ptr<std::uint8_t[]> copy_;
};

void PerMiB(benchmark::State& state) {
  const int filters = static_cast<int>(state.range(0));
  const auto run = static_cast<std::size_t>(state.range(1));
  const Body body(kMiB);
  BodyCopy copy(body);
  Env env(filters);
  Samples samples(state);
  std::size_t max_buffer = 0;
  std::size_t allocations = 0;
  std::size_t runs = 0;
  for (auto _ : state) {
    samples.Reference(copy);
    auto session = env.Start();
    std::size_t capacity = 0;
    samples.Subject([&] {
      for (std::size_t at = 0; at < body.size; at += run) {
        const std::size_t n = std::min(run, body.size - at);
        session->ProcessData(body.bytes.get() + at, body.bytes.get() + at + n, at + n == body.size);
        // Two loads: what the accumulator holds and whether its block changed.
        max_buffer = std::max(max_buffer, session->modifier().buffer_size());
        if (session->modifier().buffer_capacity() != capacity) {
          capacity = session->modifier().buffer_capacity();
          ++allocations;
        }
        ++runs;
      }
    });
    if (env.sink().bytes() != kMiB) state.SkipWithError("the sink did not get the whole body");
  }
  state.counters["memcpy_us"] = samples.reference() / 1e3;
  state.counters["session_us"] = samples.subject() / 1e3;
  state.counters["ratio_pct"] = 100.0 * samples.ratio();
  state.counters["ns_per_run"] = samples.subject() / static_cast<double>((kMiB + run - 1) / run);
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

void PerMessage(benchmark::State& state) {
  const int filters = static_cast<int>(state.range(0));
  constexpr int kBatch = 64;  // messages per sample, so that reading the clock costs little
  Env env(filters);
  std::unique_ptr<char[]> head(new char[kBrowserGet.size()]);
  std::memcpy(head.get(), kBrowserGet.data(), kBrowserGet.size());
  auto parser = hp::Http1HeaderParser::CreateForRequest();
  Samples samples(state);
  for (auto _ : state) {
    samples.Reference([&] {
      for (int i = 0; i < kBatch; ++i) {
        std::string_view range(head.get(), kBrowserGet.size());
        auto parsed = parser->Parse(range);
        benchmark::DoNotOptimize(parsed.get());
      }
    });
    samples.Subject([&] {
      for (int i = 0; i < kBatch; ++i) {
        auto session = env.Start();
        session->ProcessData(nullptr, nullptr, true);
      }
    });
  }
  state.counters["parse_ns"] = samples.reference() / kBatch;
  state.counters["message_ns"] = samples.subject() / kBatch;
  state.counters["ratio"] = samples.ratio();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBatch);
}
BENCHMARK(PerMessage)->UseManualTime()->ArgName("filters")->Arg(0)->Arg(1)->Arg(5);

void HeldBody(benchmark::State& state) {
  constexpr std::size_t kRun = 16384;
  constexpr std::size_t kSize = (16u << 20) - kRun;
  const Body body(kSize);
  BodyCopy copy(body);
  Env env(1);
  Samples samples(state);
  for (auto _ : state) {
    samples.Reference(copy);
    auto session = env.Start();
    samples.Subject([&] {
      env.owner().held = true;
      Feed(*session, body, kRun);
      env.owner().held = false;
      session->Resume(false);
    });
    if (env.sink().bytes() != kSize) state.SkipWithError("the sink did not get the whole body");
  }
  state.counters["memcpy_ms"] = samples.reference() / 1e6;
  state.counters["session_ms"] = samples.subject() / 1e6;
  state.counters["ratio"] = samples.ratio();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(HeldBody)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
