// HTTP/1 head parsing: ns per head and MB/s on realistic heads, whole and split into
// deliveries, beside picohttpparser on the same whole heads.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/http1/header_parser.h"
#include "bench/sample_heads.h"
#include "tests/reference/picohttpparser.h"


namespace {

namespace hp = traffic_processing::protocollers::http::http_parser;
using bench_heads::kBrowserGet;

constexpr std::string_view kApiPost =
    "POST /api/v2/orders HTTP/1.1\r\n"
    "Host: api.shop.example\r\n"
    "User-Agent: okhttp/4.12.0\r\n"
    "Accept: application/json\r\n"
    "Content-Type: application/json; charset=utf-8\r\n"
    "Content-Length: 348\r\n"
    "Authorization: Bearer eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.c2lnbmF0dXJl\r\n"
    "X-Request-Id: 7f1c2e4a-9b3d-4c5e-8f6a-1b2c3d4e5f60\r\n"
    "\r\n";

constexpr std::string_view kLargeResponse =
    "HTTP/1.1 200 OK\r\n"
    "Date: Sun, 27 Dec 2026 15:01:00 GMT\r\n"
    "Content-Type: text/html; charset=UTF-8\r\n"
    "Content-Length: 187342\r\n"
    "Connection: keep-alive\r\n"
    "Server: nginx/1.22.1\r\n"
    "Cache-Control: private, s-maxage=0, max-age=0, must-revalidate\r\n"
    "Content-Language: en\r\n"
    "Vary: Accept-Encoding,Cookie,Authorization\r\n"
    "Last-Modified: Sun, 27 Dec 2026 14:58:12 GMT\r\n"
    "ETag: W/\"2f9a1c7e3b5d8f0a\"\r\n"
    "Strict-Transport-Security: max-age=106384710; includeSubDomains; preload\r\n"
    "Content-Security-Policy: default-src 'self'; script-src 'self' 'unsafe-inline' https://cdn.example.net "
    "https://analytics.example.com; style-src 'self' 'unsafe-inline' https://cdn.example.net; img-src 'self' data: "
    "https://*.example.org https://upload.example.org; font-src 'self' https://cdn.example.net; connect-src 'self' "
    "https://api.example.com wss://live.example.com; frame-ancestors 'self'; base-uri 'self'; form-action 'self'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: SAMEORIGIN\r\n"
    "Referrer-Policy: origin-when-cross-origin, strict-origin-when-cross-origin\r\n"
    "Permissions-Policy: interest-cohort=(), browsing-topics=()\r\n"
    "Set-Cookie: WMF-Last-Access=27-Dec-2026;Path=/;HttpOnly;secure;Expires=Thu, 28 Jan 2027 12:00:00 GMT\r\n"
    "Set-Cookie: WMF-Last-Access-Global=27-Dec-2026;Path=/;Domain=.example.org;HttpOnly;secure;"
    "Expires=Thu, 28 Jan 2027 12:00:00 GMT\r\n"
    "Set-Cookie: GeoIP=DE:BE:Berlin:52.52:13.40:v4; Path=/; secure; Domain=.example.org\r\n"
    "Set-Cookie: NetworkProbeLimit=0.001;Path=/;Secure;SameSite=Lax;Max-Age=3600\r\n"
    "Set-Cookie: session=0123456789abcdef0123456789abcdef0123456789abcdef; Path=/; Secure; HttpOnly; SameSite=Strict\r\n"
    "X-Cache: cp3066 miss, cp3066 hit/12\r\n"
    "X-Cache-Status: hit-front\r\n"
    "Server-Timing: cache;desc=\"hit-front\", host;desc=\"cp3066\"\r\n"
    "Age: 2931\r\n"
    "Accept-Ranges: bytes\r\n"
    "Report-To: { \"group\": \"wm_nel\", \"max_age\": 604800, \"endpoints\": [{ \"url\": "
    "\"https://intake-logging.example.org/v1/events?stream=w3c.reportingapi.network_error&schema_uri=/w3c/"
    "reportingapi/network_error/1.0.0\" }] }\r\n"
    "NEL: { \"report_to\": \"wm_nel\", \"max_age\": 604800, \"failure_fraction\": 0.05, \"success_fraction\": 0.0}\r\n"
    "\r\n";

enum Kind { kBrowserGetHead, kApiPostHead, kLargeResponseHead };

std::string_view HeadOf(int kind) {
  switch (kind) {
    case kBrowserGetHead:
      return kBrowserGet;
    case kApiPostHead:
      return kApiPost;
    default:
      return kLargeResponse;
  }
}

// The head cut into deliveries of `piece` bytes (0: whole), each an exact-size copy.
struct Deliveries {
  std::vector<std::unique_ptr<char[]>> blocks;
  std::vector<std::string_view> pieces;
  Deliveries(std::string_view head, std::size_t piece) {
    if (piece == 0) piece = head.size();
    for (std::size_t at = 0; at < head.size(); at += piece) {
      const std::size_t n = std::min(piece, head.size() - at);
      blocks.emplace_back(new char[n]);
      std::memcpy(blocks.back().get(), head.data() + at, n);
      pieces.emplace_back(blocks.back().get(), n);
    }
  }
};

void ModuleParse(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::string_view head = HeadOf(kind);
  const Deliveries deliveries(head, static_cast<std::size_t>(state.range(1)));
  // One parser per connection direction, fed head after head.
  auto parser = kind == kLargeResponseHead ? hp::Http1HeaderParser::CreateForResponse()
                                           : hp::Http1HeaderParser::CreateForRequest();
  for (auto _ : state) {
    std::shared_ptr<hp::IHeader> parsed;
    for (std::string_view piece : deliveries.pieces) {
      std::string_view range = piece;
      parsed = parser->Parse(range);
    }
    if (!parsed) state.SkipWithError("head not complete");
    benchmark::DoNotOptimize(parsed->GetFieldCount());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * head.size()));
}

