// Content decoding of a 1 MiB body in chunks: gzip, br and zstd through the module's decoder
// chain beside the bare library call on the same bytes and chunks, and identity decoding,
// which must copy nothing. Chunked transfer decoding of the same body beside picohttpparser's
// decoder. Argument: the delivery size.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/common/content_decoder/content_decoder.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/transfer_decoder.h"
#include "tests/reference/picohttpparser.h"


namespace {

namespace hp = traffic_processing::protocollers::http::http_parser;

// The second value is 100 * 2^20 = 104857600, a hundred times the 1 MiB body that the decoders
// here produce.
constexpr hp::DecoderLimits kLimits{1000, 100u << 20};

// Markup-like text: compresses about four to one, as pages and API answers do.
const std::string& Plain() {
  // Built on the first call and kept for the whole run, so every caller sees the same bytes at the
  // same address. ContentIdentity relies on that when it compares pointers into this string.
  static const std::string plain = [] {
    static const char* const kWords[] = {"<div class=\"item\">",
                                         "</div>\n",
                                         "content",
                                         "coding",
                                         "the",
                                         "of",
                                         "body",
                                         "header",
                                         "\"id\": ",
                                         "value",
                                         "server",
                                         "client",
                                         "proxy",
                                         "stream",
                                         ", ",
                                         "<a href=\"/path/",
                                         "\">",
                                         "</a>",
                                         "window",
                                         "deflate",
                                         "a",
                                         "to",
                                         "in"};
    // The seed is fixed and the raw generator values are reduced with %, not passed through a
    // standard distribution whose results differ between libraries. The text is thus the same in
    // every run, and figures stay comparable.
    std::mt19937 rng(1);
    std::string s;
    while (s.size() < (1u << 20)) {
      s += kWords[rng() % (sizeof kWords / sizeof *kWords)];
      // About one word in four is followed by a number from 0 to 99999, which breaks up the
      // repetition of the small word list.
      if (rng() % 4 == 0) s += std::to_string(rng() % 100000);
      s += ' ';
    }
    // The last word, number and space can run past the limit, so the text is cut to exactly
    // 1048576 bytes.
    s.resize(1u << 20);
    return s;
  }();
  return plain;
}

std::string GZip(std::string_view data) {
  z_stream s{};
  // Window bits 31 are 15 for a 32 KiB window plus 16 for the gzip wrapper. ContentBareGZip passes
  // the same 31 to inflateInit2, which then expects that wrapper.
  deflateInit2(&s, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  // deflateBound needs the initialised stream, as the bound depends on its settings. With that
  // much room a single deflate call with Z_FINISH can complete the body.
  std::string out(deflateBound(&s, data.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  // avail_out now holds the unused room, so the difference is the compressed length.
  out.resize(out.size() - s.avail_out);
  deflateEnd(&s);
  return out;
}

// Brotli's encoder through Debian's tool, at its default quality.
std::string Brotli(std::string_view data) {
  // mkstemp writes the chosen name over the six X characters, so this must be a writable array.
  // The same name then serves the command and unlink.
  char path[] = "/tmp/bodies_bench_XXXXXX";
  const int fd = mkstemp(path);
  // A short write counts as a failure too, since a truncated input would compress without
  // complaint and only show up later as a wrong size.
  if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) std::abort();
  close(fd);
  const std::string command = std::string("brotli -c ") + path;
  std::FILE* p = popen(command.c_str(), "r");
  if (!p) std::abort();
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // popen succeeds once the shell starts, even if the tool does not exist. Only the exit status
  // tells a missing or failing tool from an empty result.
  if (pclose(p) != 0) std::abort();
  unlink(path);
  return out;
}

std::string Zstd(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  // ZSTD_compress runs on the full worst-case room first, then its returned length trims the
  // string.
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

const std::string& Encoded(int coding) {
  // The first call with any index builds all three bodies, so even a run of the gzip benchmark
  // alone needs the brotli tool. The order 0 gzip, 1 br, 2 zstd must match kCodingNames and the
  // indices used by the benchmarks. Callers fetch the body before their timed loop, so compression
  // is not measured.
  static const std::string bodies[3] = {GZip(Plain()), Brotli(Plain()), Zstd(Plain())};
  return bodies[coding];
}
constexpr const char* kCodingNames[3] = {"gzip", "br", "zstd"};

// Callers reset their count in each iteration, so decoded is the total of the last one. Throughput
// is counted in plain bytes, not compressed ones, so that codings with different ratios can be
// compared.
void Finish(benchmark::State& state, std::size_t decoded) {
  if (decoded != Plain().size()) state.SkipWithError("wrong decoded size");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(Plain().size()));
}

// One decoder chain per body, as the message sessions make them.
void ContentModule(benchmark::State& state, int coding) {
  const std::string& body = Encoded(coding);
  const auto chunk = static_cast<std::size_t>(state.range(0));
  hp::FieldValues tokens;
  tokens.push_back(kCodingNames[coding]);
  std::size_t decoded = 0;
  for (auto _ : state) {
    // Creating the chain inside the loop puts its setup into the measured time, just as the bare
    // loops create and free their library state for every body.
    auto decoder = hp::CompositContentDecoder::Create(nullptr, tokens, kLimits);
    decoded = 0;
    for (std::size_t at = 0; at < body.size(); at += chunk) {
      // Decode takes the view by reference: it goes in as a compressed chunk and comes back as the
      // decoded bytes, which is why its size is added afterwards. The minimum shortens the last
      // chunk to what is left.
      std::string_view range(body.data() + at, std::min(chunk, body.size() - at));
      decoder->Decode(range);
      benchmark::DoNotOptimize(range.data());
      decoded += range.size();
    }
  }
  Finish(state, decoded);
}

// The libraries' own streaming loops over the same chunks, draining each chunk into one
// reused buffer of 256 KiB.
constexpr std::size_t kBareRoom = 256 * 1024;

void ContentBareGZip(benchmark::State& state) {
  const std::string& body = Encoded(0);
  const auto chunk = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> out(kBareRoom);
  std::size_t decoded = 0;
  for (auto _ : state) {
    z_stream s{};
    inflateInit2(&s, 31);
    decoded = 0;
    for (std::size_t at = 0; at < body.size(); at += chunk) {
      s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + at));
      s.avail_in = static_cast<uInt>(std::min(chunk, body.size() - at));
      // A completely filled buffer may mean that more output is pending for the same input, so
      // inflate is called again. At about four to one a chunk of 16384 bytes gives some 64 KiB, so
      // one pass is usually enough.
      do {
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        // Z_STREAM_END is positive and its output is still counted. If the previous pass filled
        // the buffer exactly and nothing is left, inflate returns the negative Z_BUF_ERROR, which
        // ends this chunk without adding anything.
        if (inflate(&s, Z_SYNC_FLUSH) < Z_OK) break;
        decoded += out.size() - s.avail_out;
        benchmark::DoNotOptimize(out.data());
      } while (s.avail_out == 0);
    }
    inflateEnd(&s);
  }
  Finish(state, decoded);
}

void ContentBareBrotli(benchmark::State& state) {
  const std::string& body = Encoded(1);
  const auto chunk = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> out(kBareRoom);
  std::size_t decoded = 0;
  for (auto _ : state) {
    BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    decoded = 0;
    for (std::size_t at = 0; at < body.size(); at += chunk) {
      std::size_t available_in = std::min(chunk, body.size() - at);
      const auto* next_in = reinterpret_cast<const std::uint8_t*>(body.data() + at);
      BrotliDecoderResult r;
      do {
        // The output pointers start afresh in each pass and overwrite the buffer, while the
        // decoder itself advances next_in and available_in, so a further pass goes on with the
        // rest of the chunk.
        std::size_t available_out = out.size();
        std::uint8_t* next_out = out.data();
        r = BrotliDecoderDecompressStream(s, &available_in, &next_in, &available_out, &next_out, nullptr);
        decoded += out.size() - available_out;
        benchmark::DoNotOptimize(out.data());
      } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    }
    BrotliDecoderDestroyInstance(s);
  }
  Finish(state, decoded);
}

void ContentBareZstd(benchmark::State& state) {
  const std::string& body = Encoded(2);
  const auto chunk = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> out(kBareRoom);
  std::size_t decoded = 0;
  for (auto _ : state) {
    ZSTD_DCtx* d = ZSTD_createDCtx();
    decoded = 0;
    for (std::size_t at = 0; at < body.size(); at += chunk) {
      ZSTD_inBuffer in{body.data() + at, std::min(chunk, body.size() - at), 0};
      // Declared outside the loop body because the loop condition reads it. A full output buffer
      // asks for another pass even when the input is used up, as the context may still hold
      // decoded bytes.
      ZSTD_outBuffer o;
      do {
        o = {out.data(), out.size(), 0};
        if (ZSTD_isError(ZSTD_decompressStream(d, &o, &in))) break;
        decoded += o.pos;
        benchmark::DoNotOptimize(out.data());
      } while (in.pos < in.size || o.pos == o.size);
    }
    ZSTD_freeDCtx(d);
  }
  Finish(state, decoded);
}

// Identity: the ranges handed back are the chunks themselves.
void ContentIdentity(benchmark::State& state, bool null_decoder) {
  const std::string& body = Plain();
  const auto chunk = static_cast<std::size_t>(state.range(0));
  hp::FieldValues tokens;
  tokens.push_back("identity");
  std::size_t copied = 0;
  for (auto _ : state) {
    // The explicit unique_ptr gives both arms of the conditional one common type.
    auto decoder =
        null_decoder
            ? hp::NullContentDecoder::Create()
            : std::unique_ptr<hp::IContentDecoder>(hp::CompositContentDecoder::Create(nullptr, tokens, kLimits));
    for (std::size_t at = 0; at < body.size(); at += chunk) {
      std::string_view range(body.data() + at, std::min(chunk, body.size() - at));
      decoder->Decode(range);
      // Adds one for each chunk whose view no longer starts at the source bytes. The sum runs over
      // all iterations, so a single copy anywhere turns the run into an error.
      copied += range.data() != body.data() + at;
      benchmark::DoNotOptimize(range.data());
    }
  }
  if (copied) state.SkipWithError("identity decoding copied");
  state.counters["copied_chunks"] = static_cast<double>(copied);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
}

// On the 1 MiB plain body these sizes give 719 pieces, the last of 296 bytes, and 64 full pieces.
void Chunks(benchmark::internal::Benchmark* b) { b->Arg(1460)->Arg(16384)->Unit(benchmark::kMicrosecond); }

// The last argument is the index into Encoded and kCodingNames. Each module benchmark is
// registered next to its bare counterpart, so the two appear together in the report.
BENCHMARK_CAPTURE(ContentModule, gzip, 0)->Apply(Chunks);
BENCHMARK(ContentBareGZip)->Apply(Chunks);
BENCHMARK_CAPTURE(ContentModule, br, 1)->Apply(Chunks);
BENCHMARK(ContentBareBrotli)->Apply(Chunks);
BENCHMARK_CAPTURE(ContentModule, zstd, 2)->Apply(Chunks);
BENCHMARK(ContentBareZstd)->Apply(Chunks);
BENCHMARK_CAPTURE(ContentIdentity, null_decoder, true)->Apply(Chunks);
BENCHMARK_CAPTURE(ContentIdentity, identity_chain, false)->Apply(Chunks);

// The plain body framed in chunks of 4 KiB with a size line each, the way servers stream.
const std::string& ChunkedBody() {
  static const std::string framed = [] {
    std::string out;
    const std::string& body = Plain();
    for (std::size_t at = 0; at < body.size(); at += 4096) {
      const std::size_t n = std::min<std::size_t>(4096, body.size() - at);
      char line[32];
      // Chunk sizes are written in hexadecimal, so a full chunk of 4096 bytes gets the line
      // "1000". With 6 bytes of size line and 2 of line end it takes 4104 bytes, and the 256
      // chunks plus the 5 closing bytes make 1050629.
      std::snprintf(line, sizeof line, "%zx\r\n", n);
      out += line;
      out.append(body, at, n);
      out += "\r\n";
    }
    // The zero size ends the body and the second line end closes an empty trailer section.
    out += "0\r\n\r\n";
    return out;
  }();
  return framed;
}

void ChunkedModule(benchmark::State& state) {
  const std::string& framed = ChunkedBody();
  const auto delivery = static_cast<std::size_t>(state.range(0));
  std::size_t decoded = 0;
  for (auto _ : state) {
    // One decoder must see all deliveries of a body in order, since their borders fall anywhere,
    // even inside a size line.
    hp::ChunkedDecoder decoder;
    decoded = 0;
    for (std::size_t at = 0; at < framed.size(); at += delivery) {
      std::string_view input(framed.data() + at, std::min(delivery, framed.size() - at)), output;
      decoder.Decode(input, output);
      benchmark::DoNotOptimize(output.data());
      decoded += output.size();
    }
  }
  Finish(state, decoded);
}

// picohttpparser decodes in place, so each delivery is first copied into a reused buffer (the
// module copies each body byte once into its output as well).
void ChunkedPicohttpparser(benchmark::State& state) {
  const std::string& framed = ChunkedBody();
  const auto delivery = static_cast<std::size_t>(state.range(0));
  std::vector<char> room(delivery);
  std::size_t decoded = 0;
  for (auto _ : state) {
    phr_chunked_decoder decoder{};
    // Makes the decoder read through the trailer section and its closing line end too, instead of
    // stopping after the zero-size line.
    decoder.consume_trailer = 1;
    decoded = 0;
    for (std::size_t at = 0; at < framed.size(); at += delivery) {
      std::size_t size = std::min(delivery, framed.size() - at);
      std::memcpy(room.data(), framed.data() + at, size);
      // size goes in as the delivered length and comes back as the number of body bytes left at
      // the front of the buffer. Only -1 is an error: -2 means that more input is expected, and
      // other values that the body is complete.
      if (phr_decode_chunked(&decoder, room.data(), &size) == -1) state.SkipWithError("picohttpparser refused");
      benchmark::DoNotOptimize(room.data());
      decoded += size;
    }
  }
  Finish(state, decoded);
}

BENCHMARK(ChunkedModule)->Apply(Chunks);
BENCHMARK(ChunkedPicohttpparser)->Apply(Chunks);

}  // namespace
