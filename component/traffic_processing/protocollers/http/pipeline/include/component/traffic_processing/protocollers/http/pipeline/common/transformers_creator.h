#pragma once
// Transformations that filters register with their factory: a filter's view of a body can be
// converted to UTF-8 or decoded from a URL-encoded form. The creator says whether an id
// applies to a message and makes the transformer for it; a transformation manager runs the
// transformers over the decoded runs of a body. The creator is shared by both processor
// bundles, which may outlive the Pipeline; hence the counted tracer reference.
#include <cstdint>
#include <memory>
#include <string_view>

#include "component/traffic_processing/protocollers/http/pipeline/common/charset_converter.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/vector.h"

namespace traffic_processing::protocollers::http::pipeline {

// Text to UTF-8; a message of another media type drops the filter.
constexpr std::uint32_t kToUtf8Transformation = 0;
// Text to UTF-8; a message of another media type reaches the filter unconverted.
constexpr std::uint32_t kToUtf8PassingTransformation = 1;
// A URL-encoded form body decoded to plain bytes.
constexpr std::uint32_t kUrlEncodingTransformation = 2;

enum class TransformAction : std::uint32_t {
  kProcess = 0,  // run the transformer
  kSkip = 1,     // leave this id out; the filter's chain goes on without it
  kBreak = 2,    // the filter cannot be served
};

// Turns each run of a body into what the filters on its chain see. Called on the thread of
// the message's data session.
class ITransformer {
 public:
  virtual uvo::types::vector_t<std::uint8_t> Transform(const std::uint8_t* begin, const std::uint8_t* end) = 0;
  virtual ~ITransformer() = default;
};

class ITransformersCreator {
 public:
  // Whether transformation `id` applies to a message whose Content-Type has this media type and
  // charset (either may be empty; a charset in double quotes is read without them).
  virtual TransformAction Decide(std::uint32_t id, std::string_view mime, std::string_view charset,
                                 bool isRequest) noexcept = 0;
  // The transformer of `id` for a message with this charset; it keeps `tracer` and `factory`
  // without references, so both must outlive it. Null for ids other than the three above,
  // which Decide answers kProcess: the caller passes over them as if Decide had answered kSkip.
  virtual std::unique_ptr<ITransformer> Create(uvo::ITracer* tracer, ICharsetConverterFactory* factory,
                                               std::uint32_t id, std::string_view charset) = 0;
  virtual ~ITransformersCreator() = default;
};

class TransformersCreator final : public ITransformersCreator, private uvo::TracerProvider {
 public:
  // Fails only by std::bad_alloc.
  static std::unique_ptr<TransformersCreator> Create(uvo::ITracer* tracer);

  explicit TransformersCreator(uvo::ITracer* tracer) noexcept : TracerProvider(tracer) {}

  TransformAction Decide(std::uint32_t id, std::string_view mime, std::string_view charset,
                         bool isRequest) noexcept override;
  std::unique_ptr<ITransformer> Create(uvo::ITracer* tracer, ICharsetConverterFactory* factory, std::uint32_t id,
                                       std::string_view charset) override;

  using TracerProvider::GetTracer;
};

}  // namespace traffic_processing::protocollers::http::pipeline
