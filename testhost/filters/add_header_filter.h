#pragma once
// add-header=NAME:VALUE (kind 2): sets the field on every request, and on every response when
// NAME begins with "X-" (an extension field, which a response may carry as freely).
#include <string>

#include "component/traffic_processing/protocollers/http/pipeline/common/filter_factory.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/filter_session.h"
#include "testhost/host_object.h"

namespace testhost::filters {

class AddHeaderFilterImpl
    : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IRequestFilterFactory,
                                 traffic_processing::protocollers::http::pipeline::IResponseFilterFactory> {
 public:
  AddHeaderFilterImpl(std::string name, std::string value) : name_(std::move(name)), value_(std::move(value)) {}

  // Whether the field goes on responses too.
  bool on_responses() const noexcept;

  // The field is set on the head; no filter is needed for the body.
  uvo::result_t CreateFilter(traffic_processing::protocollers::http::pipeline::IRequestFilterSession* session,
                             traffic_processing::protocollers::http::pipeline::IHttpFilter** filter) noexcept override;
  uvo::result_t CreateFilter(traffic_processing::protocollers::http::pipeline::IResponseFilterSession* session,
                             traffic_processing::protocollers::http::pipeline::IHttpFilter** filter) noexcept override;

 private:
  const std::string name_;
  const std::string value_;
};

using AddHeaderFilter = HostObject<AddHeaderFilterImpl>;

}  // namespace testhost::filters
