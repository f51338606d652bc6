#pragma once
// Converts each decoded run of a body for the filters that registered transformation ids
// (charset to UTF-8, URL-encoded forms) and gives each filter the output of its chain. A data
// session owns one; when no filter is left it falls back to the null manager.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/common/header.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/header_helpers.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/http_filter.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/transformers_creator.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/string.h"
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

// Where a failed conversion is reported: the host's record allocator and web-statistics sink.
// The manager keeps the three references for its message.
struct StatisticsEnvironment {
  uvo::ref_ptr<uvo::ITracer> tracer;
  uvo::ref_ptr<IStatisticsRecordAllocator> allocator;
  uvo::ref_ptr<IWebStatisticsSink> sink;
};

// The transformers of one message's filters, as a tree of chains: a filter's chain follows
// its accepted ids from the root, so filters whose chains start alike share those nodes and
// each node runs once per run. A failing transformer leaves its run unconverted.
class TransformationManager final : public ITransformationManager, private uvo::WeakTracerProvider {
 public:
  // The texts name the page in a conversion-failure record; mime and charset are those of the
  // message's Content-Type. All are copied. `tracer`, `converters` and `creator` must outlive
  // the manager.
  TransformationManager(uvo::ITracer* tracer, ICharsetConverterFactory* converters, bool conversion_statistics,
                        StatisticsEnvironment environment, std::string_view url, std::string_view referer,
                        std::string_view remote_address, bool is_request, std::string_view mime,
                        std::string_view charset, ITransformersCreator& creator);
  ~TransformationManager() override;

  // False when an id cannot serve this message; nothing is registered then. Throws
  // std::bad_alloc.
  bool Register(const TransformationIds& ids) override;
  void Unregister(const TransformationIds& ids) override;
  // Runs every node over the run. A std::bad_alloc escapes, also from a failure report.
  void ProcessData(const std::uint8_t* begin, const std::uint8_t* end) override;
  // The output of the last node on the filter's chain; the run itself when the chain is empty.
  DataRange GetData(const TransformationIds& ids) override;

  // The tree, for tests: "<id>x<count>" per node in id order, children in parentheses after
  // their node, siblings separated by a space; empty for no node.
  std::string Describe() const;

 private:
  struct Node {
    std::uint32_t id = 0;
    std::uint32_t count = 1;  // registrations running through this node
    std::unique_ptr<ITransformer> transformer;
    uvo::types::vector_t<std::uint8_t> output;
    std::vector<Node> children;  // ascending by id
  };
  using Level = std::vector<Node>;

  static Node* Find(Level& level, std::uint32_t id) noexcept;
  void Run(Node& node, DataRange input);
  void ReportConversionFailure();

  ICharsetConverterFactory* converters_;
  StatisticsEnvironment environment_;
  uvo::types::string_t url_;
  uvo::types::string_t referer_;
  uvo::types::string_t remote_address_;
  std::uint8_t conversion_statistics_;
  std::uint8_t is_request_;
  // Copies: filters edit the head in place while they are created.
  uvo::types::string_t mime_;
  uvo::types::string_t charset_;
  ITransformersCreator& creator_;
  DataRange input_{nullptr, nullptr};
  Level root_;
  // Nodes unregistered since the last run: a filter's view may still point into them.
  Level retired_;
  std::vector<std::pair<Level*, DataRange>> pending_;  // the run's walk, kept for its storage
};

// The manager of one message: mime and charset from the head's Content-Type. The request
// side passes the request head, the response side the response head and the request URL's
// text. Traces its creation; throws std::bad_alloc.
std::unique_ptr<TransformationManager> CreateTransformationManager(
    uvo::ITracer* tracer, ICharsetConverterFactory* converters, bool conversion_statistics,
    StatisticsEnvironment environment, std::string_view url, std::string_view referer,
    std::string_view remote_address, bool is_request, const http_parser::IHeader& head,
    ITransformersCreator& creator);

// The line a manager's creation traces, also written for a message whose manager is not made
// since no filter takes part in it.
void TraceTransformationManagerCreated(uvo::ITracer* tracer, bool is_request,
                                       const http_parser::ContentType& content_type) noexcept;
// The same line into a record already granted.
void WriteTransformationManagerCreated(uvo::trace::record_stream_t& s, bool is_request,
                                       const http_parser::ContentType& content_type) noexcept;

}  // namespace traffic_processing::protocollers::http::pipeline
