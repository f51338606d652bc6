#pragma once
// answer=PATTERN[,async][,close] (kind 2, requests): a request whose URL contains PATTERN is
// answered by the proxy itself with a small, well-framed text response, by ResponseWith as its
// head arrives, or with async by ResponseAsync and, after kAsyncDelay, the sender from the
// scheduler's thread. With close the answer carries "Connection: close", which ends the
// connection after it (HTTP/2: a graceful GOAWAY). The server never sees the request.
#include <chrono>
#include <memory>
#include <string>

#include "component/traffic_processing/protocollers/http/message.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/filter_factory.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/filter_session.h"
#include "testhost/filters/flow.h"
#include "testhost/filters/scheduler.h"
#include "testhost/host_object.h"

namespace testhost::filters {

class AnswerFilterImpl
    : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IRequestFilterFactory> {
 public:
  static constexpr std::chrono::milliseconds kAsyncDelay{100};

  // `pattern` is not empty; `scheduler` is needed with `async` and must outlive the factory.
  AnswerFilterImpl(std::string pattern, bool async, std::shared_ptr<FlowBook> book, Scheduler* scheduler,
                   bool close = false)
      : pattern_(std::move(pattern)), async_(async), close_(close), book_(std::move(book)), scheduler_(scheduler) {}

  uvo::result_t CreateFilter(traffic_processing::protocollers::http::pipeline::IRequestFilterSession* session,
                             traffic_processing::protocollers::http::pipeline::IHttpFilter** filter) noexcept override;

  // The answer to a request for `url`: 200, text/plain, with its Content-Length (and
  // "Connection: close" with `close`).
  static uvo::ref_ptr<traffic_processing::protocollers::http::IResponseMessage> MakeAnswer(const std::string& url,
                                                                                          bool close = false);

 private:
  const std::string pattern_;
  const bool async_;
  const bool close_;
  const std::shared_ptr<FlowBook> book_;
  Scheduler* const scheduler_;
};

using AnswerFilter = HostObject<AnswerFilterImpl>;

}  // namespace testhost::filters
