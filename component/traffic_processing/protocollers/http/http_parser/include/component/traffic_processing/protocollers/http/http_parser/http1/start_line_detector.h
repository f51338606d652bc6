#pragma once
// Whether the first bytes of a direction begin with an HTTP/1 start line. Every check takes a
// prefix of the stream and answers detected, need more data, or not HTTP.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace traffic_processing::protocollers::http::http_parser {

// Most bytes an HTTP/1 head may take, terminator included, and so also the most that is
// gathered while it is incomplete. Real heads stay far below it (servers refuse heads of a
// few tens of KiB); the bound keeps a peer from growing a buffer without end.
inline constexpr std::size_t kMaxHeadBytes = std::size_t{1} << 20;

// The numbers are part of the interface: the protocol detector tests them by value.
enum DetectResult : int { kDetected = 0, kNeedMoreData = 1, kNotHttp = 2 };

// Each method is followed by the one space that must separate it from the target.
inline constexpr std::string_view kRequestMethods[] = {
    "GET ",          "CONNECT ",     "HEAD ",         "POST ",          "OPTIONS ",     "PUT ",
    "DELETE ",       "TRACE ",       "ACL ",          "BASELINE ",      "BIND ",        "LINK ",
    "MKCALENDAR ",   "MKREDIRECTREF ", "ORDERPATCH ", "PATCH ",         "REBIND ",      "UNBIND ",
    "UNLINK ",       "UPDATEREDIRECTREF ", "VERSION ", "BCOPY ",        "BDELETE ",     "BMOVE ",
    "BPROPFIND ",    "BPROPPATCH ",  "COPY ",         "LOCK ",          "MKCOL ",       "MOVE ",
    "NOTIFY ",       "POLL ",        "PROPFIND ",     "PROPPATCH ",     "SEARCH ",      "SUBSCRIBE ",
    "UNLOCK ",       "UNSUBSCRIBE ", "X-MS-ENUMATTS ", "VERSION-CONTROL ", "CHECKOUT ",  "REPORT ",
    "CHECKIN ",      "UNCHECKOUT ",  "UPDATE ",       "LABEL ",         "MERGE ",       "BASELINE-CONTROL ",
    "MKACTIVITY ",   "MKWORKSPACE ", "BITS_POST ",    "RPC_IN_DATA ",   "RPC_OUT_DATA ",
};
inline constexpr std::size_t kRequestMethodCount = sizeof(kRequestMethods) / sizeof(kRequestMethods[0]);
static_assert(kRequestMethodCount == 53);

// Only HTTP/1.0 and HTTP/1.1 requests are detected, the version directly followed by the line end.
inline constexpr std::string_view kRequestLineEndings[] = {"HTTP/1.1\r\n", "HTTP/1.0\r\n", "HTTP/1.1\n", "HTTP/1.0\n"};
inline constexpr std::size_t kRequestLineEndingCount = 4;

inline constexpr std::string_view kStatusLinePrefixes[] = {"HTTP/1.1", "HTTP/1.0", "ICY"};
inline constexpr std::size_t kStatusLinePrefixCount = 3;

// Matches the start of [begin, end) against the entries in table order, ASCII case folded.
// kDetected: `after` is past the first entry that matched whole. kNeedMoreData: the data
// ran out inside some entry. kNotHttp: no entry can match. `after` is null unless detected.
DetectResult MatchPrefix(const std::string_view* table, std::size_t count, const char* begin, const char* end,
                         const char*& after) noexcept;

// MatchPrefix over kRequestMethods, with the same results, looking only at the methods that
// share the first byte.
DetectResult MatchRequestMethod(const char* begin, const char* end, const char*& after) noexcept;

// Skips what DetectRequestLine skips before a method: CR and LF bytes, then a run of spaces
// with the CR and LF bytes right after it. The head parsers refuse a head that begins with
// any of these bytes, so the processors skip them first.
void SkipLeadingLineBreaks(const char*& begin, const char* end) noexcept;
inline void SkipLeadingLineBreaks(std::string_view& range) noexcept {
  const char* begin = range.data();
  SkipLeadingLineBreaks(begin, range.data() + range.size());
  range.remove_prefix(static_cast<std::size_t>(begin - range.data()));
}

// The first line terminator in [begin, end): the CR of a CR LF pair, or a lone LF; `end`
// when the range holds no LF.
const char* FindLineEnd(const char* begin, const char* end) noexcept;

DetectResult DetectRequestLine(const char* begin, const char* end) noexcept;
DetectResult DetectStatusLine(const char* begin, const char* end) noexcept;

class IRequestDetector {
 public:
  virtual ~IRequestDetector() = default;
  // Fed the bytes of each delivery in order; answers for all bytes fed so far.
  virtual int Detect(const char* begin, const char* end) = 0;
};

// Answers, for every delivery, what DetectRequestLine answers over all bytes delivered so
// far. It keeps a scanner state instead of the bytes, so each byte is examined once.
class RequestDetector final : public IRequestDetector {
 public:
  static std::shared_ptr<IRequestDetector> Create();

  int Detect(const char* begin, const char* end) override;

  // What the scanner keeps between deliveries; also used by the head parser.
  class Scanner {
   public:
    DetectResult Feed(const char* p, const char* end) noexcept;
    DetectResult verdict() const noexcept { return verdict_; }

   private:
    enum class State : std::uint8_t {
      kLeadingBreaks,       // CR and LF before anything else
      kLeadingSpaces,       // a run of spaces; the walk stops after it
      kBreaksAfterSpaces,   // CR and LF right after that run
      kMethod,              // collecting the method and its space
      kSpacesBeforeTarget,
      kTarget,
      kSpacesBeforeVersion,
      kVersion,             // collecting the version and line end
      kDone,
    };
    // Longest method entry ("UPDATEREDIRECTREF ") and longest line ending ("HTTP/1.1\r\n").
    static constexpr std::size_t kLongestMethod = 18;
    static constexpr std::size_t kLongestEnding = 10;

    DetectResult MatchCollected(const std::string_view* table, std::size_t count) noexcept;
    DetectResult MatchCollectedMethod() noexcept;

    State state_ = State::kLeadingBreaks;
    DetectResult verdict_ = kNeedMoreData;
    std::uint8_t collected_ = 0;
    char token_[kLongestMethod];
  };

 private:
  Scanner scanner_;
  std::uint64_t seen_ = 0;
  bool holding_ = false;  // an earlier delivery was answered "need more data"
};

}  // namespace traffic_processing::protocollers::http::http_parser
