#pragma once
// What the request and response starts share: the content decoder of a message, which keeps
// the message's ContentCodingState true to what it undoes, and its transformation manager.
#include <cstdint>
#include <memory>
#include <string_view>

#include "component/traffic_processing/protocollers/http/http_parser/common/content_decoder/content_decoder.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/header.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/header_helpers.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/message_assembler.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_session_settings.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/error_statistics.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/transformation_manager.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/transformers_creator.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline::detail {

// The decoders of a message's codings, telling its ContentCodingState after every call what
// the bytes handed on still carry: `decoded` while some coding is undone, `kept` the codings
// left on them in field order (those before the undoable tail of the field, and those of the
// tail that fell back to identity).
class CodingStateDecoder final : public http_parser::IContentDecoder {
 public:
  CodingStateDecoder(std::unique_ptr<http_parser::CompositContentDecoder> decoders, http_parser::FieldStrings outside,
                     std::shared_ptr<http_parser::ContentCodingState> state);

  void Decode(std::string_view& range) override;

 private:
  void Tell();

  std::unique_ptr<http_parser::CompositContentDecoder> decoders_;
  http_parser::FieldStrings outside_;  // the field's codings before the undoable tail
  std::shared_ptr<http_parser::ContentCodingState> state_;
  bool settled_ = false;  // no coding can fall back any more
};

// The message's "Content-Encoding" narrowed to what the decoders undo (the others reported with
// `direction`) and the decoder of the rest, limited as the settings say. `state` may be null.
std::unique_ptr<http_parser::IContentDecoder> CreateMessageDecoder(
    uvo::ITracer* tracer, IErrorStatistics* statistics, traffic_monitor::IConnectionInfoEx* connection,
    std::int32_t direction, const http_parser::IHeader& head, const DataSessionSettings& settings,
    std::shared_ptr<http_parser::ContentCodingState> state);

// For a message no filter takes part in: the codings are checked and reported as
// CreateMessageDecoder does, and `state` (may be null) tells what the decoder, dropped at once,
// would have left it: the codings before the undoable tail, nothing undone. No decoder is made.
// Answers whether the head has a "Content-Encoding" value: without one there is nothing to
// check or report.
bool SettleUnfilteredCodings(uvo::ITracer* tracer, IErrorStatistics* statistics,
                             traffic_monitor::IConnectionInfoEx* connection, std::int32_t direction,
                             const http_parser::IHeader& head, http_parser::ContentCodingState* state);

// Throws where the remote address text of a conversion-failure record could not be made: a
// message without a manager fails as one with a manager does.
void CheckRemoteAddress(traffic_monitor::IConnectionInfoEx& connection);

// The message's transformation manager; null (the session's null manager) for a host without a
// transformers creator.
struct TransformationTexts {
  std::string_view url;
  std::string_view referer;
  std::string_view remote_address;
};
std::unique_ptr<ITransformationManager> CreateMessageTransformations(
    uvo::ITracer* tracer, const DataSessionSettings& settings, ICharsetConverterFactory* converters,
    IStatisticsRecordAllocator* allocator, IWebStatisticsSink* web_statistics, const TransformationTexts& texts,
    bool is_request, const http_parser::IHeader& head, ITransformersCreator* creator);

// The trace of the manager's creation, for a message whose manager is not made.
void TraceUnfilteredTransformations(uvo::ITracer* tracer, bool is_request, const http_parser::IHeader& head,
                                    ITransformersCreator* creator);

// Where a session that nobody filters dropped the decoder made for it, the bytes go out as
// they came.
inline void SettleCodingState(http_parser::ContentCodingState* state, bool decoder_dropped) noexcept {
  if (state && decoder_dropped) state->decoded = false;
}

}  // namespace traffic_processing::protocollers::http::pipeline::detail
