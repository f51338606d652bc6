/*
 * Splits the start line of an HTTP request into method, target and version, and builds such a line
 * again from its parts. Create wraps a parsed head and refuses one whose start line does not
 * split, while Refresh splits it again later and empties the parts rather than throw. The parts
 * are views, so they hold only as long as the text they were cut from stays in place.
 */
#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"

#include <algorithm>

#include "component/traffic_processing/helpers/kept_blocks.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::protocollers::http::http_parser {
namespace {

constexpr const char kFile[] =
    "component/traffic_processing/protocollers/http/http_parser/source/common/header_parser/request_header";
constexpr std::int32_t kLineNotRequestLine = 21;

std::string_view Range(const char* begin, const char* end) noexcept {
  return {begin, static_cast<std::size_t>(end - begin)};
}

const char* SkipSpaces(const char* p, const char* end) noexcept {
  while (p < end && *p == ' ') ++p;
  return p;
}

}  // namespace

// Runs of spaces separate the parts, so "GET  /a HTTP/1.1" still gives "GET" and "/a". The whole
// rest of the line, trailing spaces included, must equal a known version ignoring case. On false,
// method and target may already be set.
bool SplitRequestLine(const char* begin, const char* end, std::string_view& method, std::string_view& target,
                      std::string_view& version) noexcept {
  const char* space = std::find(begin, end, ' ');
  if (space == end) return false;
  method = Range(begin, space);
  const char* target_begin = SkipSpaces(space, end);
  const char* target_end = std::find(target_begin, end, ' ');
  if (target_end == end) return false;
  target = Range(target_begin, target_end);
  const std::string_view v = Range(SkipSpaces(target_end, end), end);
  for (std::string_view known : kRequestVersions) {
    if (EqualsIgnoreCase(v, known)) {
      version = v;
      return true;
    }
  }
  return false;
}

std::shared_ptr<IRequestHeader> RequestHeader::Create(std::shared_ptr<IHeader> header) {
  // Kept by the thread as the heads they view are: one per message.
  constexpr std::size_t kKept = 256;
  auto request =
      std::allocate_shared<RequestHeader>(helpers::KeptAllocator<RequestHeader, kKept>(), Key{}, std::move(header));
  if (!request->Split()) throw uvo::CheckFailedException(kFile, kLineNotRequestLine);
  return request;
}

bool RequestHeader::Split() noexcept {
  // A header that already holds the parts saves the search through the line.
  if (header_->GetRequestLineParts(method_, target_, version_)) return true;
  const std::string_view line = header_->GetStartLine();
  return SplitRequestLine(line.data(), line.data() + line.size(), method_, target_, version_);
}

void RequestHeader::Refresh() noexcept {
  // A failed split can leave some parts set, so all three are emptied together.
  if (!Split()) method_ = target_ = version_ = {};
}

void RequestHeader::SetRequestLine(std::string_view method, std::string_view target, std::string_view version) {
  uvo::types::string_t line;
  // The 2 is for the two separating spaces.
  line.reserve_extra(method.size() + target.size() + version.size() + 2);
  line.append(method).push_back(' ');
  line.append(target).push_back(' ');
  line.append(version);
  SetStartLine(line.view());
}

// The clone is split anew, so its parts come from the cloned header; this throws as Create does.
std::shared_ptr<IRequestHeader> RequestHeader::CloneRequest() const { return Create(header_->Clone()); }

}  // namespace traffic_processing::protocollers::http::http_parser
