/*
 * Turns content coding tokens into decoders and runs them as a chain over each chunk of a body. A
 * token is looked up in a fixed table whose rows name a factory, and the composite keeps one stage
 * per decoder in token order. Decoding walks the stages backwards, each one replacing the range
 * with its output for the next. A stage whose first input fails is dropped and its bytes pass on
 * unchanged; after one success its errors reach the caller.
 */
#include "component/traffic_processing/protocollers/http/http_parser/common/content_decoder/content_decoder.h"

#include <exception>

#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/content_decoder/brotli_decoder.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/content_decoder/zlib_decoder.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/content_decoder/zstd_decoder.h"

namespace traffic_processing::protocollers::http::http_parser {
namespace {

constexpr const char kFile[] =
    "component/traffic_processing/protocollers/http/http_parser/source/common/content_decoder/content_decoder";
constexpr std::int32_t kLineUnknownCoding = 133;

constexpr std::string_view kRefused = ";q=0";

constinit const GZipDecoderFactory kGZipFactory;
constinit const DeflateDecoderFactory kDeflateFactory;
constinit const BrotliDecoderFactory kBrotliFactory;
constinit const ZstdDecoderFactory kZstdFactory;
constinit const IdentityDecoderFactory kIdentityFactory;

constexpr ContentCoding Row(std::string_view name, const IDecoderFactory* factory) noexcept {
  return {name.data(), name.size(), factory};
}

}  // namespace

// Row order matters to the substring pass of FindContentCoding, where the first row contained in
// the token wins. The number of rows must equal kContentCodingCount, as a row left out would be
// zero-filled and have no factory.
constinit const ContentCoding kContentCodings[kContentCodingCount] = {
    Row("deflate", &kDeflateFactory),   Row("br", &kBrotliFactory),         Row("zstd", &kZstdFactory),
    Row("gzip", &kGZipFactory),         Row("", &kIdentityFactory),         Row("x-gzip", &kGZipFactory),
    Row("x-deflate", &kDeflateFactory), Row("identity", &kIdentityFactory),
};

std::unique_ptr<IContentDecoder> GZipDecoderFactory::Create(DecoderLimits limits) const {
  return std::make_unique<ZLibDecoder>(limits, ZLibDecoder::Mode::kGZip);
}
std::unique_ptr<IContentDecoder> DeflateDecoderFactory::Create(DecoderLimits limits) const {
  return std::make_unique<ZLibDecoder>(limits, ZLibDecoder::Mode::kDeflate);
}
std::unique_ptr<IContentDecoder> BrotliDecoderFactory::Create(DecoderLimits limits) const {
  return std::make_unique<BrotliDecoder>(limits);
}
std::unique_ptr<IContentDecoder> ZstdDecoderFactory::Create(DecoderLimits limits) const {
  return std::make_unique<ZstdDecoder>(limits);
}
// Null means there is nothing to undo; CompositContentDecoder::Create then adds no stage.
std::unique_ptr<IContentDecoder> IdentityDecoderFactory::Create(DecoderLimits) const { return nullptr; }

const ContentCoding* FindContentCoding(std::string_view token) noexcept {
  // Whole-name matches come first, so "x-gzip" finds its own row and an empty token finds the
  // identity row.
  for (const ContentCoding& row : kContentCodings) {
    if (EqualsIgnoreCase(row.view(), token)) return &row;
  }
  // Accepts tokens with extra text: "gzip;q=1.0" equals no row but contains "gzip". The empty name
  // is skipped because it would be found in every token.
  for (const ContentCoding& row : kContentCodings) {
    if (row.length != 0 && ContainsIgnoreCase(token, row.view())) return &row;
  }
  return nullptr;
}

void ExtractUnsupportedContentEncodings(uvo::ITracer* tracer, const FieldValues& tokens, FieldValues& out) {
  for (std::string_view token : tokens) {
    if (FindContentCoding(token)) continue;
    // An unknown coding that is refused anyway is not reported: "foo;q=0" is dropped, while
    // "foo;q=0.5" does not end in the suffix and is listed.
    if (token.size() >= kRefused.size() && token.substr(token.size() - kRefused.size()) == kRefused) continue;
    out.push_back(token);
    uvo::trace::write(tracer, uvo::kTraceError, "Unsupported content encoding: ", token);
  }
}

std::unique_ptr<IContentDecoder> NullContentDecoder::Create() { return std::make_unique<NullContentDecoder>(); }

void NullContentDecoder::Decode(std::string_view&) {}

std::unique_ptr<CompositContentDecoder> CompositContentDecoder::Create(uvo::ITracer* tracer, const FieldValues& tokens,
                                                                       DecoderLimits limits) {
  auto composite = std::make_unique<CompositContentDecoder>(tracer);
  for (std::string_view token : tokens) {
    const ContentCoding* row = FindContentCoding(token);
    // One unknown token fails the whole chain; ExtractUnsupportedContentEncodings uses the same
    // lookup and so finds such tokens beforehand.
    if (!row) throw uvo::CheckFailedException(kFile, kLineUnknownCoding);
    std::unique_ptr<IContentDecoder> decoder = row->factory->Create(limits);
    if (!decoder) continue;
    composite->stages_.push_back(Stage{std::move(decoder), uvo::types::string_t(token), false});
  }
  return composite;
}

void CompositContentDecoder::Decode(std::string_view& range) {
  // The coding applied last by the sender is undone first.
  for (std::size_t i = stages_.size(); i-- > 0;) {
    // An inner coding that gets nothing keeps its first input, and so its fallback, for later.
    if (range.empty()) return;
    Stage& stage = stages_[i];
    if (!stage.decoder) continue;
    // Kept so that a failing stage can hand its input on untouched. It is restored before the
    // decoder is destroyed, as a range may point into a decoder's own buffer.
    const std::string_view given = range;
    try {
      stage.decoder->Decode(range);
    } catch (const std::exception&) {
      // Earlier chunks have already gone out decoded, so passing raw bytes now would mix two forms
      // in one body.
      if (stage.settled) throw;
      uvo::trace::write(GetTracer(), uvo::kTraceWarning, "Switch content decoder to identity");
      range = given;
      stage.decoder.reset();
      continue;
    }
    // Set even when the decoder took the input without giving output yet, so a later error in this
    // stage is thrown.
    stage.settled = true;
  }
}

FieldValues CompositContentDecoder::KeptCodings() const {
  FieldValues out;
  // Lists codings still on the body after a fallback, in token order. Identity tokens have no
  // stage and appear neither here nor in DecodedCodings.
  for (const Stage& stage : stages_) {
    if (!stage.decoder) out.push_back(stage.token.view());
  }
  return out;
}

FieldValues CompositContentDecoder::DecodedCodings() const {
  FieldValues out;
  for (const Stage& stage : stages_) {
    // A stage that has had no input yet counts as decoded, so the answer can still change until
    // Settled is true.
    if (stage.decoder) out.push_back(stage.token.view());
  }
  return out;
}

bool CompositContentDecoder::FellBack() const noexcept {
  for (const Stage& stage : stages_) {
    if (!stage.decoder) return true;
  }
  return false;
}

bool CompositContentDecoder::Settled() const noexcept {
  // Dropped stages count as decided, and a chain with no stages is settled from the start. Once
  // true it stays true, because only an unsettled stage can fall back.
  for (const Stage& stage : stages_) {
    if (stage.decoder && !stage.settled) return false;
  }
  return true;
}

}  // namespace traffic_processing::protocollers::http::http_parser
