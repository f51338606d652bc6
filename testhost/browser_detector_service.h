#pragma once
// The host's browser detector (0x7B7D152A): answers what the test scripts (by default "not a
// browser") and keeps the processes it was asked about.
#include <cstddef>
#include <mutex>
#include <vector>

#include "component/traffic_processing/helpers/process_categorizer.h"
#include "testhost/host_object.h"

namespace testhost {

class BrowserDetectorServiceImpl : public uvo::object::Ifaces<traffic_processing::helpers::BrowserDetectorService> {
 public:
  using BrowserCategory = traffic_processing::helpers::BrowserCategory;

  // Every later call answers result; with result 0 the record is filled with category.
  void Answer(uvo::result_t result, BrowserCategory category = {});

  // The process of each call, in order.
  std::vector<uvo::IObject*> calls() const;

  uvo::result_t Detect(uvo::IObject* process, BrowserCategory* category) noexcept override;

 private:
  mutable std::mutex mutex_;
  uvo::result_t result_ = uvo::eNotFound;
  BrowserCategory category_{};
  std::vector<uvo::IObject*> calls_;
};

using BrowserDetectorService = HostObject<BrowserDetectorServiceImpl>;

}  // namespace testhost