void PicoParse(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::string_view text = HeadOf(kind);
  const Deliveries whole(text, 0);
  const char* buf = whole.pieces[0].data();
  phr_header headers[64];
  for (auto _ : state) {
    std::size_t count = 64;
    int minor = 0;
    int r;
    if (kind == kLargeResponseHead) {
      int status = 0;
      const char* msg = nullptr;
      std::size_t msg_len = 0;
      r = phr_parse_response(buf, text.size(), &minor, &status, &msg, &msg_len, headers, &count, 0);
    } else {
      const char *method = nullptr, *path = nullptr;
      std::size_t method_len = 0, path_len = 0;
      r = phr_parse_request(buf, text.size(), &method, &method_len, &path, &path_len, &minor, headers, &count, 0);
    }
    if (r != static_cast<int>(text.size())) state.SkipWithError("picohttpparser disagrees");
    benchmark::DoNotOptimize(count);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The request detector over a request line with a long target, fed whole or byte by byte:
// the cost per byte stays the same whatever the length, as each byte is examined once.
void DetectorFeed(benchmark::State& state) {
  const std::string line = "GET /" + std::string(static_cast<std::size_t>(state.range(0)), 'a') + " HTTP/1.1\r\n";
  const Deliveries deliveries(line, static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    auto detector = hp::RequestDetector::Create();
    int verdict = hp::kNeedMoreData;
    for (std::string_view piece : deliveries.pieces) verdict = detector->Detect(piece.data(), piece.data() + piece.size());
    if (verdict != hp::kDetected) state.SkipWithError("not detected");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(DetectorFeed)->ArgNames({"target", "piece"})->Args({1000, 0})->Args({1000, 1})->Args({8000, 0})->Args({8000, 1});

void HeadArgs(benchmark::internal::Benchmark* b, bool split) {
  b->ArgNames({"head", "piece"});
  for (int kind : {kBrowserGetHead, kApiPostHead, kLargeResponseHead}) {
    b->Args({kind, 0});
    if (split) {
      for (int piece : {1, 100, 1460}) b->Args({kind, piece});
    }
  }
}

BENCHMARK(ModuleParse)->Apply([](benchmark::internal::Benchmark* b) { HeadArgs(b, true); });
BENCHMARK(PicoParse)->Apply([](benchmark::internal::Benchmark* b) { HeadArgs(b, false); });

}  // namespace
