#pragma once
// Converts each decoded run of a body for the filters that registered transformation ids
// (charset to UTF-8, URL-encoded forms) and gives each filter the output of its chain. A data
// session owns one; when no filter is left it falls back to the null manager.
#include <cstdint>
#include <memory>

#include "component/traffic_processing/protocollers/http/pipeline/common/http_filter.h"
#include "component/uvo/types/vector.h"

namespace traffic_processing::protocollers::http::pipeline {

using TransformationIds = uvo::types::vector_t<std::uint32_t>;

class ITransformationRegistrator {
 public:
  // Once per filter while filters are created: whether the filter can be served.
  virtual bool Register(const TransformationIds& ids) = 0;
  // When the filter's entry goes.
  virtual void Unregister(const TransformationIds& ids) = 0;
  virtual ~ITransformationRegistrator() = default;
};

class ITransformationManager : public ITransformationRegistrator {
 public:
  // Every decoded run, before the filters see it.
  virtual void ProcessData(const std::uint8_t* begin, const std::uint8_t* end) = 0;
  // The view of the filter with these ids, valid until the next ProcessData.
  virtual DataRange GetData(const TransformationIds& ids) = 0;
};

// Installed once no filter is left, so that only ProcessData is called on it.
class NullTransformationManager final : public ITransformationManager {
 public:
  // Throws std::bad_alloc.
  static std::unique_ptr<ITransformationManager> Create();

  // A filter that needs no conversion can be served; any other cannot.
  bool Register(const TransformationIds& ids) override { return ids.empty(); }
  void Unregister(const TransformationIds&) override {}
  void ProcessData(const std::uint8_t*, const std::uint8_t*) override {}
  DataRange GetData(const TransformationIds&) override { return {nullptr, nullptr}; }
};

}  // namespace traffic_processing::protocollers::http::pipeline
