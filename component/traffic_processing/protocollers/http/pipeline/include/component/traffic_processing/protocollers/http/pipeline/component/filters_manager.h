#pragma once
// The registered request and response filters. Every change publishes a new list, so that a
// snapshot a message session took stays valid and unchanged while it holds it.
#include <atomic>
#include <cstdint>
#include <memory>

#include "component/traffic_processing/helpers/rw_lock.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/filter_info.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline {

// Shared by the Pipeline and the processor bundles, which may outlive the Pipeline; hence the
// counted tracer reference.
class FiltersManager final : public IFilterInfoList, private uvo::TracerProvider {
 public:
  static std::shared_ptr<FiltersManager> Create(uvo::ITracer* tracer, IFilterInfoProvider* provider);

  FiltersManager(uvo::ITracer* tracer, IFilterInfoProvider* provider);
  FiltersManager(const FiltersManager&) = delete;
  FiltersManager& operator=(const FiltersManager&) = delete;
  ~FiltersManager() override;

  RequestFilterListPtr GetRequestFilterList() const override;
  ResponseFilterListPtr GetResponseFilterList() const override;

  // Registration and removal answer result codes; ids come from one counter for both lists.
  uvo::result_t RegisterRequestFilter(const FilterDescriptor& descriptor, IRequestFilterFactory* factory,
                                      std::uint32_t* id) noexcept;
  uvo::result_t UnregisterRequestFilter(std::uint32_t id) noexcept;
  uvo::result_t RegisterResponseFilter(const FilterDescriptor& descriptor, IResponseFilterFactory* factory,
                                       std::uint32_t* id) noexcept;
  uvo::result_t UnregisterResponseFilter(std::uint32_t id) noexcept;
  // Both halves get one id; either both are registered or neither.
  uvo::result_t RegisterLinkedFilters(const FilterDescriptor& request, IRequestFilterFactory* request_factory,
                                      const FilterDescriptor& response, IResponseFilterFactory* response_factory,
                                      std::uint32_t* id) noexcept;
  uvo::result_t UnregisterLinkedFilters(std::uint32_t id) noexcept;

 private:
  template <class F>
  FilterInfo<F> MakeEntry(const FilterDescriptor& descriptor, F* factory);
  // After each publication, under the write lock.
  void NotePublished() noexcept;

  mutable helpers::RwLock lock_;
  std::uint32_t last_id_ = 0;
  uvo::ref_ptr<IFilterInfoProvider> provider_;
  RequestFilterListPtr requests_;
  ResponseFilterListPtr responses_;
  // Whether the list published last is empty: a snapshot of no filters needs no lock or count.
  std::atomic<bool> no_requests_{true};
  std::atomic<bool> no_responses_{true};
};

}  // namespace traffic_processing::protocollers::http::pipeline
