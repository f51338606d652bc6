// Cost of trace statements (refused, and granted through 0, 1 and 2 prefixers) beside snprintf
// into a stack buffer, and of appends to the traffic byte buffer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/helpers/tracer_with_prefix.h"
#include "component/uvo/trace/tracer.h"
#include "testhost/host_object.h"

namespace {

// Grants every wanted level into one reusable buffer and drops the records, so that the figures
// are the writer's and the wrappers' cost and not a host's.
class FastTracerImpl : public uvo::object::Ifaces<uvo::ITracer> {
 public:
  explicit FastTracerImpl(std::uint32_t max_level) noexcept : max_level_(max_level) {}

  uvo::result_t record(std::uint32_t level, char** buffer, std::size_t size) noexcept override {
    if (size > sizeof storage_) return uvo::eOutOfMemory;
    if (*buffer) return level == uvo::kTraceGrow ? uvo::sOk : uvo::eInvalidArgument;
    if (level > max_level_ || level == uvo::kTraceGrow) return uvo::sFalse;
    *buffer = storage_;
    return uvo::sOk;
  }
  uvo::result_t commit(char* buffer, std::size_t used) noexcept override {
    benchmark::DoNotOptimize(buffer);
    benchmark::DoNotOptimize(used);
    benchmark::ClobberMemory();
    return uvo::sOk;
  }

 private:
  std::uint32_t max_level_;
  alignas(64) char storage_[4096];
};

uvo::types::string_t Str(std::string_view text) { return uvo::types::string_t(text); }

// 80 + 10 + 10 bytes: a text, a C string and a 10-digit number.
constexpr std::string_view kText =
    "HTTP/1.1 request forwarded to the server side after the filters finished; sizes=";
constexpr const char* kTail = " bytes of ";
constexpr std::uint64_t kNumber = 1234567890;
static_assert(kText.size() == 80);

void BM_TraceRefusedLevel(benchmark::State& state) {
  auto tracer = testhost::make<FastTracerImpl>(uvo::kTraceWarning);
  uvo::ITracer* t = tracer.get();
  for (auto _ : state) {
    benchmark::DoNotOptimize(t);
    uvo::trace::write(t, uvo::kTraceInfo, kText, kTail, kNumber);
  }
}
BENCHMARK(BM_TraceRefusedLevel);

void BM_TraceRecord100(benchmark::State& state) {
  auto host = testhost::make<FastTracerImpl>(uvo::kTraceInfo);
  uvo::ref_ptr<uvo::ITracer> top(host.get());
  if (state.range(0) >= 1) top = traffic_processing::TracerWithPrefix::Create(top, Str("Stream(1): "));
  if (state.range(0) >= 2) top = traffic_processing::TracerWithPrefix::Create(top, Str("[C=>P] "));
  uvo::ITracer* t = top.get();
  for (auto _ : state) {
    benchmark::DoNotOptimize(t);
    uvo::trace::write(t, uvo::kTraceInfo, kText, kTail, kNumber);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 100);
}
BENCHMARK(BM_TraceRecord100)->ArgName("prefixers")->Arg(0)->Arg(1)->Arg(2);

void BM_SnprintfStack100(benchmark::State& state) {
  for (auto _ : state) {
    char buffer[512];
    int n = std::snprintf(buffer, sizeof buffer, "%.*s%s%llu", static_cast<int>(kText.size()), kText.data(), kTail,
                          static_cast<unsigned long long>(kNumber));
    benchmark::DoNotOptimize(buffer);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 100);
}
BENCHMARK(BM_SnprintfStack100);

// Appends into a buffer that already has room: the steady state of pending output.
void BM_BufferAppend(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> chunk(n, 'a');
  constexpr std::size_t kCapacity = 64 * 1024;
  traffic_processing::helpers::Buffer buffer;
  buffer.Resize(kCapacity);
  buffer.Clear();
  for (auto _ : state) {
    if (buffer.size() + n > kCapacity) buffer.Clear();
    benchmark::DoNotOptimize(buffer.Append(chunk.data(), chunk.data() + n));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_BufferAppend)->Arg(16)->Arg(100)->Arg(1500);

// Builds 64 KiB from 100-byte appends starting empty, so the growth steps are counted too.
void BM_BufferAppendFromEmpty64K(benchmark::State& state) {
  std::vector<std::uint8_t> chunk(100, 'a');
  constexpr std::size_t kTotal = 64 * 1024;
  for (auto _ : state) {
    traffic_processing::helpers::Buffer buffer;
    while (buffer.size() < kTotal) buffer.Append(chunk.data(), chunk.data() + chunk.size());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (kTotal + 99) / 100 * 100));
}
BENCHMARK(BM_BufferAppendFromEmpty64K);

}  // namespace
