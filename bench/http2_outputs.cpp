// DATA through a stream output and the connection output into a controller that only
// counts, beside libnghttp2 producing the same DATA frames from a data provider
// (nghttp2_submit_data, nghttp2_session_mem_send). Both copy the payload into frames of
// 16,384 octets and have their windows reopened by as much as they sent. The slow-peer case
// queues a body and drains it while the peer reopens 1 KiB at a time: its time per byte must
// not grow with the bytes queued.
#include <benchmark/benchmark.h>
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/helpers/tracer_with_prefix.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame_builder.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/http2_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/frame_dumper.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/source_output.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/stream_source_output.h"
#include "testhost/host_object.h"

namespace {

namespace hp = traffic_processing::protocollers::http::http_parser;
namespace hpack = hp::hpack;
namespace pl = traffic_processing::protocollers::http::pipeline;
namespace tm = traffic_processing::traffic_monitor;

constexpr std::int32_t kMaxWindow = 0x7FFFFFFF;
constexpr std::size_t kSlowStep = 1024;

const std::vector<std::uint8_t>& Payload() {
  static const std::vector<std::uint8_t> bytes(16u << 20, 'd');
  return bytes;
}

// Refuses every record, as a production host does at level 700.
class RefusingTracerImpl : public uvo::object::Ifaces<uvo::ITracer> {
 public:
  uvo::result_t record(std::uint32_t, char**, std::size_t) noexcept override { return uvo::sFalse; }
  uvo::result_t commit(char*, std::size_t) noexcept override { return uvo::sOk; }
};

class CountingControllerImpl : public uvo::object::Ifaces<tm::IConnectionController> {
 public:
  uvo::result_t SendData(std::uint32_t, const std::uint8_t* begin, const std::uint8_t* end) noexcept override {
    bytes += static_cast<std::uint64_t>(end - begin);
    return 0;
  }
  uvo::result_t Close(std::uint32_t) noexcept override { return 0; }
  uvo::result_t Terminate() noexcept override { return 0; }
  uvo::result_t SwitchToDetect(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                               const std::uint8_t*) noexcept override {
    return 0;
  }
  uvo::result_t SwitchToRetranslate() noexcept override { return 0; }
  uvo::result_t Flush(std::uint32_t) noexcept override { return 0; }

  std::uint64_t bytes = 0;
};

std::uint64_t DataFrames(std::uint64_t payload) { return (payload + hp::kDefaultMaxFrameSize - 1) / hp::kDefaultMaxFrameSize; }

void Report(benchmark::State& state, std::uint64_t payload_per_iteration) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload_per_iteration));
  state.counters["frames"] = benchmark::Counter(static_cast<double>(state.iterations() * DataFrames(payload_per_iteration)),
                                                benchmark::Counter::kIsRate);
}

// One response stream toward the client, as the processor builds its send side.
struct ModuleSide {
  ModuleSide() {
    output = pl::SourceOutput::Create(tracer.get(), 0, *builder, dumper, frame_buffer, controller.get());
    auto stream_tracer =
        traffic_processing::TracerWithPrefix::Create(uvo::ref_ptr<uvo::ITracer>(tracer.get()), hp::FormatStreamPrefix(1));
    stream = pl::StreamSourceOutput::Create(stream_tracer.get(), 1, 0, dispatcher, *output, 65535);
    stream->SendHeaders(hp::Http2Header::Create(hp::Http2Header::kResponse, Status()), false);
  }

  static std::shared_ptr<hpack::IHeader> Status() {
    hpack::Codings codings;
    hpack::Fields fields;
    auto field = hpack::LiteralField::Create(":status", "200", hpack::FieldKind::kWithoutIndexing);
    fields.push_back(field.get());
    codings.push_back(std::move(field));
    return hpack::Header::Create(std::move(codings), std::move(fields));
  }

  void Reopen(std::uint32_t n) {
    output->IncreaseWindow(n);
    stream->ApplyWindowDelta(static_cast<std::int32_t>(n), false);
  }

  struct AllowAll final : pl::IStreamDispatcher {
    bool CanDispatch(std::uint32_t, bool) override { return true; }
  };

