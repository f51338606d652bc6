#pragma once
// One HTTP/1 connection as the processor drives its sessions: the host services and filter
// lists of the message-session fixture, a recording connection controller, the web-socket skip
// service and a processor that counts its Resume calls. Sessions are made and fed as the
// processor does, under the connection's mutex, with the bytes in exact-size heap blocks so
// that AddressSanitizer sees any read past them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "component/traffic_processing/protocollers/http/pipeline/http1/request_session.h"
#include "component/traffic_processing/protocollers/http/pipeline/http1/response_session.h"
#include "component/traffic_processing/protocollers/http/pipeline/request_url.h"
#include "testhost/connection_controller.h"
#include "testhost/web_socket_skip.h"
#include "tests/message_sessions/fixture.h"

namespace http1_sessions_test {

using message_sessions_test::HostLock;
using message_sessions_test::RequestFilter;
using message_sessions_test::ResponseFilter;
namespace http = traffic_processing::protocollers::http;
namespace pl = http::pipeline;
namespace hp = http::http_parser;
namespace tm = traffic_processing::traffic_monitor;

// The processor's resume, counted; a hook may run inside it.
class FakeProcessorImpl : public uvo::object::Ifaces<pl::IResumableProtocolProcessor> {
 public:
  int resumes() const noexcept { return resumes_; }
  void OnResume(std::function<void()> hook) { hook_ = std::move(hook); }
  void Resume() override {
    ++resumes_;
    if (hook_) hook_();
  }

 private:
  std::atomic<int> resumes_{0};
  std::function<void()> hook_;
};
using FakeProcessor = testhost::HostObject<FakeProcessorImpl>;

struct Fed {
  bool done;             // what ProcessData answered
  std::size_t consumed;  // bytes taken from the front
};

class Connection : public message_sessions_test::Exchange {
 public:
  pl::Http1RequestSessionServices RequestSessionServices() {
    return {statistics_allocator.get(), connection.get(), url_formatter.get(), url_technical2.get(),
            trusted_urls.get(),         nullptr,          web_statistics.get(), clock.get(),
            hold_veto.get(),            controller.get(), processor.get(),      &lists,
            ping.get(),                 transformers.get(), converters.get(),   counter.get(),
            error_statistics.get()};
  }
  pl::Http1ResponseSessionServices ResponseSessionServices() {
    return {statistics_allocator.get(), connection.get(),   clock.get(),           controller.get(),
            processor.get(),            &lists,             url_formatter.get(),   url_technical2.get(),
            trusted_urls.get(),         web_socket_skip.get(), hold_veto.get(),    auto_exclusion.get(),
            nullptr,                    nullptr,            web_statistics.get(),  transformers.get(),
            converters.get(),           counter.get(),      error_statistics.get()};
  }

  // The request session for a head, as the processor makes it once the head is parsed.
  std::shared_ptr<pl::Http1RequestSession> Request(std::string_view head) {
    HostLock lock(*connection);
    auto parsed = RequestHead(head);
    auto url = pl::CreateRequestUrl(tracer.get(), url_formatter.get(), url_technical2.get(), connection.get(), *parsed);
    return std::make_shared<pl::Http1RequestSession>(tracer.get(), RequestSessionServices(), settings,
                                                     std::move(parsed), std::move(url));
  }
  // The response session (or the dummy) for the server's head answering `request`.
  std::shared_ptr<pl::Http1ResponseSessionBase> Response(std::shared_ptr<pl::Http1RequestSession> request,
                                                         std::string_view head, bool dummy = false) {
    HostLock lock(*connection);
    if (dummy) {
      return std::make_shared<pl::Http1ResponseSessionDummy>(tracer.get(), ResponseSessionServices(), settings,
                                                             std::move(request), ResponseHead(head));
    }
    return std::make_shared<pl::Http1ResponseSession>(tracer.get(), ResponseSessionServices(), settings,
                                                      std::move(request), ResponseHead(head));
  }

  Fed Feed(pl::IHttp1Session& session, std::string_view bytes) {
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[bytes.size() ? bytes.size() : 1]);
    std::copy(bytes.begin(), bytes.end(), block.get());
    pl::DataRange range{block.get(), block.get() + bytes.size()};
    HostLock lock(*connection);
    const bool done = session.ProcessData(range);
    EXPECT_EQ(range.end, block.get() + bytes.size());
    return {done, static_cast<std::size_t>(range.begin - block.get())};
  }
  // Feeds `bytes` in pieces of `cut` bytes (0: whole); answers the last result and the bytes
  // consumed in all.
  Fed FeedInPieces(pl::IHttp1Session& session, std::string_view bytes, std::size_t cut) {
    Fed total{false, 0};
    const std::size_t step = cut ? cut : bytes.size();
    for (std::size_t at = 0; at < bytes.size(); at += step) {
      const Fed fed = Feed(session, bytes.substr(at, step));
      total.done = fed.done;
      total.consumed += fed.consumed;
      if (fed.consumed < std::min(step, bytes.size() - at)) break;  // the message ended inside
    }
    return total;
  }
  template <class F>
  void Locked(F&& f) {
    HostLock lock(*connection);
    f();
  }

  uvo::ref_ptr<testhost::ConnectionController> controller = testhost::make<testhost::ConnectionControllerImpl>();
  uvo::ref_ptr<testhost::WebSocketSkip> web_socket_skip = testhost::make<testhost::WebSocketSkipImpl>();
  uvo::ref_ptr<FakeProcessor> processor = testhost::make<FakeProcessorImpl>();
};

}  // namespace http1_sessions_test
