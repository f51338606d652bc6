#pragma once
// Bodies for the content-decoder tests: sample data, compressed by the libraries and by
// Debian's gzip, brotli and zstd tools, and decoding them in chunks of any split.
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/common/content_decoder/content_decoder.h"

namespace content_test {

namespace hp = traffic_processing::protocollers::http::http_parser;

// Generous limits: only the factor tests set their own.
inline constexpr hp::DecoderLimits kNoLimits{0xFFFFFFFFu, 0xFFFFFFFFu};

// Words with a little punctuation: compresses about three to one.
inline std::string Text(std::size_t size, unsigned seed = 1) {
  static const char* const kWords[] = {"content", "coding", "gzip", "the", "of",    "body",   "header", "chunk",
                                       "server",  "client", "a",    "to",  "proxy", "stream", "window", "deflate"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) {
    s += kWords[rng() % 16];
    s += rng() % 9 == 0 ? ".\n" : " ";
  }
  s.resize(size);
  return s;
}

inline std::string Random(std::size_t size, unsigned seed = 2) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Long runs: each compressed byte gives hundreds of output bytes.
inline std::string Runs(std::size_t size) {
  std::string s;
  char c = 'a';
  while (s.size() < size) {
    s.append(std::min<std::size_t>(size - s.size(), 5000), c);
    c = c == 'z' ? 'a' : static_cast<char>(c + 1);
  }
  return s;
}

struct Sample {
  const char* name;
  std::string data;
};

inline const std::vector<Sample>& Samples() {
  static const std::vector<Sample> samples = {
      {"empty", ""},
      {"text", Text(12000)},
      {"runs", Runs(60000)},
      {"random", Random(3000)},
      {"mixed", Text(3000, 7) + Runs(30000) + Random(1000, 9) + Text(2000, 11)},
  };
  return samples;
}

// window_bits as for deflateInit2: 15 zlib, -15 raw, 31 gzip.
inline std::string ZLibCompress(std::string_view data, int window_bits, int level = 6,
                                int strategy = Z_DEFAULT_STRATEGY, gz_header* header = nullptr) {
  z_stream s{};
  if (deflateInit2(&s, level, Z_DEFLATED, window_bits, 8, strategy) != Z_OK) throw std::runtime_error("deflateInit2");
  if (header && deflateSetHeader(&s, header) != Z_OK) throw std::runtime_error("deflateSetHeader");
  std::string out(deflateBound(&s, data.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  const int r = deflate(&s, Z_FINISH);
  deflateEnd(&s);
  if (r != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(out.size() - s.avail_out);
  return out;
}

// One stream in pieces: each part but the last ends on a full flush (a byte-aligned block
// boundary), so each piece can be a chunk of its own.
inline std::vector<std::string> ZLibCompressParts(const std::vector<std::string>& parts, int window_bits) {
  z_stream s{};
  if (deflateInit2(&s, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string out(deflateBound(&s, parts[i].size()) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(parts[i].data()));
    s.avail_in = static_cast<uInt>(parts[i].size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, i + 1 == parts.size() ? Z_FINISH : Z_FULL_FLUSH);
    out.resize(out.size() - s.avail_out);
    pieces.push_back(std::move(out));
  }
  deflateEnd(&s);
  return pieces;
}

// With the content size in the frame header.
inline std::string ZstdCompress(std::string_view data, int level = 3) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
  if (ZSTD_isError(n)) throw std::runtime_error("ZSTD_compress");
  out.resize(n);
  return out;
}

// Streamed: no content size, input fed in pieces of `piece` bytes.
inline std::string ZstdCompressStream(std::string_view data, int level = 3, std::size_t piece = 1000,
                                      bool checksum = true) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0);
  std::string out;
  std::string buffer(ZSTD_CStreamOutSize(), '\0');
  std::size_t at = 0;
  while (true) {
    const std::size_t n = std::min(piece, data.size() - at);
    const bool last = at + n == data.size();
    ZSTD_inBuffer in{data.data() + at, n, 0};
    std::size_t left;
    do {
      ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
      left = ZSTD_compressStream2(c, &o, &in, last ? ZSTD_e_end : ZSTD_e_continue);
      if (ZSTD_isError(left)) throw std::runtime_error("ZSTD_compressStream2");
      out.append(buffer.data(), o.pos);
    } while (last ? left != 0 : in.pos < in.size);
    at += n;
    if (last) break;
  }
  ZSTD_freeCCtx(c);
  return out;
}

inline std::string ReadAll(std::FILE* f) {
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

// Runs `command` with the data in a file named by "{}" or on standard input ("<{}"); answers
// its standard output.
inline std::string Tool(const std::string& command, std::string_view data) {
  char path[] = "/tmp/content_decoder_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp");
  std::FILE* f = fdopen(fd, "wb");
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  std::string line = command;
  line.replace(line.find("{}"), 2, path);
  std::FILE* p = popen(line.c_str(), "r");
  if (!p) throw std::runtime_error("popen " + line);
  std::string out = ReadAll(p);
  const int status = pclose(p);
  unlink(path);
  if (status != 0) throw std::runtime_error("failed: " + line);
  return out;
}

// Chunk lengths: all `size`, the last one shorter.
inline std::vector<std::size_t> EvenCuts(std::size_t total, std::size_t size) {
  std::vector<std::size_t> cuts;
  for (std::size_t at = 0; at < total; at += size) cuts.push_back(std::min(size, total - at));
  return cuts;
}

inline std::vector<std::size_t> RandomCuts(std::size_t total, std::size_t max, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::size_t> cuts;
  for (std::size_t at = 0; at < total;) {
    const std::size_t n = std::min<std::size_t>(1 + rng() % max, total - at);
    cuts.push_back(n);
    at += n;
  }
  return cuts;
}

// Feeds the chunks, each in a heap block of exactly its size so that ASan sees any read past
// it, and concatenates the decoded ranges.
inline std::string DecodeChunks(hp::IContentDecoder& decoder, std::string_view body,
                                const std::vector<std::size_t>& cuts) {
  std::string out;
  std::size_t at = 0;
  for (const std::size_t n : cuts) {
    std::unique_ptr<char[]> chunk(new char[n]);
    std::copy_n(body.data() + at, n, chunk.get());
    std::string_view range(chunk.get(), n);
    decoder.Decode(range);
    out.append(range.data(), range.size());
    at += n;
  }
  return out;
}

inline std::string DecodeWhole(hp::IContentDecoder& decoder, std::string_view body) {
  return DecodeChunks(decoder, body, EvenCuts(body.size(), body.size() ? body.size() : 1));
}

}  // namespace content_test
