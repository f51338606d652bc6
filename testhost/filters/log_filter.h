#pragma once
// log: a linked pair of kind 2 that changes nothing. Its request half makes the exchange's flow
// (method and URL) and passes it to its response half; each half counts the body its filter
// sees, the response half notes the status. Given first, it sees every exchange before another
// filter's verdict (as kind 0 it would be created after the verdicts given at the head).
#include <memory>

#include "component/traffic_processing/protocollers/http/pipeline/common/filter_factory.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/filter_session.h"
#include "testhost/filters/flow.h"
#include "testhost/host_object.h"

namespace testhost::filters {

class LogFilterImpl : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IRequestFilterFactory,
                                                 traffic_processing::protocollers::http::pipeline::IResponseFilterFactory> {
 public:
  explicit LogFilterImpl(std::shared_ptr<FlowBook> book) : book_(std::move(book)) {}

  uvo::result_t CreateFilter(traffic_processing::protocollers::http::pipeline::IRequestFilterSession* session,
                             traffic_processing::protocollers::http::pipeline::IHttpFilter** filter) noexcept override;
  uvo::result_t CreateFilter(traffic_processing::protocollers::http::pipeline::IResponseFilterSession* session,
                             traffic_processing::protocollers::http::pipeline::IHttpFilter** filter) noexcept override;

 private:
  const std::shared_ptr<FlowBook> book_;
};

using LogFilter = HostObject<LogFilterImpl>;

}  // namespace testhost::filters
