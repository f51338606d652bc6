#pragma once
// view=IDS (kind 0, requests and responses): registered with those transformation ids, so that
// it sees each body converted (a charset's pages as UTF-8, for example). The size and SHA-256
// of what it saw go into the exchange's flow line.
#include <memory>

#include "component/traffic_processing/protocollers/http/pipeline/common/filter_factory.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/filter_session.h"
#include "testhost/filters/flow.h"
#include "testhost/host_object.h"

namespace testhost::filters {

class ViewFilterImpl : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IRequestFilterFactory,
                                                  traffic_processing::protocollers::http::pipeline::IResponseFilterFactory> {
 public:
  explicit ViewFilterImpl(std::shared_ptr<FlowBook> book) : book_(std::move(book)) {}

  uvo::result_t CreateFilter(traffic_processing::protocollers::http::pipeline::IRequestFilterSession* session,
                             traffic_processing::protocollers::http::pipeline::IHttpFilter** filter) noexcept override;
  uvo::result_t CreateFilter(traffic_processing::protocollers::http::pipeline::IResponseFilterSession* session,
                             traffic_processing::protocollers::http::pipeline::IHttpFilter** filter) noexcept override;

 private:
  template <class Session>
  uvo::result_t Create(Session* session, bool response, traffic_processing::protocollers::http::pipeline::IHttpFilter** filter) noexcept;

  const std::shared_ptr<FlowBook> book_;
};

using ViewFilter = HostObject<ViewFilterImpl>;

}  // namespace testhost::filters
