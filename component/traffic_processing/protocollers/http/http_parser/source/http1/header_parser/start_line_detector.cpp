#include "component/traffic_processing/protocollers/http/http_parser/http1/start_line_detector.h"

#include <algorithm>
#include <cstring>

#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"

namespace traffic_processing::protocollers::http::http_parser {
namespace {

constexpr bool IsLineBreak(char c) noexcept { return c == '\r' || c == '\n'; }
// Bytes of a request target and of the detector's idea of "not a control byte".
constexpr bool IsAboveSpace(char c) noexcept { return static_cast<unsigned char>(c) > 0x20; }

}  // namespace

namespace {

// Compares one entry from byte `from` on (the bytes before it are known to match). True when
// the whole entry matched; notes when the data ran out inside it.
inline bool MatchEntry(std::string_view entry, std::size_t from, const char* begin, std::size_t available,
                       const char*& after, bool& could_complete) noexcept {
  const std::size_t n = std::min(entry.size(), available);
  std::size_t k = from;
  while (k < n && FoldAscii(begin[k]) == FoldAscii(entry[k])) ++k;
  if (k == entry.size()) {
    after = begin + k;
    return true;
  }
  if (k == available) could_complete = true;
  return false;
}

}  // namespace

DetectResult MatchPrefix(const std::string_view* table, std::size_t count, const char* begin, const char* end,
                         const char*& after) noexcept {
  after = nullptr;
  const std::size_t available = static_cast<std::size_t>(end - begin);
  bool could_complete = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (MatchEntry(table[i], 0, begin, available, after, could_complete)) return kDetected;
  }
  return could_complete ? kNeedMoreData : kNotHttp;
}

namespace {

// The request methods grouped by their folded first byte, each group in table order, so a
// method is matched against the few entries that can match instead of all of them.
struct MethodBuckets {
  std::uint8_t start[27] = {};  // group of letter i is index[start[i], start[i + 1])
  std::uint8_t index[kRequestMethodCount] = {};
};

constexpr MethodBuckets MakeMethodBuckets() {
  MethodBuckets b;
  std::size_t n = 0;
  for (int letter = 0; letter < 26; ++letter) {
    b.start[letter] = static_cast<std::uint8_t>(n);
    for (std::size_t i = 0; i < kRequestMethodCount; ++i) {
      if (FoldAscii(kRequestMethods[i][0]) == 'a' + letter) b.index[n++] = static_cast<std::uint8_t>(i);
    }
  }
  b.start[26] = static_cast<std::uint8_t>(n);
  return b;
}

constexpr MethodBuckets kMethodBuckets = MakeMethodBuckets();
static_assert(kMethodBuckets.start[26] == kRequestMethodCount, "every method begins with a letter");

}  // namespace

DetectResult MatchRequestMethod(const char* begin, const char* end, const char*& after) noexcept {
  after = nullptr;
  if (begin == end) return kNeedMoreData;
  // Entries of other first bytes stop at their first byte, which is never the end of the
  // data here, so they can neither match nor ask for more.
  const unsigned letter = static_cast<unsigned char>(FoldAscii(*begin)) - 'a';
  if (letter >= 26) return kNotHttp;
  const std::size_t available = static_cast<std::size_t>(end - begin);
  bool could_complete = false;
  for (std::size_t j = kMethodBuckets.start[letter]; j < kMethodBuckets.start[letter + 1]; ++j) {
    if (MatchEntry(kRequestMethods[kMethodBuckets.index[j]], 1, begin, available, after, could_complete)) {
      return kDetected;
    }
  }
  return could_complete ? kNeedMoreData : kNotHttp;
}

void SkipLeadingLineBreaks(const char*& begin, const char* end) noexcept {
  // CR and LF, then a run of spaces and the CR and LF right after it: exactly what the
  // request-line check passes over before a method.
  while (begin < end && IsLineBreak(*begin)) ++begin;
  if (begin == end || *begin != ' ') return;
  while (begin < end && *begin == ' ') ++begin;
  while (begin < end && IsLineBreak(*begin)) ++begin;
}

const char* FindLineEnd(const char* begin, const char* end) noexcept {
  if (begin >= end) return end;
  const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', static_cast<std::size_t>(end - begin)));
  if (!lf) return end;
  return lf > begin && lf[-1] == '\r' ? lf - 1 : lf;
}

DetectResult DetectRequestLine(const char* begin, const char* end) noexcept {
  SkipLeadingLineBreaks(begin, end);
  if (begin == end) return kNeedMoreData;
  const char* p = nullptr;
  DetectResult r = MatchRequestMethod(begin, end, p);
  if (r != kDetected) return r;
  if (p == end) return kNeedMoreData;
  while (p < end && *p == ' ') ++p;
  if (p == end) return kNeedMoreData;

  const char* target = p;
  const char* space = std::find(target, end, ' ');
  if (!std::all_of(target, space, IsAboveSpace)) return kNotHttp;
  if (space == end) return kNeedMoreData;
  p = space;
  while (p < end && *p == ' ') ++p;
  if (p == end) return kNeedMoreData;
  const char* after = nullptr;
  return MatchPrefix(kRequestLineEndings, kRequestLineEndingCount, p, end, after);
}

