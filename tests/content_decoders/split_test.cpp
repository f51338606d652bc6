// Many generated bodies under small splits: the last chunk of a body can leave output inside
// the library when its buffer fills just as the input runs out, and that output must come
// out all the same.
#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "codec_util.h"

namespace {

using namespace content_test;

// Runs, noise and two-letter text in random proportions.
std::string Mixture(std::mt19937& rng) {
  std::string d;
  // One to four parts of random length; as a length may be 0, the whole result can be empty.
  const int parts = 1 + static_cast<int>(rng() % 4);
  for (int p = 0; p < parts; ++p) {
    const std::size_t n = rng() % 3000;
    switch (rng() % 3) {
      // The factor stretches a run to at most 2999 * 20 = 59980 bytes, so that a few compressed
      // bytes can produce more output than a buffer holds.
      case 0: d.append(n * (1 + rng() % 20), static_cast<char>('a' + rng() % 3)); break;
      case 1: d += Random(n, static_cast<unsigned>(rng())); break;
      default:
        for (std::size_t i = 0; i < n; ++i) d.push_back("ab"[rng() % 2]);
    }
  }
  return d;
}

// `compress` draws its settings from the same generator as the data, so one more or one fewer draw
// changes every later body. A failed ASSERT leaves this function but not the calling test, which
// goes on to its next call.
template <class Make>
void CheckManyBodies(const char* coding, Make compress, std::size_t bodies, std::size_t max_split) {
  // A fixed seed makes the body number in a failure message enough to find the same body again.
  std::mt19937 rng(5);
  for (std::size_t b = 0; b < bodies; ++b) {
    const std::string data = Mixture(rng);
    const std::string body = compress(data, rng);
    // Splits longer than the body would repeat the single-chunk case, so the body's length also
    // bounds the loop.
    for (std::size_t split = 1; split <= max_split && split <= body.size(); ++split) {
      hp::FieldValues tokens;
      tokens.push_back(coding);
      auto decoder = hp::CompositContentDecoder::Create(nullptr, tokens, kNoLimits);
      const std::string got = DecodeChunks(*decoder, body, EvenCuts(body.size(), split));
      ASSERT_EQ(got.size(), data.size()) << "body " << b << ", split size " << split;
      ASSERT_TRUE(got == data) << "body " << b << ", split size " << split;
    }
  }
}

int Strategy(std::mt19937& rng) {
  static const int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE, Z_FIXED, Z_HUFFMAN_ONLY};
  return kStrategies[rng() % 5];
}

// Covers 120 bodies at up to 24 split sizes each, at most 2880 decodes.
TEST(ManySplits, RawDeflate) {
  CheckManyBodies(
      "deflate",
      [](const std::string& d, std::mt19937& rng) {
        return ZLibCompress(d, -15, 1 + static_cast<int>(rng() % 9), Strategy(rng));
      },
      120, 24);
}

// Both calls start from the same seed and draw the same numbers per body, so zlib and gzip wrap
// the same data at the same levels and strategies.
TEST(ManySplits, ZLibAndGZip) {
  CheckManyBodies(
      "deflate",
      [](const std::string& d, std::mt19937& rng) {
        return ZLibCompress(d, 15, 1 + static_cast<int>(rng() % 9), Strategy(rng));
      },
      40, 16);
  CheckManyBodies(
      "gzip",
      [](const std::string& d, std::mt19937& rng) {
        return ZLibCompress(d, 31, 1 + static_cast<int>(rng() % 9), Strategy(rng));
      },
      40, 16);
}

// About a third of the frames state their content size; the others are streamed in pieces of 1 to
// 5000 bytes, with or without a checksum.
TEST(ManySplits, Zstd) {
  CheckManyBodies(
      "zstd",
      [](const std::string& d, std::mt19937& rng) {
        const int level = 1 + static_cast<int>(rng() % 19);
        if (rng() % 3 == 0) return ZstdCompress(d, level);
        return ZstdCompressStream(d, level, 1 + rng() % 5000, rng() % 2 == 0);
      },
      40, 16);
}

