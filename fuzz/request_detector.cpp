// The request detector, fed in pieces, answers what the whole-range check answers over all
// bytes delivered so far; the other start-line checks never read past their range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "component/traffic_processing/protocollers/http/http_parser/http1/start_line_detector.h"

namespace {

namespace hp = traffic_processing::protocollers::http::http_parser;

std::unique_ptr<char[]> Copy(std::string_view s) {
  std::unique_ptr<char[]> p(new char[s.size() ? s.size() : 1]);
  if (!s.empty()) std::memcpy(p.get(), s.data(), s.size());
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  unsigned bits = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto whole = Copy(bytes);
  const char* b = whole.get();
  const char* e = b + bytes.size();
  hp::DetectStatusLine(b, e);
  const char* line_end = hp::FindLineEnd(b, e);
  if (line_end < b || line_end > e) std::abort();
  const char* skipped = b;
  hp::SkipLeadingLineBreaks(skipped, e);
  if (skipped < b || skipped > e) std::abort();
  // What the request-line check passes over before a method is skipped whole: a detected
  // line starts right there, which the head parser requires.
  if (hp::DetectRequestLine(b, e) == hp::kDetected &&
      (skipped == e || *skipped == ' ' || *skipped == '\t' || *skipped == '\r' || *skipped == '\n')) {
    std::abort();
  }

  auto detector = hp::RequestDetector::Create();
  std::string so_far;
  std::size_t from = 0;
  while (from < bytes.size()) {
    std::size_t n = 1 + (bits & 7) * 3;
    bits = (bits >> 3) | ((bits & 7) << 5);
    if (n > bytes.size() - from) n = bytes.size() - from;
    auto piece = Copy(bytes.substr(from, n));
    so_far.append(bytes.substr(from, n));
    from += n;
    const int got = detector->Detect(piece.get(), piece.get() + n);
    auto all = Copy(so_far);
    if (got != hp::DetectRequestLine(all.get(), all.get() + so_far.size())) std::abort();
    if (got != hp::kNeedMoreData) break;
  }
  return 0;
}
