/*
 * Splits an HTTP status line into version, code and reason, and writes one from those parts.
 * Create refuses a head whose line does not split, while Refresh leaves empty parts instead of
 * throwing. The parts come from the header if it has them ready, and otherwise from the text of
 * the line. Version and reason are views into text that this code does not own.
 */
#include "component/traffic_processing/protocollers/http/http_parser/common/response_header.h"

#include <algorithm>
#include <limits>

#include "component/traffic_processing/helpers/kept_blocks.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/text/format.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::protocollers::http::http_parser {
namespace {

constexpr const char kFile[] =
    "component/traffic_processing/protocollers/http/http_parser/source/common/header_parser/response_header";
constexpr std::int32_t kLineNotStatusLine = 25;
// What a status line without a code (or with code 0) means.
constexpr std::uint16_t kDefaultStatus = 200;

constexpr bool IsCSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// strtoul in base 10 over [p, end): leading white space and a sign are accepted, an overflow
// gives the largest value, a minus negates. `stop` is where the number ends, `p` when there is none.
unsigned long ReadUnsignedLong(const char* p, const char* end, const char*& stop) noexcept {
  const char* q = p;
  while (q < end && IsCSpace(*q)) ++q;
  bool negative = false;
  if (q < end && (*q == '+' || *q == '-')) {
    negative = *q == '-';
    ++q;
  }
  // Remembered so that white space or a sign with no digit behind it counts as no number.
  const char* digits = q;
  unsigned long value = 0;
  bool overflow = false;
  constexpr unsigned long kMax = std::numeric_limits<unsigned long>::max();
  for (; q < end && *q >= '0' && *q <= '9'; ++q) {
    const unsigned long d = static_cast<unsigned long>(*q - '0');
    // Tells whether value * 10 + d would pass kMax without computing it. The loop goes on after an
    // overflow, so that stop still lands behind the last digit.
    if (value > (kMax - d) / 10) overflow = true;
    if (!overflow) value = value * 10 + d;
  }
  if (q == digits) {
    stop = p;
    return 0;
  }
  stop = q;
  if (overflow) return kMax;
  return negative ? 0 - value : value;
}

}  // namespace

// "HTTP/1.1 404 Not Found" gives 404 and "Not Found". A known version alone on the line is
// accepted too, with the default code and an empty reason.
bool SplitStatusLine(const char* begin, const char* end, std::string_view& version, std::uint16_t& code,
                     std::string_view& reason) noexcept {
  const char* space = std::find(begin, end, ' ');
  version = {begin, static_cast<std::size_t>(space - begin)};
  if (std::none_of(std::begin(kResponseVersions), std::end(kResponseVersions),
                   [&](std::string_view known) { return EqualsIgnoreCase(version, known); })) {
    return false;
  }
  const char* number = space;
  while (number < end && *number == ' ') ++number;
  const char* stop = nullptr;
  unsigned long value = ReadUnsignedLong(number, end, stop);
  if (value == 0) value = kDefaultStatus;
  code = static_cast<std::uint16_t>(value & 0xFFFF);
  // The number must end at a space or at the end of the line, so "200OK" fails. Text without
  // digits leaves stop on its first byte, so "HTTP/1.1 OK" fails as well instead of getting the
  // default code.
  if (stop != std::find(number, end, ' ')) return false;
  const char* text = stop;
  while (text < end && *text == ' ') ++text;
  reason = {text, static_cast<std::size_t>(end - text)};
  return true;
}

std::shared_ptr<IResponseHeader> ResponseHeader::Create(std::shared_ptr<IHeader> header) {
  // Kept by the thread as the heads they view are: one per message.
  constexpr std::size_t kKept = 256;
  auto response =
      std::allocate_shared<ResponseHeader>(helpers::KeptAllocator<ResponseHeader, kKept>(), Key{}, std::move(header));
  if (!response->Split()) throw uvo::CheckFailedException(kFile, kLineNotStatusLine);
  return response;
}

void ResponseHeader::Refresh() noexcept {
  if (!Split()) {
    // The split can fail after the version and the code were written, so nothing half read may
    // stay.
    version_ = reason_ = {};
    code_ = 0;
  }
}

bool ResponseHeader::Split() noexcept {
  if (header_->GetStatusLineParts(version_, code_, reason_)) return true;
  const std::string_view line = header_->GetStartLine();
  return SplitStatusLine(line.data(), line.data() + line.size(), version_, code_, reason_);
}

void ResponseHeader::SetStatusLine(std::string_view version, std::uint16_t code, std::string_view reason) {
  uvo::types::string_t line;
  line.append(version).push_back(' ');
  uvo::detail::format_integer(line, uvo::detail::format_spec_t{}, static_cast<std::uint64_t>(code), 10);
  // The space is written even before an empty reason, as the status line grammar asks: "HTTP/1.1
  // 204 ".
  line.push_back(' ');
  line.append(reason);
  SetStartLine(line.view());
}

// Goes through Create, so it throws if the cloned start line does not split.
std::shared_ptr<IResponseHeader> ResponseHeader::CloneResponse() const { return Create(header_->Clone()); }

}  // namespace traffic_processing::protocollers::http::http_parser
