#pragma once
// Content-coding negotiation narrowed to what the content decoders undo, so that filters see
// decodable bodies. The data sessions run these routines while they build a message's session:
// the request side on "Accept-Encoding" (NarrowAcceptEncoding) and both sides on
// "Content-Encoding" (FilterSupportedEncodings, kind kContentEncoding). Codings that are
// dropped are reported to the host's error statistics in one record.
#include <cstdint>

#include "component/traffic_processing/protocollers/http/http_parser/common/header.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/error_statistics.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/string.h"
#include "component/uvo/types/vector.h"

namespace traffic_processing::traffic_monitor {
struct IConnectionInfoEx;
}

namespace traffic_processing::protocollers::http::pipeline::service_filters {

// Which field a token list comes from; the report code is kUnsupportedEncodingsCode | kind.
constexpr std::uint32_t kAcceptEncoding = 1;
constexpr std::uint32_t kContentEncoding = 2;
constexpr std::uint32_t kUnsupportedEncodingsCode = 0xA5720000;

// Accept-Encoding modes of the data-session settings: 0 leaves the field alone, 1 keeps what
// the decoders undo, any other value drops the codings of the settings' list.
constexpr std::uint32_t kAcceptEncodingUnchanged = 0;
constexpr std::uint32_t kAcceptEncodingDecodable = 1;

constexpr const char* kContentEncodingFile =
    "component/traffic_processing/protocollers/http/pipeline/source/common/service_filters/content_encoding";
constexpr std::int32_t kContentEncodingReportLine = 29;

// `tokens` (views into the head's field values, from GetFieldTokens) is narrowed in place to the
// tokens that name a decodable coding or end in ";q=0"; each other one is traced at level 300
// and all of them are reported in one record (direction, kind). The head is not changed.
//
// Returns a list with the allocator of `tokens`:
// - kind kAcceptEncoding: a copy of the narrowed list;
// - kind kContentEncoding: the decoder chain, the tokens after the last one that names no
//   decodable coding (whether dropped or kept for ";q=0"). Codings are applied in field order,
//   so only such a tail can be undone; every token of the field before the chain stays on the
//   body, and so do the chain's codings whose decoder falls back to identity.
http_parser::FieldValues FilterSupportedEncodings(uvo::ITracer* tracer, IErrorStatistics* statistics,
                                                  traffic_monitor::IConnectionInfoEx* connection,
                                                  std::int32_t direction, std::uint32_t kind,
                                                  http_parser::FieldValues& tokens);

// Sends one record naming the dropped tokens (each up to its first ';', joined with ", ") to
// the statistics service, under the connection's remote name.
void ReportUnsupportedEncodings(IErrorStatistics* statistics, traffic_monitor::IConnectionInfoEx* connection,
                                std::int32_t direction, std::uint32_t kind, const http_parser::FieldValues& dropped);

// The request's "Accept-Encoding" narrowed with the settings' mode and coding list. When codings
// are dropped, the field is set to the kept ones joined with ", ", or to "identity" when none
// of those is acceptable (every kept token ends in ";q=0", or none is kept): without the field
// the server might pick any coding (RFC 9110 section 12.5.3). Then the dropped codings are
// reported (direction 0, kind kAcceptEncoding).
void NarrowAcceptEncoding(uvo::ITracer* tracer, IErrorStatistics* statistics,
                          traffic_monitor::IConnectionInfoEx* connection, http_parser::IRequestHeader& request,
                          std::uint32_t mode, const uvo::types::vector_t<uvo::types::string_t>& codings);

}  // namespace traffic_processing::protocollers::http::pipeline::service_filters
