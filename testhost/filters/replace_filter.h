#pragma once
// replace=FROM:TO (kind 2, responses): every FROM in the decoded body becomes TO, also where a
// FROM is split over runs: a run that ends with the start of a FROM loses those bytes, which
// come back at the start of the next run (or at the end of the body) unless they complete a
// FROM there. The filter takes the body as modified from its first run on, so that the client
// gets the decoded body, framed anew, whether or not anything matches.
#include <string>

#include "component/traffic_processing/protocollers/http/pipeline/common/filter_factory.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/filter_session.h"
#include "testhost/host_object.h"

namespace testhost::filters {

class ReplaceFilterImpl
    : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IResponseFilterFactory> {
 public:
  // `from` is not empty.
  ReplaceFilterImpl(std::string from, std::string to) : from_(std::move(from)), to_(std::move(to)) {}

  uvo::result_t CreateFilter(traffic_processing::protocollers::http::pipeline::IResponseFilterSession* session,
                             traffic_processing::protocollers::http::pipeline::IHttpFilter** filter) noexcept override;

 private:
  const std::string from_;
  const std::string to_;
};

using ReplaceFilter = HostObject<ReplaceFilterImpl>;

}  // namespace testhost::filters
