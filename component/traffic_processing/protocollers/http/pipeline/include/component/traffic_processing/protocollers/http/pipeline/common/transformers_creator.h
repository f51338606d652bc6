#pragma once
// Makes the charset transformers of the message sessions. Shared by both processor bundles,
// which may outlive the Pipeline; hence the counted tracer reference.
#include <memory>

#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline {

class ITransformersCreator {
 public:
  virtual ~ITransformersCreator() = default;
};

class TransformersCreator final : public ITransformersCreator, private uvo::TracerProvider {
 public:
  // Fails only by std::bad_alloc.
  static std::unique_ptr<TransformersCreator> Create(uvo::ITracer* tracer);

  explicit TransformersCreator(uvo::ITracer* tracer) noexcept : TracerProvider(tracer) {}

  using TracerProvider::GetTracer;
};

}  // namespace traffic_processing::protocollers::http::pipeline
