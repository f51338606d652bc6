#pragma once
// delay=MS (kind 2, requests and responses): every message waits MS milliseconds at its head:
// the filter asks for ForceAwait and the scheduler's thread resumes it.
#include <chrono>

#include "component/traffic_processing/protocollers/http/pipeline/common/filter_factory.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/filter_session.h"
#include "testhost/filters/scheduler.h"
#include "testhost/host_object.h"

namespace testhost::filters {

class DelayFilterImpl
    : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IRequestFilterFactory,
                                 traffic_processing::protocollers::http::pipeline::IResponseFilterFactory> {
 public:
  // `scheduler` must outlive the factory.
  DelayFilterImpl(std::chrono::milliseconds delay, Scheduler& scheduler) : delay_(delay), scheduler_(scheduler) {}

  uvo::result_t CreateFilter(traffic_processing::protocollers::http::pipeline::IRequestFilterSession* session,
                             traffic_processing::protocollers::http::pipeline::IHttpFilter** filter) noexcept override;
  uvo::result_t CreateFilter(traffic_processing::protocollers::http::pipeline::IResponseFilterSession* session,
                             traffic_processing::protocollers::http::pipeline::IHttpFilter** filter) noexcept override;

 private:
  template <class Controller, class Async, class Session>
  uvo::result_t Await(Session* session) noexcept;

  const std::chrono::milliseconds delay_;
  Scheduler& scheduler_;
};

using DelayFilter = HostObject<DelayFilterImpl>;

}  // namespace testhost::filters