  uvo::ref_ptr<testhost::HostObject<RefusingTracerImpl>> tracer = testhost::make<RefusingTracerImpl>();
  uvo::ref_ptr<testhost::HostObject<CountingControllerImpl>> controller = testhost::make<CountingControllerImpl>();
  std::unique_ptr<hpack::IEncoder> encoder = hpack::Encoder::Create(4096, hpack::Encoder::kModeIndexing);
  std::unique_ptr<hp::IFrameBuilder> builder = hp::FrameBuilder::Create(encoder.get());
  pl::NullFrameDumper dumper;
  traffic_processing::helpers::Buffer frame_buffer;
  AllowAll dispatcher;
  std::unique_ptr<pl::SourceOutput> output;
  std::unique_ptr<pl::StreamSourceOutput> stream;
};

void BM_Http2DataModule(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  ModuleSide m;
  m.Reopen(static_cast<std::uint32_t>(kMaxWindow - 65535));
  const std::uint8_t* data = Payload().data();
  for (auto _ : state) {
    m.stream->WriteData(data, data + size, false);
    m.Reopen(static_cast<std::uint32_t>(size));
  }
  benchmark::DoNotOptimize(m.controller->bytes);
  if (m.stream->queued() != 0) state.SkipWithError("DATA stayed queued");
  Report(state, size);
}

// A server session whose one response stream is fed from a provider; the client's frames
// that open the windows are written by hand.
struct Nghttp2Side {
  static void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  static std::vector<std::uint8_t> Frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                                         const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(payload.size() >> 16),
                                     static_cast<std::uint8_t>(payload.size() >> 8),
                                     static_cast<std::uint8_t>(payload.size()), type, flags};
    Put32(out, stream);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
  }
  static std::vector<std::uint8_t> WindowUpdate(std::uint32_t stream, std::uint32_t increment) {
    std::vector<std::uint8_t> payload;
    Put32(payload, increment);
    return Frame(hp::kWindowUpdateFrame, 0, stream, payload);
  }

  explicit Nghttp2Side(std::uint32_t initial_window) {
    nghttp2_session_callbacks* cb = nullptr;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_server_new(&session, cb, this);
    nghttp2_session_callbacks_del(cb);
    nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, nullptr, 0);
    // The client: preface, SETTINGS with its initial window, a GET on stream 1.
    std::vector<std::uint8_t> in(reinterpret_cast<const std::uint8_t*>("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"),
                                 reinterpret_cast<const std::uint8_t*>("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + 24);
    std::vector<std::uint8_t> settings = {0, hp::kSettingsInitialWindowSize};
    Put32(settings, initial_window);
    auto append = [&in](const std::vector<std::uint8_t>& f) { in.insert(in.end(), f.begin(), f.end()); };
    append(Frame(hp::kSettingsFrame, 0, 0, settings));
    append(Frame(hp::kSettingsFrame, hp::kFlagAck, 0, {}));
    // HPACK: :method GET (2), :scheme https (7), :path / (4), :authority a (literal, index 1).
    append(Frame(hp::kHeadersFrame, hp::kFlagEndStream | hp::kFlagEndHeaders, 1, {0x82, 0x87, 0x84, 0x01, 0x01, 'a'}));
    Receive(in);
    const nghttp2_nv status = {(std::uint8_t*)":status", (std::uint8_t*)"200", 7, 3, NGHTTP2_NV_FLAG_NONE};
    nghttp2_data_provider provider;
    provider.source.ptr = this;
    provider.read_callback = [](nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                                std::uint32_t*, nghttp2_data_source*, void* user) -> ssize_t {
      auto* self = static_cast<Nghttp2Side*>(user);
      if (self->available == 0) return NGHTTP2_ERR_DEFERRED;
      const std::size_t n = std::min(length, self->available);
      std::memcpy(buf, Payload().data() + self->offset, n);
      self->offset = (self->offset + n) % (Payload().size() / 2);
      self->available -= n;
      return static_cast<ssize_t>(n);
    };
    nghttp2_submit_response(session, 1, &status, 1, &provider);
    Send();
  }
  ~Nghttp2Side() { nghttp2_session_del(session); }

  void Receive(const std::vector<std::uint8_t>& in) { nghttp2_session_mem_recv(session, in.data(), in.size()); }
  void Send() {
    const std::uint8_t* out = nullptr;
    for (ssize_t n; (n = nghttp2_session_mem_send(session, &out)) > 0;) bytes += static_cast<std::uint64_t>(n);
  }
  void Write(std::size_t n) {
    available += n;
    nghttp2_session_resume_data(session, 1);
    Send();
  }

  nghttp2_session* session = nullptr;
  std::size_t available = 0;
  std::size_t offset = 0;
  std::uint64_t bytes = 0;
};

