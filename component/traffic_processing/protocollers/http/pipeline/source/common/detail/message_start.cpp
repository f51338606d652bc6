/*
 * Prepares body decoding and the transformation manager of one message from its head, or, for a
 * message nobody filters, only makes the checks, reports and traces that creating them would have
 * caused. The "Content-Encoding" field is split into tokens and narrowed to a tail that goes to
 * the decoders, while the tokens before it are kept as text. Filtered and unfiltered messages take
 * the same path through SupportedChain, so both report codings alike. The decoder wrapper writes
 * into a ContentCodingState shared with its creator, first at construction and then after Decode
 * calls until the decoders settle.
 */
#include "component/traffic_processing/protocollers/http/pipeline/source/common/detail/message_start.h"

#include <utility>

#include "component/traffic_processing/product_features/common/analyzer_helpers.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/content_encoding.h"

namespace traffic_processing::protocollers::http::pipeline::detail {

namespace hp = http_parser;

CodingStateDecoder::CodingStateDecoder(std::unique_ptr<hp::CompositContentDecoder> decoders, hp::FieldStrings outside,
                                       std::shared_ptr<hp::ContentCodingState> state)
    : decoders_(std::move(decoders)), outside_(std::move(outside)), state_(std::move(state)) {
  // Told before any byte is decoded, so the shared state is filled even for a message whose body
  // never reaches Decode.
  Tell();
}

void CodingStateDecoder::Decode(std::string_view& range) {
  decoders_->Decode(range);
  // A coding falls back only on its first input; after that nothing changes.
  if (!settled_) Tell();
}

void CodingStateDecoder::Tell() {
  // Read even with a null state, because Decode relies on the flag to stop calling back here.
  settled_ = decoders_->Settled();
  if (!state_) return;
  const hp::FieldValues kept = decoders_->KeptCodings();
  // A copy, since the next Tell starts from outside_ again. Appending the kept tail codings to it
  // preserves field order: with outside_ {x} and a tail {gzip} that fell back, the state gets {x,
  // gzip}, and once gzip is undone it gets {x}.
  hp::FieldStrings codings(outside_);
  for (std::string_view token : kept) codings.push_back(uvo::types::string_t(token));
  state_->kept = std::move(codings);
  state_->decoded = !decoders_->DecodedCodings().empty();
}

namespace {

// The undoable tail of the message's "Content-Encoding", the others reported with `direction`;
// `outside` := the field's codings before that tail, which stay on the bytes. `coded` (may be
// null) := whether the field has any value.
hp::FieldValues SupportedChain(uvo::ITracer* tracer, IErrorStatistics* statistics,
                               traffic_monitor::IConnectionInfoEx* connection, std::int32_t direction,
                               const hp::IHeader& head, hp::FieldStrings& outside, bool* coded = nullptr) {
  hp::FieldValues values;
  head.GetFieldValues("Content-Encoding", values);
  // Taken from the raw values before the split, so a field that has a value but yields no token
  // still counts as coded.
  if (coded) *coded = !values.empty();
  // No coding: nothing to check, report or keep.
  if (values.empty()) return values;
  hp::FieldValues tokens = hp::SplitFieldValues(values);
  if (tokens.empty()) return tokens;
  const hp::FieldValues all = tokens;
  hp::FieldValues chain = service_filters::FilterSupportedEncodings(tracer, statistics, connection, direction,
                                                                    service_filters::kContentEncoding, tokens);
  // The chain is the end of the token list, so its length alone tells how many tokens precede it:
  // 3 tokens and a chain of 1 give 2, and the first two go to `outside`. The comparison keeps the
  // unsigned subtraction from wrapping.
  const std::size_t before = all.size() >= chain.size() ? all.size() - chain.size() : 0;
  for (std::size_t i = 0; i < before; ++i) outside.push_back(uvo::types::string_t(all[i]));
  return chain;
}

}  // namespace

std::unique_ptr<hp::IContentDecoder> CreateMessageDecoder(uvo::ITracer* tracer, IErrorStatistics* statistics,
                                                         traffic_monitor::IConnectionInfoEx* connection,
                                                         std::int32_t direction, const hp::IHeader& head,
                                                         const DataSessionSettings& settings,
                                                         std::shared_ptr<hp::ContentCodingState> state) {
  hp::FieldStrings outside;
  const hp::FieldValues chain = SupportedChain(tracer, statistics, connection, direction, head, outside);
  const hp::DecoderLimits limits{settings.decoder_factor_limit, settings.hold_size_limit};
  // Made for an empty chain too: the wrapper's constructor is what records the codings left on the
  // bytes in `state`.
  return std::make_unique<CodingStateDecoder>(hp::CompositContentDecoder::Create(tracer, chain, limits),
                                              std::move(outside), std::move(state));
}

bool SettleUnfilteredCodings(uvo::ITracer* tracer, IErrorStatistics* statistics,
                             traffic_monitor::IConnectionInfoEx* connection, std::int32_t direction,
                             const hp::IHeader& head, hp::ContentCodingState* state) {
  hp::FieldStrings outside;
  bool coded = false;
  // Called for its reports, `outside` and `coded`; the chain it returns is dropped, as nothing
  // will be decoded.
  SupportedChain(tracer, statistics, connection, direction, head, outside, &coded);
  if (state) {
    // A fresh decoder keeps no coding of the tail, and the one dropped undoes nothing.
    if (!outside.empty() || !state->kept.empty()) state->kept = std::move(outside);
    state->decoded = false;
  }
  return coded;
}

// Asks for the plain address first and makes the text only when that fails, so the usual case
// builds no string. An answer of eNotImplemented counts as no failure, and neither the address nor
// the text is kept.
void CheckRemoteAddress(traffic_monitor::IConnectionInfoEx& connection) {
  helpers::IpEndpoint endpoint{};
  endpoint.family = 0;
  const uvo::result_t result = connection.GetRemoteAddress(&endpoint);
  // The text's own call throws as the managers' start does.
  if (uvo::failed(result) && result != uvo::eNotImplemented) product_features::GetRemoteAddressText(connection);
}

std::unique_ptr<ITransformationManager> CreateMessageTransformations(
    uvo::ITracer* tracer, const DataSessionSettings& settings, ICharsetConverterFactory* converters,
    IStatisticsRecordAllocator* allocator, IWebStatisticsSink* web_statistics, const TransformationTexts& texts,
    bool is_request, const hp::IHeader& head, ITransformersCreator* creator) {
  if (!creator) return nullptr;
  // The texts are views, so the strings behind them must live at least until this call returns.
  return CreateTransformationManager(
      tracer, converters, settings.content_conversion_statistics,
      {uvo::ref_ptr<uvo::ITracer>(tracer), uvo::ref_ptr<IStatisticsRecordAllocator>(allocator),
       uvo::ref_ptr<IWebStatisticsSink>(web_statistics)},
      texts.url, texts.referer, texts.remote_address, is_request, head, *creator);
}

void TraceUnfilteredTransformations(uvo::ITracer* tracer, bool is_request, const hp::IHeader& head,
                                    ITransformersCreator* creator) {
  if (!creator) return;
  // The head is read only for a record the tracer takes.
  uvo::trace::record_handle_t handle;
  if (auto s = uvo::trace::begin_record(handle, tracer, uvo::kTraceInfo)) {
    WriteTransformationManagerCreated(*s, is_request, hp::GetContentTypeCharset(head));
    s->commit();
  }
}

}  // namespace traffic_processing::protocollers::http::pipeline::detail
