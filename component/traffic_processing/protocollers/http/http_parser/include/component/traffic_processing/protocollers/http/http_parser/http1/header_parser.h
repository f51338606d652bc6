#pragma once
// Gathers the bytes of one direction of an HTTP/1 connection until a whole head is there and
// turns it into an Http1Header. Only the head's bytes are consumed; what follows stays with
// the caller.
//
// The end of a head is its first empty line. Lines that some peers take for an end and others
// do not (a line of only blanks, tabs or CRs, such as "\n \n" or "\n\r\r\n") make the head
// malformed, as they do for nginx, so the head, its fields and the rest never depend on how
// the bytes were split into deliveries.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/start_line_detector.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::http_parser {

// The line terminator of the last line of the head (the line before the first empty line
// after the first line), or `end` when the head is not complete.
const char* FindHeaderEnd(const char* begin, const char* end) noexcept;
// Past the terminator at `position` and the empty line after it (each CR LF, a lone CR or
// LF), or past an alternative terminator that begins exactly there, whichever is longer;
// never past `end`.
const char* SkipHeaderTerminator(const char* position, const char* end) noexcept;
// The earliest of "\n\r\r\n", "\n \n" and "\n\t\n" in [begin, end), or `end`. These are not
// head ends: HeadLineChecker refuses the lines they make.
const char* FindAlternativeHeaderEnd(const char* begin, const char* end) noexcept;

// Checks the lines of a head, or of a trailer section, one complete line at a time, and says
// which one ends it.
class HeadLineChecker {
 public:
  enum class Section : std::uint8_t {
    kHead,      // the first line is the start line; it never ends the head
    kTrailers,  // every line is a field line
  };
  explicit HeadLineChecker(Section section = Section::kHead) noexcept
      : first_field_line_(section == Section::kHead ? 1 : 0) {}

  // [begin, lf] is the next complete line and lf its LF. True when it is the empty line
  // that ends the section. Throws MalformedMessageError for a NUL in the line (RFC 9110
  // section 5.5), for a line of only blanks, tabs and CRs, for white space at the start
  // of the first field line (RFC 9112 section 2.2), and for a field name before a colon that
  // is not a token (RFC 9110 section 5.1).
  bool OnLine(const char* begin, const char* lf);
  // The same, for a line already known to hold a NUL or not.
  bool OnLine(const char* begin, const char* lf, bool has_nul);

  // Lines seen so far.
  std::size_t lines() const noexcept { return lines_; }

 private:
  std::size_t lines_ = 0;
  std::size_t first_field_line_;
};

class IHttp1HeaderParser {
 public:
  // The start line is not HTTP, or the head grew past kMaxHeadBytes.
  class Error : public uvo::ExceptionBase<Error, uvo::ResultCodeException> {
   public:
    Error(const char* file, std::int32_t line);
  };

  virtual ~IHttp1HeaderParser() = default;
  // Consumes bytes from the front of `input`. Answers the head once it is complete; the
  // input then starts right after it. Until then answers null, having consumed (and
  // held) all input. On an error the consumed bytes are held too, so TakeBuffered and the
  // rest of the input still give every byte.
  virtual std::shared_ptr<IHeader> Parse(std::string_view& input) = 0;
  // The bytes held and not yet formed into a head; valid until the next call.
  virtual std::string_view TakeBuffered() = 0;
};

class Http1HeaderParser final : public IHttp1HeaderParser {
 public:
  static std::unique_ptr<IHttp1HeaderParser> CreateForRequest();
  static std::unique_ptr<IHttp1HeaderParser> CreateForResponse();
  // For heads the module serialised itself.
  static std::unique_ptr<IHttp1HeaderParser> CreateWithoutDetector();

  enum class StartLineCheck : std::uint8_t { kNone, kRequest, kStatus };
  explicit Http1HeaderParser(StartLineCheck check) noexcept
      : check_(check), requests_(check == StartLineCheck::kRequest) {}

  std::shared_ptr<IHeader> Parse(std::string_view& input) override;
  std::string_view TakeBuffered() override;

 private:
  // Feeds the start-line check with the bytes [fresh, end) of the first line, which began at
  // line_begin; throws Error on "not HTTP" and drops the check once it detected.
  void FeedCheck(const char* line_begin, const char* fresh, const char* end);
  // The head of the held bytes and `fresh`, the input that completes it.
  std::shared_ptr<IHeader> Complete(std::string_view fresh);

  helpers::Buffer buffer_;
  StartLineCheck check_;
  bool requests_;  // heads of requests: several Host fields must agree
  RequestDetector::Scanner request_line_;
  bool status_prefix_seen_ = false;
  detail::Http1HeadReader reader_;
  std::size_t line_begin_ = 0;  // offset in buffer_ of the line not yet complete
};

}  // namespace traffic_processing::protocollers::http::http_parser