// What the bare library gives for `body` with ample room.
constexpr std::size_t kBareRoom = 64 * 1024;
// The return code is ignored on purpose: a cut body cannot reach the end of its stream, and what
// matters is how much output was written. `window_bits` must be the value the body was compressed
// with.
std::string BareInflate(std::string_view body, int window_bits) {
  z_stream s{};
  inflateInit2(&s, window_bits);
  std::string out(kBareRoom, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  s.avail_in = static_cast<uInt>(body.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  inflate(&s, Z_SYNC_FLUSH);
  out.resize(out.size() - s.avail_out);
  inflateEnd(&s);
  return out;
}

std::string BareBrotli(std::string_view body) {
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out(kBareRoom, '\0');
  std::size_t available_in = body.size(), available_out = out.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(body.data());
  auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
  // A cut body makes this ask for more input, which is no failure here. The call lowers
  // `available_out` by what it wrote, and the resize below relies on that.
  BrotliDecoderDecompressStream(s, &available_in, &next_in, &available_out, &next_out, nullptr);
  BrotliDecoderDestroyInstance(s);
  out.resize(out.size() - available_out);
  return out;
}

std::string BareZstd(std::string_view body) {
  ZSTD_DCtx* d = ZSTD_createDCtx();
  std::string out(kBareRoom, '\0');
  ZSTD_inBuffer in{body.data(), body.size(), 0};
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  ZSTD_decompressStream(d, &o, &in);
  ZSTD_freeDCtx(d);
  // `o.pos` counts the bytes written, also when the frame is incomplete.
  out.resize(o.pos);
  return out;
}

// A body cut anywhere (a message that ends early) gives, under any split, all that the
// library can decode of it: no output waits for a chunk that may never come.
TEST(ManySplits, EveryPrefixGivesAllItCan) {
  // The 4000 + 20000 + 500 + 3000 = 27500 bytes must stay below kBareRoom, or the reference output
  // would be cut short and one library call would not be enough.
  const std::string data = Text(4000) + Runs(20000) + Random(500) + Text(3000, 3);
  struct Case {
    const char* coding;
    std::string body;
    std::function<std::string(std::string_view)> bare;
  };
  const Case cases[] = {
      {"deflate", ZLibCompress(data, -15, 9), [](std::string_view b) { return BareInflate(b, -15); }},
      {"deflate", ZLibCompress(data, 15, 1, Z_RLE), [](std::string_view b) { return BareInflate(b, 15); }},
      {"gzip", ZLibCompress(data, 31, 6), [](std::string_view b) { return BareInflate(b, 31); }},
      {"br", Tool("brotli -c -q 5 <{}", data), BareBrotli},
      {"zstd", ZstdCompressStream(data, 3, 3000, false), BareZstd},
  };
  for (const Case& c : cases) {
    // Every length up to 100 is tried, where headers and first blocks lie, then every eleventh:
    // 100, 111, 122 and so on.
    for (std::size_t cut = 1; cut <= c.body.size(); cut += cut < 100 ? 1 : 11) {
      const std::string_view prefix(c.body.data(), cut);
      const std::string expected = c.bare(prefix);
      // One reference result serves all three splits: single bytes, sevens and the whole prefix at
      // once.
      for (std::size_t split : {std::size_t{1}, std::size_t{7}, cut}) {
        // Takes the decoder straight from the table instead of through the chain, so a failure on
        // the first chunk throws and is not hidden by the switch to identity. The lookup is used
        // without a null check, so each coding above must be in the table.
        auto decoder = hp::FindContentCoding(c.coding)->factory->Create(kNoLimits);
        const std::string got = DecodeChunks(*decoder, prefix, EvenCuts(cut, split));
        ASSERT_EQ(got.size(), expected.size()) << c.coding << ", cut " << cut << ", split " << split;
        ASSERT_TRUE(got == expected) << c.coding << ", cut " << cut << ", split " << split;
      }
    }
  }
}

}  // namespace
