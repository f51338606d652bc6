#pragma once
// block=PATTERN (kind 2, requests): a request whose URL contains PATTERN is blocked as its head
// arrives, before anything of it reaches the server.
#include <memory>
#include <string>

#include "component/traffic_processing/protocollers/http/pipeline/common/filter_factory.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/filter_session.h"
#include "testhost/filters/flow.h"
#include "testhost/host_object.h"

namespace testhost::filters {

class BlockFilterImpl
    : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IRequestFilterFactory> {
 public:
  // `pattern` is not empty.
  BlockFilterImpl(std::string pattern, std::shared_ptr<FlowBook> book)
      : pattern_(std::move(pattern)), book_(std::move(book)) {}

  uvo::result_t CreateFilter(traffic_processing::protocollers::http::pipeline::IRequestFilterSession* session,
                             traffic_processing::protocollers::http::pipeline::IHttpFilter** filter) noexcept override;

 private:
  const std::string pattern_;
  const std::shared_ptr<FlowBook> book_;
};

using BlockFilter = HostObject<BlockFilterImpl>;

// Whether the request's URL contains `pattern`; `url` gets the URL object. Shared with answer.
bool UrlMatches(traffic_processing::protocollers::http::pipeline::IRequestFilterSession* session,
                const std::string& pattern, uvo::ref_ptr<traffic_processing::protocollers::IUrl>& url);
// Notes the outcome for the log filter when it follows this exchange. The note is made before
// the verdict: a block drops every filter of the message at once, the log filter among them, and
// that filter takes its note as it goes. `ForgetOutcome` takes it back after a refused verdict.
void NoteOutcome(FlowBook* book, traffic_processing::protocollers::http::pipeline::IRequestFilterSession* session,
                 traffic_processing::protocollers::IUrl* url, const char* outcome);
void ForgetOutcome(FlowBook* book, traffic_processing::protocollers::http::pipeline::IRequestFilterSession* session);

}  // namespace testhost::filters
