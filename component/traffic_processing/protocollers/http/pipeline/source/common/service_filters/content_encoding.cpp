#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/content_encoding.h"

#include <algorithm>
#include <string_view>

#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/content_decoder/content_decoder.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/header_helpers.h"

namespace traffic_processing::protocollers::http::pipeline::service_filters {
namespace {

namespace parser = http_parser;
using parser::FieldValues;

constexpr std::string_view kAcceptEncodingField = "Accept-Encoding";
// What is asked for when no coding the client accepts is left (RFC 9110 section 12.5.3).
constexpr std::string_view kIdentity = "identity";
constexpr std::string_view kRefused = ";q=0";

bool IsRefused(std::string_view token) noexcept {
  return token.size() >= kRefused.size() && token.substr(token.size() - kRefused.size()) == kRefused;
}

bool SameView(std::string_view a, std::string_view b) noexcept { return a.data() == b.data() && a.size() == b.size(); }

// Removes the dropped tokens, an ordered subsequence of `tokens`, keeping the others' order.
void RemoveDropped(FieldValues& tokens, const FieldValues& dropped) {
  std::size_t next = 0;
  std::string_view* out = tokens.begin();
  for (std::string_view token : tokens) {
    if (next < dropped.size() && SameView(token, dropped[next])) {
      ++next;
      continue;
    }
    *out++ = token;
  }
  tokens.erase(out, tokens.end());
}

// The tokens after the last one that names no decodable coding.
FieldValues DecoderChain(const FieldValues& tokens) {
  const std::string_view* first = tokens.end();
  while (first != tokens.begin() && parser::FindContentCoding(first[-1])) --first;
  FieldValues chain(tokens.get_allocator());
  chain.append_copy(first, tokens.end());
  return chain;
}

// The record is built while the tokens' views are valid; sending it needs none of them.
ErrorStatisticsRecord UnsupportedEncodingsRecord(std::int32_t direction, std::uint32_t kind,
                                                 const FieldValues& dropped) {
  ErrorStatisticsRecord record;
  record.direction = direction;
  record.code = kUnsupportedEncodingsCode | kind;
  record.source_file = kContentEncodingFile;
  record.line = kContentEncodingReportLine;
  for (std::string_view token : dropped) {
    const std::string_view piece = token.substr(0, token.find(';'));
    if (piece.empty()) continue;
    if (!record.text.empty()) record.text.append(", ", 2);
    record.text.append(piece);
  }
  return record;
}

// Mode 2: the tokens equal to one of the configured names as a whole.
void ExtractListedCodings(const FieldValues& tokens, const uvo::types::vector_t<uvo::types::string_t>& codings,
                          FieldValues& dropped) {
  for (std::string_view token : tokens) {
    const bool listed = std::any_of(codings.begin(), codings.end(), [&](const uvo::types::string_t& name) {
      return parser::EqualsIgnoreCase(token, name.view());
    });
    if (listed) dropped.push_back(token);
  }
}

// Whether the field's tokens, walked as GetFieldTokens splits them, hold one that `mode` drops:
// most requests hold none, and then nothing is split into vectors.
bool DropsAny(const FieldValues& values, std::uint32_t mode, const uvo::types::vector_t<uvo::types::string_t>& codings) {
  for (std::string_view value : values) {
    const char* p = value.data();
    const char* const end = p + value.size();
    for (;;) {
      const char* comma = parser::FindListSeparator(p, end, ',');
      std::string_view token(p, static_cast<std::size_t>(comma - p));
      parser::Trim(token);
      if (!token.empty()) {
        if (mode == kAcceptEncodingDecodable) {
          if (!parser::FindContentCoding(token) && !IsRefused(token)) return true;
        } else if (std::any_of(codings.begin(), codings.end(), [&](const uvo::types::string_t& name) {
                     return parser::EqualsIgnoreCase(token, name.view());
                   })) {
          return true;
        }
      }
      if (comma == end) break;
      p = comma + 1;
    }
  }
  return false;
}

}  // namespace

FieldValues FilterSupportedEncodings(uvo::ITracer* tracer, IErrorStatistics* statistics,
                                     traffic_monitor::IConnectionInfoEx* connection, std::int32_t direction,
                                     std::uint32_t kind, FieldValues& tokens) {
  FieldValues result = kind == kContentEncoding ? DecoderChain(tokens) : FieldValues(tokens.get_allocator());
  FieldValues dropped;
  parser::ExtractUnsupportedContentEncodings(tracer, tokens, dropped);
  RemoveDropped(tokens, dropped);
  if (kind != kContentEncoding) result = tokens;
  if (!dropped.empty()) ReportUnsupportedEncodings(statistics, connection, direction, kind, dropped);
  return result;
}

void ReportUnsupportedEncodings(IErrorStatistics* statistics, traffic_monitor::IConnectionInfoEx* connection,
                                std::int32_t direction, std::uint32_t kind, const FieldValues& dropped) {
  const ErrorStatisticsRecord record = UnsupportedEncodingsRecord(direction, kind, dropped);
  SendErrorStatistics(statistics, RemoteNameForReport(connection), connection, record);
}

void NarrowAcceptEncoding(uvo::ITracer* tracer, IErrorStatistics* statistics,
                          traffic_monitor::IConnectionInfoEx* connection, parser::IRequestHeader& request,
                          std::uint32_t mode, const uvo::types::vector_t<uvo::types::string_t>& codings) {
  if (mode == kAcceptEncodingUnchanged) return;
  FieldValues tokens;
  {
    FieldValues values;
    request.GetFieldValues(kAcceptEncodingField, values);
    if (!DropsAny(values, mode, codings)) return;
    tokens = parser::SplitFieldValues(values);
  }
  FieldValues dropped;
  if (mode == kAcceptEncodingDecodable) {
    parser::ExtractUnsupportedContentEncodings(tracer, tokens, dropped);
  } else {
    ExtractListedCodings(tokens, codings, dropped);
  }
  if (dropped.empty()) return;
  RemoveDropped(tokens, dropped);

  // Both the new value and the record are built before the field changes: the tokens are
  // views into the head.
  const ErrorStatisticsRecord record = UnsupportedEncodingsRecord(0, kAcceptEncoding, dropped);
  uvo::types::string_t value;
  if (std::any_of(tokens.begin(), tokens.end(), [](std::string_view t) { return !IsRefused(t); })) {
    parser::JoinFieldValues(tokens, value);
  } else {
    value.append(kIdentity);
  }
  request.SetField(kAcceptEncodingField, value.view());
  SendErrorStatistics(statistics, RemoteNameForReport(connection), connection, record);
}

}  // namespace traffic_processing::protocollers::http::pipeline::service_filters
