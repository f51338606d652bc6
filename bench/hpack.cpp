// HPACK decode and encode throughput on the hpack-test-case stories, the module beside
// libnghttp2's inflater and deflater on the same blocks and header lists. Each story runs
// through fresh tables, as one connection would. Bytes are those of the header text (names
// and values), so decode and encode figures compare directly.
#include <benchmark/benchmark.h>
#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/header_coder.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "tests/hpack/hpack_stories.h"

namespace {

namespace hpack = traffic_processing::protocollers::http::http_parser::hpack;

// The totals are those of one pass over all stories, which is what each benchmark iteration does.
struct Corpus {
  std::vector<hpack_test::Story> stories;
  std::int64_t text_bytes = 0;
  std::int64_t fields = 0;
};

// Each benchmark reaches this before its timed loop, directly or through Inputs, so loading the
// stories is not measured.
const Corpus& Stories() {
  static const Corpus corpus = [] {
    Corpus c;
    c.stories = hpack_test::LoadStories("nghttp2");
    for (const auto& story : c.stories) {
      for (const auto& block : story.cases) {
        // Only the characters count: a field ":method" with the value "GET" adds 7 + 3 = 10 bytes,
        // without the 32 octets per entry that HPACK adds when it sizes its table.
        for (const auto& [name, value] : block.headers)
          c.text_bytes += static_cast<std::int64_t>(name.size() + value.size());
        c.fields += static_cast<std::int64_t>(block.headers.size());
      }
    }
    return c;
  }();
  return corpus;
}

// Correct only while every iteration runs the whole corpus exactly once.
void Count(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * Stories().text_bytes);
  state.SetItemsProcessed(state.iterations() * Stories().fields);
}

void BM_HpackDecodeModule(benchmark::State& state) {
  const Corpus& corpus = Stories();
  for (auto _ : state) {
    for (const auto& story : corpus.stories) {
      // Later blocks of a story can refer to table entries that earlier ones added, so a single
      // decoder takes them all in order. The next story starts with an empty dynamic table.
      hpack::Decoder decoder(hpack::kDefaultTableSize);
      for (const auto& block : story.cases) {
        const auto header = decoder.Decode({block.wire.data(), block.wire.size()});
        benchmark::DoNotOptimize(header->GetFieldCount());
      }
    }
  }
  Count(state);
}
BENCHMARK(BM_HpackDecodeModule);

void BM_HpackDecodeNghttp2(benchmark::State& state) {
  const Corpus& corpus = Stories();
  for (auto _ : state) {
    for (const auto& story : corpus.stories) {
      nghttp2_hd_inflater* inflater = nullptr;
      nghttp2_hd_inflate_new(&inflater);
      for (const auto& block : story.cases) {
        const std::uint8_t* in = block.wire.data();
        std::size_t left = block.wire.size();
        std::size_t fields = 0;
        // A call emits at most one field, so a block takes several calls. The final argument 1
        // tells the inflater that the input holds the block to its end.
        for (;;) {
          nghttp2_nv nv;
          int flags = 0;
          const ssize_t n = nghttp2_hd_inflate_hd2(inflater, &nv, &flags, in, left, 1);
          // The break leaves only the loop over this block's fields; the error message marks the
          // whole run as failed.
          if (n < 0) {
            state.SkipWithError("libnghttp2 rejected a story block");
            break;
          }
          in += n;
          // n is the number of octets consumed, which may be less than was offered, so the next
          // call starts right behind them.
          left -= static_cast<std::size_t>(n);
          if (flags & NGHTTP2_HD_INFLATE_EMIT) {
            benchmark::DoNotOptimize(nv.value);
            ++fields;
          }
          if (flags & NGHTTP2_HD_INFLATE_FINAL) {
            // Readies the inflater for the next header block while its dynamic table stays as it
            // is.
            nghttp2_hd_inflate_end_headers(inflater);
            break;
          }
          // Stops a block that has run out of input without emitting a field or reporting its end.
          // After an emitted field the loop must go on even with nothing left, because the end is
          // reported by a later call.
          if (!(flags & NGHTTP2_HD_INFLATE_EMIT) && left == 0) break;
        }
        benchmark::DoNotOptimize(fields);
      }
      nghttp2_hd_inflate_del(inflater);
    }
  }
  Count(state);
}
BENCHMARK(BM_HpackDecodeNghttp2);

// The header lists as each encoder takes them, built before the clock runs.
struct EncodeInput {
  std::vector<std::vector<std::shared_ptr<hpack::Header>>> headers;  // per story, per block
  // Same story and block order as headers. The entries only point at names and values inside the
  // static corpus, which therefore has to stay alive and unchanged.
  std::vector<std::vector<std::vector<nghttp2_nv>>> nvs;
};

const EncodeInput& Inputs() {
  static const EncodeInput input = [] {
    EncodeInput in;
    for (const auto& story : Stories().stories) {
      auto& headers = in.headers.emplace_back();
      auto& nvs = in.nvs.emplace_back();
      for (const auto& block : story.cases) {
        hpack::Codings codings;
        hpack::Fields fields;
        auto& nva = nvs.emplace_back();
        for (const auto& [name, value] : block.headers) {
          auto field = hpack::LiteralField::Create(name, value, hpack::FieldKind::kWithIndexing);
          // The raw pointer has to be taken before the move below, which hands the field over and
          // leaves this variable empty.
          fields.push_back(field.get());
          codings.push_back(std::move(field));
          // nghttp2_nv has non-const pointers, hence the casts; the deflater only reads through
          // them.
          nva.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                         reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                         NGHTTP2_NV_FLAG_NONE});
        }
        headers.push_back(hpack::Header::Create(std::move(codings), std::move(fields)));
      }
    }
    return in;
  }();
  return input;
}

void BM_HpackEncodeModule(benchmark::State& state) {
  const EncodeInput& input = Inputs();
  traffic_processing::helpers::Buffer out;
  for (auto _ : state) {
    for (const auto& story : input.headers) {
      // One encoder per story, so its table carries over from block to block as in the decode
      // benchmarks.
      hpack::Encoder encoder(hpack::kDefaultTableSize, hpack::Encoder::kModeIndexing);
      for (const auto& header : story) {
        // The buffer is shared by all blocks, so it is emptied first to hold the output of one
        // block at a time.
        out.Clear();
        header->Encode(encoder, out);
        benchmark::DoNotOptimize(out.data());
      }
    }
  }
  Count(state);
}
BENCHMARK(BM_HpackEncodeModule);

void BM_HpackEncodeNghttp2(benchmark::State& state) {
  const EncodeInput& input = Inputs();
  // A single 1 MiB buffer, allocated before the clock runs and overwritten by each block.
  std::vector<std::uint8_t> out(1 << 20);
  for (auto _ : state) {
    for (const auto& story : input.nvs) {
      nghttp2_hd_deflater* deflater = nullptr;
      // Given the same table size as the module's encoder, so both index under the same limit.
      nghttp2_hd_deflate_new(&deflater, hpack::kDefaultTableSize);
      for (const auto& nva : story) {
        const ssize_t n = nghttp2_hd_deflate_hd(deflater, out.data(), out.size(), nva.data(), nva.size());
        benchmark::DoNotOptimize(n);
      }
      nghttp2_hd_deflate_del(deflater);
    }
  }
  Count(state);
}
BENCHMARK(BM_HpackEncodeNghttp2);

}  // namespace
