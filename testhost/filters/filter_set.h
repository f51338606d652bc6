#pragma once
// The example filters a proxy runs, from command-line specs, registered through the pipeline's
// IPipelineFilters as a host component registers its filters. Each filter gets a filter type of
// its own; the filter-information provider gives them names (their specs) and order keys that
// follow the order in which they were added.
//
//   log                    the flow line of every exchange (see flow.h); give it first
//   add-header=NAME:VALUE  sets the field on requests, and on responses for "X-" names
//   replace=FROM:TO        replaces text in decoded response bodies
//   block=PATTERN          blocks requests whose URL contains PATTERN
//   answer=PATTERN[,async] answers those requests itself
//   delay=MS               holds every message MS milliseconds
//   view=IDS               sees bodies through the transformations IDS (comma-separated)
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/component/pipeline_interfaces.h"
#include "testhost/filter_info_provider.h"
#include "testhost/filters/flow.h"
#include "testhost/filters/scheduler.h"

namespace testhost::filters {

class FilterSet {
 public:
  static constexpr std::uint32_t kFirstType = 0x2001;
  static constexpr std::uint32_t kOrderStep = 10;

  // Flow lines go to `printer`.
  explicit FilterSet(FlowBook::Printer printer);
  // Unregisters; tasks the scheduler has not run yet are dropped.
  ~FilterSet();
  FilterSet(const FilterSet&) = delete;
  FilterSet& operator=(const FilterSet&) = delete;

  // The next filter; false with a reason when the text names none of the above.
  bool Add(std::string_view spec, std::string& error);
  std::size_t size() const noexcept { return filters_.size(); }

  // Names and order keys go to `info`, then each filter registers in turn. The first failure
  // withdraws what was registered and is answered.
  uvo::result_t Register(traffic_processing::protocollers::http::pipeline::IPipelineFilters& pipeline,
                         FilterInfoProviderImpl& info);
  void Unregister();

 private:
  enum class Halves { kRequest, kResponse, kLinked };
  struct Entry {
    std::string spec;
    std::uint32_t kind = 2;
    Halves halves = Halves::kLinked;
    std::vector<std::uint32_t> transformation_ids;
    uvo::ref_ptr<traffic_processing::protocollers::http::pipeline::IRequestFilterFactory> request;
    uvo::ref_ptr<traffic_processing::protocollers::http::pipeline::IResponseFilterFactory> response;
    std::uint32_t id = 0;  // the registration, once registered
  };

  std::shared_ptr<FlowBook> book_;
  std::unique_ptr<Scheduler> scheduler_;
  std::vector<Entry> filters_;
  uvo::ref_ptr<traffic_processing::protocollers::http::pipeline::IPipelineFilters> pipeline_;
};

}  // namespace testhost::filters
