#include "component/traffic_processing/protocollers/http/http_parser/http1/header_parser.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/header_helpers.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/malformed_message_error.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/header.h"
#include "component/traffic_processing/protocollers/http/http_parser/source/http1/header_parser/head_reader_inline.h"

namespace traffic_processing::protocollers::http::http_parser {
namespace {

constexpr const char kFile[] =
    "component/traffic_processing/protocollers/http/http_parser/source/http1/header_parser/header_parser";
constexpr std::int32_t kLineNotHttp = 61;
constexpr std::int32_t kLineTooLarge = 66;
constexpr std::int32_t kLineHostsDiffer = 70;

constexpr uvo::result_t kIncorrectHeaderResult = 0xA5531259;
constexpr std::string_view kContentLength = "Content-Length";
constexpr std::string_view kHost = "Host";

constexpr std::string_view kAlternativeEnds[] = {"\n\r\r\n", "\n \n", "\n\t\n"};

bool StartsWith(const char* p, const char* end, std::string_view s) noexcept {
  return static_cast<std::size_t>(end - p) >= s.size() && std::memcmp(p, s.data(), s.size()) == 0;
}

// One line terminator at p: CR LF, a lone CR, or LF.
const char* SkipOneTerminator(const char* p, const char* end) noexcept {
  if (p >= end) return end;
  if (*p == '\r') return p + 1 < end && p[1] == '\n' ? p + 2 : p + 1;
  return *p == '\n' ? p + 1 : p;
}

}  // namespace

IHttp1HeaderParser::Error::Error(const char* file, std::int32_t line)
    : ExceptionBase(file, line, kIncorrectHeaderResult, uvo::types::u16string_t(u"Incorrect HTTP header", 21)) {}

const char* FindHeaderEnd(const char* begin, const char* end) noexcept {
  const char* t = FindLineEnd(begin, end);
  while (t != end) {
    const char* next = t + (*t == '\r' ? 2 : 1);
    if (next >= end) return end;
    if (*next == '\n' || (*next == '\r' && next + 1 < end && next[1] == '\n')) return t;
    t = FindLineEnd(next, end);
  }
  return end;
}

const char* SkipHeaderTerminator(const char* position, const char* end) noexcept {
  const char* a = SkipOneTerminator(position, end);
  if (a != position) a = SkipOneTerminator(a, end);
  const char* b = position;
  for (std::string_view alt : kAlternativeEnds) {
    if (StartsWith(position, end, alt)) b = position + alt.size();
  }
  return std::max(a, b);
}

const char* FindAlternativeHeaderEnd(const char* begin, const char* end) noexcept {
  for (const char* p = begin; p < end;) {
    const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (!lf) break;
    for (std::string_view alt : kAlternativeEnds) {
      if (StartsWith(lf, end, alt)) return lf;
    }
    p = lf + 1;
  }
  return end;
}

bool HeadLineChecker::OnLine(const char* begin, const char* lf) {
  return OnLine(begin, lf, std::memchr(begin, '\0', static_cast<std::size_t>(lf - begin)) != nullptr);
}

bool HeadLineChecker::OnLine(const char* begin, const char* lf, bool has_nul) {
  const std::size_t index = lines_++;
  const char* content_end = lf > begin && lf[-1] == '\r' ? lf - 1 : lf;
  if (index >= first_field_line_ && content_end == begin) return true;
  detail::CheckHeadLine(begin, content_end, index, first_field_line_, has_nul);
  if (index >= first_field_line_ && *begin != ' ' && *begin != '\t') {
    const char* colon = static_cast<const char*>(std::memchr(begin, ':', static_cast<std::size_t>(content_end - begin)));
    if (colon) {
      std::string_view name(begin, static_cast<std::size_t>(colon - begin));
      TrimRight(name);
      if (!IsToken(name)) detail::RefuseFieldName();
    }
  }
  return false;
}

std::unique_ptr<IHttp1HeaderParser> Http1HeaderParser::CreateForRequest() {
  return std::make_unique<Http1HeaderParser>(StartLineCheck::kRequest);
}

std::unique_ptr<IHttp1HeaderParser> Http1HeaderParser::CreateForResponse() {
  return std::make_unique<Http1HeaderParser>(StartLineCheck::kStatus);
}

std::unique_ptr<IHttp1HeaderParser> Http1HeaderParser::CreateWithoutDetector() {
  return std::make_unique<Http1HeaderParser>(StartLineCheck::kNone);
}

void Http1HeaderParser::FeedCheck(const char* line_begin, const char* fresh, const char* end) {
  DetectResult r = kNeedMoreData;
  if (check_ == StartLineCheck::kRequest) {
    r = request_line_.Feed(fresh, end);
  } else {
    // The status check runs while the first line is incomplete; it needs the whole line, so
    // it runs once, on its LF, after the cheap check of the version prefix.
    if (!status_prefix_seen_) {
      const char* after = nullptr;
      r = MatchPrefix(kStatusLinePrefixes, kStatusLinePrefixCount, line_begin, end, after);
      status_prefix_seen_ = r == kDetected;
      if (r == kDetected) r = kNeedMoreData;
    }
    if (status_prefix_seen_ && end > line_begin && end[-1] == '\n') r = DetectStatusLine(line_begin, end);
  }
  if (r == kNotHttp) throw Error(kFile, kLineNotHttp);
  if (r == kDetected) check_ = StartLineCheck::kNone;
}

std::shared_ptr<IHeader> Http1HeaderParser::Parse(std::string_view& input) {
  // The input is only read; the scanner takes writable pointers because the same scan runs
  // over the parser's own buffer.
  char* const begin = const_cast<char*>(input.data());
  char* const end = begin + input.size();
  char* pending = begin;  // examined input bytes not yet copied start here
  char* p = begin;        // next input byte to examine
  char* line_start = nullptr;  // the line the loop over whole lines is at
  bool refused = false;

  auto keep = [&](const char* upto) {
    buffer_.Append(reinterpret_cast<const std::uint8_t*>(pending), reinterpret_cast<const std::uint8_t*>(upto));
    pending = const_cast<char*>(upto);
  };
  auto consume = [&](const char* upto) { input.remove_prefix(static_cast<std::size_t>(upto - input.data())); };
  // A head may not grow past the bound; the line that would take it there is not taken.
  auto refuse_if_too_large = [&](const char* upto) {
    if (buffer_.size() > kMaxHeadBytes || static_cast<std::size_t>(upto - pending) > kMaxHeadBytes - buffer_.size()) {
      keep(p);
      consume(p);
      refused = true;
      throw Error(kFile, kLineTooLarge);
    }
  };
  // The head goes straight from the held bytes and the input into its own block; until it
  // stands, nothing is consumed, so a refused head is held as any refused input is.
  auto complete = [&]() {
    std::shared_ptr<IHeader> header = Complete(std::string_view(pending, static_cast<std::size_t>(p - pending)));
    pending = p;
    consume(p);
    return header;
  };

  try {
    // The first line must begin with the start line itself (see Http1HeadReader::Accept);
    // refused at its first byte, without waiting for the line to end.
    if (buffer_.empty() && p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) {
      detail::RefuseStartLine();
    }
    if (buffer_.size() > line_begin_ && p < end) {
      // The line held from earlier calls continues here: complete it in the buffer.
      const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      char* upto = lf ? const_cast<char*>(lf) + 1 : end;
      refuse_if_too_large(upto);
      const std::size_t fresh = buffer_.size();
      keep(upto);
      p = upto;
      char* held = reinterpret_cast<char*>(buffer_.data());
      char* held_end = held + buffer_.size();
      if (check_ != StartLineCheck::kNone) FeedCheck(held + line_begin_, held + fresh, held_end);
      if (lf) {
        if (reader_.Accept(detail::ScanLine(held + line_begin_, held_end), line_begin_)) return complete();
        line_begin_ = buffer_.size();
      }
    }
    // Lines that lie whole in the input are read where they lie and copied once, together.
    // Nothing is kept until the loop ends, so the held size and the room left stay as they are.
    const std::size_t held = buffer_.size();
    const std::size_t room = held > kMaxHeadBytes ? 0 : kMaxHeadBytes - held;
    while (p < end) {
      line_start = p;
      const detail::LineScan line = detail::ScanLine(p, end);
      char* upto = line.lf ? line.lf + 1 : end;
      if (static_cast<std::size_t>(upto - pending) > room) refuse_if_too_large(upto);
      if (check_ != StartLineCheck::kNone) FeedCheck(p, p, upto);
      if (!line.lf) break;
      // Where this line will lie in the head once the input up to it is kept.
      const std::size_t offset = held + static_cast<std::size_t>(p - pending);
      p = upto;
      if (reader_.Accept(line, offset)) return complete();
    }
    // The line not yet complete, or the next one.
    if (line_start) line_begin_ = held + static_cast<std::size_t>(p - pending);
  } catch (...) {
    // A line refused in the loop is where a later call would go on from.
    if (line_start) line_begin_ = buffer_.size() + static_cast<std::size_t>(line_start - pending);
    // Nothing is lost: except past the bound, the whole input of this call is held, as
    // for a start line that is not HTTP.
    if (!refused) {
      keep(end);
      consume(end);
    }
    throw;
  }
  keep(end);
  consume(end);
  return nullptr;
}

std::shared_ptr<IHeader> Http1HeaderParser::Complete(std::string_view fresh) {
  const std::string_view held(reinterpret_cast<const char*>(buffer_.data()), buffer_.size());
  detail::Http1HeadLayout layout;
  std::shared_ptr<IHeader> result = Http1Header::Create(held, fresh, reader_, layout);
  Http1Header* const header = static_cast<Http1Header*>(result.get());

  // The checks read the fields as received, before Normalise blanks bare CRs and folds.
  // RFC 9112 section 6.3: an invalid or conflicting Content-Length is refused; a list of
  // one repeated value goes out as that value alone.
  ContentLengthReader content_length;
  if (layout.repeated_content_length) {
    for (const detail::Http1Field& f : header->fields()) {
      if (EqualsIgnoreCase(f.name.view(), kContentLength)) content_length.Add(f.value.view());
    }
  } else if (layout.content_length) {
    content_length.Add(header->fields()[layout.content_length_field].value.view());
  }

  // RFC 9112 section 3.2: a request with several Host fields is refused, unless they all
  // say the same, which goes out once.
  std::string_view host;
  const bool repeated_host = requests_ && layout.repeated_host;
  if (repeated_host) {
    bool first = true;
    for (const detail::Http1Field& f : header->fields()) {
      if (!EqualsIgnoreCase(f.name.view(), kHost)) continue;
      if (!first && f.value.view() != host) throw MalformedMessageError(kFile, kLineHostsDiffer, "Differing Host fields");
      host = f.value.view();
      first = false;
    }
  }

  header->Normalise(layout);
  if (buffer_.capacity() != 0) buffer_ = helpers::Buffer();  // a head gathered over deliveries
  reader_.Reset();
  line_begin_ = 0;
  if (content_length.repeated()) SetFieldNumber(*header, kContentLength, content_length.length());
  // The value is a view of the first Host field, which SetField keeps in place.
  if (repeated_host) header->SetField(kHost, host);
  return result;
}

std::string_view Http1HeaderParser::TakeBuffered() {
  return {reinterpret_cast<const char*>(buffer_.data()), buffer_.size()};
}

}  // namespace traffic_processing::protocollers::http::http_parser
