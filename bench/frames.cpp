// HTTP/2 frame parsing throughput on a DATA-heavy stream delivered in segments of several
// sizes (from single octets to whole reads), with each DATA frame read by its reader.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/http2/frame.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame_parser.h"

namespace {

namespace hp = traffic_processing::protocollers::http::http_parser;

void PutFrame(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
              std::size_t length, std::uint8_t fill) {
  const std::uint8_t header[9] = {static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length),       type,
                                  flags,                                   static_cast<std::uint8_t>(stream >> 24),
                                  static_cast<std::uint8_t>(stream >> 16), static_cast<std::uint8_t>(stream >> 8),
                                  static_cast<std::uint8_t>(stream)};
  out.insert(out.end(), header, header + 9);
  out.insert(out.end(), length, fill);
}

// About 4 MiB: per stream a HEADERS frame, then DATA frames of assorted sizes (most of them
// full 16 KiB frames, some short ones as a server's writes give them), with the window
// updates and pings a busy connection carries between them.
const std::vector<std::uint8_t>& Stream() {
  static const std::vector<std::uint8_t> stream = [] {
    std::vector<std::uint8_t> out;
    const std::size_t sizes[] = {16384, 16384, 16384, 1300, 16384, 8000, 16384, 200};
    for (std::uint32_t id = 1; out.size() < (4u << 20); id += 2) {
      PutFrame(out, hp::kHeadersFrame, hp::kFlagEndHeaders, id, 60, 0x82);
      for (std::size_t i = 0; i < 8; ++i) {
        PutFrame(out, hp::kDataFrame, i == 7 ? hp::kFlagEndStream : 0, id, sizes[i], static_cast<std::uint8_t>(i));
        if (i % 3 == 2) PutFrame(out, hp::kWindowUpdateFrame, 0, 0, 4, 1);
      }
      PutFrame(out, hp::kPingFrame, 0, 0, 8, 7);
    }
    return out;
  }();
  return stream;
}

void BM_ParseFrames(benchmark::State& state) {
  const std::vector<std::uint8_t>& stream = Stream();
  const std::size_t segment = state.range(0) ? static_cast<std::size_t>(state.range(0)) : stream.size();
  // The stream in a block of exactly its size, as a receive buffer would hold it.
  std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[stream.size()]);
  std::memcpy(bytes.get(), stream.data(), stream.size());
  std::size_t frames = 0;
  std::size_t data_octets = 0;
  for (auto _ : state) {
    hp::FrameParser parser;
    for (std::size_t at = 0; at < stream.size(); at += segment) {
      hp::Http2Bytes in(bytes.get() + at, std::min(segment, stream.size() - at));
      while (!in.empty()) {
        std::unique_ptr<hp::Frame> frame = parser.Parse(in);
        if (!frame) break;
        ++frames;
        if (frame->type == hp::kDataFrame) data_octets += hp::ParseDataFrame(*frame).data.size();
        benchmark::DoNotOptimize(frame.get());
      }
    }
  }
  benchmark::DoNotOptimize(data_octets);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
// 0 gives the whole stream in one segment.
BENCHMARK(BM_ParseFrames)->ArgName("segment")->Arg(1)->Arg(9)->Arg(100)->Arg(1460)->Arg(16384)->Arg(65536)->Arg(0);

}  // namespace
