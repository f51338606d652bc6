#pragma once
// A host component's filter factory for both message kinds: records the session of each call
// and answers a scripted code without making a filter.
#include <cstdint>
#include <mutex>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/common/filter_factory.h"
#include "testhost/host_object.h"

namespace testtools {

namespace pl = traffic_processing::protocollers::http::pipeline;

class FilterFactoryImpl : public uvo::object::Ifaces<pl::IRequestFilterFactory, pl::IResponseFilterFactory> {
 public:
  // Forgets the calls; later calls answer `answer`.
  void Reset(uvo::result_t answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = answer;
    requests_.clear();
    responses_.clear();
  }
  std::vector<const void*> request_sessions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  std::vector<const void*> response_sessions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return responses_;
  }

  uvo::result_t CreateFilter(pl::IRequestFilterSession* session, pl::IHttpFilter** filter) noexcept override {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(session);
    *filter = nullptr;
    return answer_;
  }
  uvo::result_t CreateFilter(pl::IResponseFilterSession* session, pl::IHttpFilter** filter) noexcept override {
    std::lock_guard<std::mutex> lock(mutex_);
    responses_.push_back(session);
    *filter = nullptr;
    return answer_;
  }

 private:
  mutable std::mutex mutex_;
  uvo::result_t answer_ = uvo::sOk;
  std::vector<const void*> requests_;
  std::vector<const void*> responses_;
};

using FilterFactory = testhost::HostObject<FilterFactoryImpl>;

}  // namespace testtools