DetectResult DetectStatusLine(const char* begin, const char* end) noexcept {
  if (begin == end) return kNeedMoreData;
  const char* p = nullptr;
  DetectResult r = MatchPrefix(kStatusLinePrefixes, kStatusLinePrefixCount, begin, end, p);
  if (r != kDetected) return r;
  // No verdict before the whole line is there.
  const char* e = FindLineEnd(p, end);
  if (e == end) return kNeedMoreData;
  const char* q = std::find_if(p, e, [](char c) { return c != ' '; });
  if (q == e) return kDetected;  // a version alone on its line
  if (q[-1] != ' ') return kNotHttp;  // the version ran straight into another byte
  // e is a CR or LF inside the range, so q + 3 can be read once q + 2 lies before it.
  for (int i = 0; i < 3; ++i) {
    if (q + i >= e || q[i] < '0' || q[i] > '9') return kNotHttp;
  }
  const char after_code = q[3];
  if (after_code != ' ' && !IsLineBreak(after_code)) return kNotHttp;
  const char* reason = q + 3;
  while (reason < e && *reason == ' ') ++reason;
  const char* reason_end = FindLineEnd(reason, end);
  while (reason_end > reason && reason_end[-1] == '\r') --reason_end;
  for (const char* c = reason; c < reason_end; ++c) {
    if (static_cast<unsigned char>(*c) < 0x20) return kNotHttp;
  }
  return kDetected;
}

DetectResult RequestDetector::Scanner::MatchCollected(const std::string_view* table, std::size_t count) noexcept {
  const char* after = nullptr;
  return MatchPrefix(table, count, token_, token_ + collected_, after);
}

DetectResult RequestDetector::Scanner::MatchCollectedMethod() noexcept {
  const char* after = nullptr;
  return MatchRequestMethod(token_, token_ + collected_, after);
}

DetectResult RequestDetector::Scanner::Feed(const char* p, const char* end) noexcept {
  while (verdict_ == kNeedMoreData && p < end) {
    const char c = *p;
    switch (state_) {
      case State::kLeadingBreaks:
        if (IsLineBreak(c)) {
          ++p;
        } else if (c == ' ') {
          state_ = State::kLeadingSpaces;
          ++p;
        } else {
          state_ = State::kMethod;
          collected_ = 0;
        }
        break;
      case State::kLeadingSpaces:
        if (c == ' ') {
          ++p;
        } else if (IsLineBreak(c)) {
          state_ = State::kBreaksAfterSpaces;
          ++p;
        } else {
          state_ = State::kMethod;
          collected_ = 0;
        }
        break;
      case State::kBreaksAfterSpaces:
        if (IsLineBreak(c)) {
          ++p;
        } else {
          state_ = State::kMethod;
          collected_ = 0;
        }
        break;
      case State::kMethod:
        // Every method ends in its space and holds no other, so the method is decided on
        // its space (or once no entry is that long); until then only at the end of a feed.
        token_[collected_++] = c;
        ++p;
        if (c == ' ' || collected_ == kLongestMethod) {
          if (MatchCollectedMethod() == kDetected) {
            state_ = State::kSpacesBeforeTarget;
          } else {
            verdict_ = kNotHttp;
          }
        }
        break;
      case State::kSpacesBeforeTarget:
        if (c == ' ') {
          ++p;
        } else {
          state_ = State::kTarget;
        }
        break;
      case State::kTarget:
        while (p < end && IsAboveSpace(*p)) ++p;
        if (p == end) break;
        if (*p != ' ') {
          verdict_ = kNotHttp;
        } else {
          state_ = State::kSpacesBeforeVersion;
          ++p;
        }
        break;
      case State::kSpacesBeforeVersion:
        if (c == ' ') {
          ++p;
        } else {
          state_ = State::kVersion;
          collected_ = 0;
        }
        break;
      case State::kVersion: {
        // Every ending ends in its LF and holds no other, and none is a prefix of another, so
        // matching once over the bytes up to the first LF answers what matching after each
        // byte would have.
        const std::size_t room = kLongestEnding - collected_;
        const std::size_t take = std::min(room, static_cast<std::size_t>(end - p));
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', take));
        const std::size_t n = lf ? static_cast<std::size_t>(lf - p) + 1 : take;
        std::memcpy(token_ + collected_, p, n);
        collected_ = static_cast<std::uint8_t>(collected_ + n);
        p += n;
        verdict_ = MatchCollected(kRequestLineEndings, kRequestLineEndingCount);
        if (verdict_ != kNeedMoreData) state_ = State::kDone;
        break;
      }
      case State::kDone:
        return verdict_;
    }
  }
  if (verdict_ == kNeedMoreData && state_ == State::kMethod &&
      MatchCollectedMethod() == kNotHttp) {
    verdict_ = kNotHttp;
  }
  return verdict_;
}

std::shared_ptr<IRequestDetector> RequestDetector::Create() { return std::make_shared<RequestDetector>(); }

int RequestDetector::Detect(const char* begin, const char* end) {
  // Until a delivery was answered "need more data" nothing is held: each delivery stands alone.
  if (!holding_) {
    scanner_ = Scanner();
    seen_ = 0;
  }
  seen_ += static_cast<std::uint64_t>(end - begin);
  DetectResult r = scanner_.Feed(begin, end);
  if (r == kNeedMoreData && seen_ > kMaxHeadBytes) r = kNotHttp;
  if (r == kNeedMoreData) holding_ = true;  // held bytes are never dropped again
  return r;
}

}  // namespace traffic_processing::protocollers::http::http_parser
