// Content decoders. Byte 0: bit 7 picks the mode, bits 0-2 the codings; byte 1 seeds the
// chunk lengths; the rest is the payload.
// - Decode mode: the payload is a body with those codings. Decoding it whole and in chunks
//   must never crash or hang, and when both succeed without falling back to identity they
//   give the same bytes.
// - Round-trip mode: the payload is compressed by zlib or Zstandard and must decode to
//   exactly itself in chunks.
#include "component/traffic_processing/protocollers/http/http_parser/common/content_decoder/content_decoder.h"

#include <zlib.h>
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace hp = traffic_processing::protocollers::http::http_parser;

// Room for bombs, but bounded: a call may give at most 200 times its input past 1 MiB.
constexpr hp::DecoderLimits kLimits{200, 1 << 20};

const std::initializer_list<std::string_view> kCodings[8] = {
    {"gzip"},       {"deflate"}, {"br"}, {"zstd"}, {"gzip", "br"}, {"deflate", "zstd"}, {"x-gzip", "identity"},
    {"br", "gzip"},
};

struct Result {
  std::string out;
  bool fell_back;
};

// Chunk lengths from 1 to `max`, from a small generator.
std::optional<Result> Decode(std::initializer_list<std::string_view> codings, std::string_view body, std::uint32_t seed,
                             std::size_t max) {
  hp::FieldValues tokens;
  for (std::string_view t : codings) tokens.push_back(t);
  auto decoder = hp::CompositContentDecoder::Create(nullptr, tokens, kLimits);
  Result r;
  try {
    for (std::size_t at = 0; at < body.size();) {
      seed = seed * 1103515245u + 12345u;
      const std::size_t n = std::min<std::size_t>(1 + (seed >> 16) % max, body.size() - at);
      // Exact-size copies: ASan sees any read past a chunk.
      std::vector<char> chunk(body.begin() + static_cast<std::ptrdiff_t>(at),
                              body.begin() + static_cast<std::ptrdiff_t>(at + n));
      std::string_view range(chunk.data(), chunk.size());
      decoder->Decode(range);
      r.out.append(range);
      at += n;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  r.fell_back = decoder->FellBack();
  return r;
}

std::string ZLib(std::string_view data, int window_bits, int level) {
  z_stream s{};
  if (deflateInit2(&s, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&s, data.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(out.size() - s.avail_out);
  deflateEnd(&s);
  return out;
}

std::string Zstd(std::string_view data, int level) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
  if (ZSTD_isError(n)) std::abort();
  out.resize(n);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool round_trip = (data[0] & 0x80) != 0;
  const unsigned pick = data[0] & 7;
  const std::uint32_t seed = data[1];
  const std::string_view payload(reinterpret_cast<const char*>(data + 2), size - 2);

  if (!round_trip) {
    const auto whole = Decode(kCodings[pick], payload, seed, payload.size() + 1);
    const auto split = Decode(kCodings[pick], payload, seed, 1 + seed % 64);
    if (whole && split && !whole->fell_back && !split->fell_back && whole->out != split->out) std::abort();
    return 0;
  }

  const int level = 1 + static_cast<int>(seed % 9);
  std::string body;
  std::string_view coding;
  switch (pick & 3) {
    case 0: body = ZLib(payload, 31, level), coding = "gzip"; break;
    case 1: body = ZLib(payload, -15, level), coding = "deflate"; break;
    case 2: body = ZLib(payload, 15, level), coding = "deflate"; break;
    default: body = Zstd(payload, level), coding = "zstd"; break;
  }
  const auto got = Decode({coding}, body, seed, 1 + seed % 32);
  if (!got || got->fell_back || got->out != payload) std::abort();
  return 0;
}