void BM_Http2DataNghttp2(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  Nghttp2Side n(kMaxWindow);
  n.Receive(Nghttp2Side::WindowUpdate(0, kMaxWindow - 65535));
  // Reopening by what was sent, as the module side does; the frames are made once.
  std::vector<std::uint8_t> reopen = Nghttp2Side::WindowUpdate(0, static_cast<std::uint32_t>(size));
  const auto stream_update = Nghttp2Side::WindowUpdate(1, static_cast<std::uint32_t>(size));
  reopen.insert(reopen.end(), stream_update.begin(), stream_update.end());
  for (auto _ : state) {
    n.Write(size);
    n.Receive(reopen);
  }
  benchmark::DoNotOptimize(n.bytes);
  if (n.available != 0) state.SkipWithError("DATA stayed queued");
  Report(state, size);
}

// The body waits in the stream's queue; the peer reopens 1 KiB at a time.
void BM_Http2SlowPeerModule(benchmark::State& state) {
  const auto queued = static_cast<std::size_t>(state.range(0));
  ModuleSide m;
  m.output->IncreaseWindow(static_cast<std::uint32_t>(kMaxWindow - 65535));
  m.stream->ApplyWindowDelta(-65535, true);
  const std::uint8_t* data = Payload().data();
  for (auto _ : state) {
    m.stream->WriteData(data, data + queued, false);
    for (std::size_t sent = 0; sent < queued; sent += kSlowStep) {
      m.stream->ApplyWindowDelta(static_cast<std::int32_t>(kSlowStep), false);
    }
    m.output->IncreaseWindow(static_cast<std::uint32_t>(queued));
  }
  benchmark::DoNotOptimize(m.controller->bytes);
  if (m.stream->queued() != 0) state.SkipWithError("DATA stayed queued");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * queued));
  state.counters["frames"] =
      benchmark::Counter(static_cast<double>(state.iterations() * (queued / kSlowStep)), benchmark::Counter::kIsRate);
  state.counters["ns_per_KiB"] = benchmark::Counter(static_cast<double>(state.iterations() * (queued / kSlowStep)),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Http2SlowPeerNghttp2(benchmark::State& state) {
  const auto queued = static_cast<std::size_t>(state.range(0));
  Nghttp2Side n(0);
  n.Receive(Nghttp2Side::WindowUpdate(0, kMaxWindow - 65535));
  const auto step = Nghttp2Side::WindowUpdate(1, kSlowStep);
  const auto connection = Nghttp2Side::WindowUpdate(0, static_cast<std::uint32_t>(queued));
  for (auto _ : state) {
    n.Write(queued);
    for (std::size_t sent = 0; sent < queued; sent += kSlowStep) {
      n.Receive(step);
      n.Send();
    }
    n.Receive(connection);
  }
  benchmark::DoNotOptimize(n.bytes);
  if (n.available != 0) state.SkipWithError("DATA stayed queued");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * queued));
  state.counters["frames"] =
      benchmark::Counter(static_cast<double>(state.iterations() * (queued / kSlowStep)), benchmark::Counter::kIsRate);
  state.counters["ns_per_KiB"] = benchmark::Counter(static_cast<double>(state.iterations() * (queued / kSlowStep)),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_Http2DataModule)->Arg(1 << 10)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_Http2DataNghttp2)->Arg(1 << 10)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_Http2SlowPeerModule)->Arg(256 << 10)->Arg(1 << 20)->Arg(4 << 20);
BENCHMARK(BM_Http2SlowPeerNghttp2)->Arg(256 << 10)->Arg(1 << 20)->Arg(4 << 20);

}  // namespace
