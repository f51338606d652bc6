#pragma once
// The HTTP/1 processor between a recording controller and sessions of the test's: each fake
// session frames its body by Content-Length (none for HEAD, 1xx, 204 and 304 answers), writes
// its head and body unchanged to its peer once nothing keeps it, and acts as the request's
// path says, as filters would through a data session:
//   "await"  the data session awaits a filter until the test releases it;
//   "async"  a filter will answer asynchronously (a responder in the exchange) until Answer;
//   "answer" a filter answered at the head (the response holder has the answer);
//   "block"  a filter blocked the exchange at the head;
//   "pass"   the request start marks the exchange as pass-through;
//   "slow"   the response's data session awaits a filter until the test releases it;
//   "reenter" the request's filter resumes the processor inside ProcessData;
//   "refuse" the request's sink refuses to detach.
// The connection's mutex is held around every call into the processor, as the host does.
#include <pthread.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/http1/http1_processor.h"
#include "component/traffic_processing/protocollers/http/pipeline/http1/session_factories.h"
#include "testhost/client_process.h"
#include "testhost/clock.h"
#include "testhost/configuration_store.h"
#include "testhost/connection_controller.h"
#include "testhost/connection_info.h"
#include "testhost/error_statistics.h"
#include "testhost/stream_skip_callbacks.h"
#include "testhost/tracer.h"
#include "testhost/url_formatter_service.h"
#include "testhost/url_technical2_service.h"

namespace http1_processor_test {

namespace http = traffic_processing::protocollers::http;
namespace pl = http::pipeline;
namespace hp = http::http_parser;
namespace tm = traffic_processing::traffic_monitor;

class HostLock {
 public:
  explicit HostLock(tm::IConnectionInfoEx& connection) : mutex_(connection.GetMutex()) { pthread_mutex_lock(mutex_); }
  ~HostLock() { pthread_mutex_unlock(mutex_); }
  HostLock(const HostLock&) = delete;
  HostLock& operator=(const HostLock&) = delete;

 private:
  pthread_mutex_t* mutex_;
};

std::string Serialize(const hp::IHeader& head);
bool Has(std::string_view text, std::string_view part) noexcept;

class FakeRequest;
class FakeResponse;

// The sessions the processor made, in order.
struct Made {
  std::vector<std::shared_ptr<FakeRequest>> requests;
  std::vector<std::shared_ptr<FakeResponse>> responses;
  std::vector<bool> held_at_creation;
  std::vector<std::string> upgrade_checks;  // methods of the filter answers checked for a switch
};

class FakeRequest final : public pl::IHttp1RequestSession {
 public:
  FakeRequest(const pl::Http1RequestSessionServices& services, std::shared_ptr<hp::IRequestHeader> head,
              std::shared_ptr<const traffic_processing::protocollers::IInternalUrl> url, bool held);

  // The test's side of a filter: the await ends (the data session resumes, then its owner).
  void Release();
  // An asynchronous answer arrives through the internal sender.
  void Answer(std::string_view raw_response);
  std::string path() const { return path_; }
  bool ended() const noexcept { return ended_; }
  bool shut_down() const noexcept;

  void Resume() override { services_.processor->Resume(); }
  bool IsHeld() override { return held_; }
  bool ProcessData(pl::DataRange& range) override;
  void EndOfData() override { ended_ = true; }
  void Detach() override;
  void CancelAwaits() override { awaiting_ = false; }
  void Unhold() override {
    held_ = false;
    Flush();
  }
  void OnQueued() override { held_ = true; }
  bool IsAwaiting() override { return awaiting_; }
  bool IsComplete() override { return remaining_ == 0; }
  bool IsBlocked() override { return exchange_.state == pl::kExchangeBlocked; }
  pl::ExchangeContext& GetContext() override { return exchange_; }
  std::shared_ptr<hp::IRequestHeader> GetRequestHeader() override { return exchange_.request_head; }
  void SetFilterResponse(uvo::IObject* response) override;
  bool IsDataSent() override { return sent_; }

 private:
  void Flush();

  pl::Http1RequestSessionServices services_;
  pl::ExchangeContext exchange_;
  std::string path_;
  std::string out_;
  std::uint64_t remaining_ = 0;
  bool held_;
  bool awaiting_ = false;
  bool sent_ = false;
  bool ended_ = false;
  bool detached_ = false;
};

class FakeResponse final : public pl::IHttp1ResponseSession {
 public:
  FakeResponse(const pl::Http1ResponseSessionServices& services, std::shared_ptr<pl::IHttp1RequestSession> request,
               std::shared_ptr<hp::IResponseHeader> head, bool dummy);

  void Release();
  bool dummy() const noexcept { return dummy_; }
  bool ended() const noexcept { return ended_; }
  std::string request_path() const;

  void Resume() override { services_.processor->Resume(); }
  bool IsHeld() override { return held_; }
  bool ProcessData(pl::DataRange& range) override;
  void EndOfData() override { ended_ = true; }
  void Detach() override {
    held_ = false;
    Flush();
  }
  void CancelAwaits() override { awaiting_ = false; }
  void Unhold() override {
    held_ = false;
    Flush();
  }
  void OnQueued() override { held_ = true; }
  bool IsAwaiting() override { return awaiting_; }
  bool IsComplete() override { return remaining_ == 0; }
  bool IsBlocked() override { return request_->IsBlocked(); }
  std::shared_ptr<hp::IResponseHeader> GetResponseHeader() override { return head_; }
  void StartDataSession() override {}

 private:
  void Flush();

  pl::Http1ResponseSessionServices services_;
  std::shared_ptr<pl::IHttp1RequestSession> request_;
  std::shared_ptr<hp::IResponseHeader> head_;
  std::string out_;
  std::uint64_t remaining_ = 0;
  bool dummy_;
  bool held_ = false;
  bool awaiting_ = false;
  bool ended_ = false;
  bool switches_ = false;
};

// Factories over the fakes, recording what they made into `made`.
pl::Http1SessionFactories FakeFactories(Made& made);

// A processor with every host service of the test host.
class Connection {
 public:
  explicit Connection(bool request_errors = false, bool response_errors = true);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Makes the processor (once the test set the services up).
  void Start();
  uvo::result_t Client(std::string_view bytes) { return Feed(tm::kToServer, bytes); }
  uvo::result_t Server(std::string_view bytes) { return Feed(tm::kToClient, bytes); }
  uvo::result_t Feed(std::uint32_t direction, std::string_view bytes);
  uvo::result_t End(std::uint32_t direction);
  void Resume();
  void Ping();
  // A fake's own call, under the connection's mutex as the asynchronous controllers take it.
  template <class F>
  void Locked(F&& f) {
    HostLock lock(*connection);
    f();
  }

  std::string ToServer() const { return controller->sent(tm::kToServer); }
  std::string ToClient() const { return controller->sent(tm::kToClient); }
  std::vector<testhost::ControllerOp> Ops() const { return controller->ops(); }
  int Count(testhost::ControllerOp op) const;
  bool Closed() const { return Count(testhost::ControllerOp::Close) == 2; }
  bool Traced(std::string_view text, std::uint32_t level) const;
  FakeRequest& request(std::size_t i) { return *made.requests.at(i); }
  FakeResponse& response(std::size_t i) { return *made.responses.at(i); }

  uvo::ref_ptr<testhost::Tracer> tracer = testhost::make<testhost::TracerImpl>();
  uvo::ref_ptr<testhost::ConnectionInfo> connection = testhost::make<testhost::ConnectionInfoImpl>();
  uvo::ref_ptr<testhost::ClientProcess> process = testhost::make<testhost::ClientProcessImpl>(7, "/usr/bin/client");
  uvo::ref_ptr<testhost::ConnectionController> controller = testhost::make<testhost::ConnectionControllerImpl>();
  uvo::ref_ptr<testhost::Clock> clock = testhost::make<testhost::ClockImpl>();
  uvo::ref_ptr<testhost::StreamSkipCallbacks> skip = testhost::make<testhost::StreamSkipCallbacksImpl>();
  uvo::ref_ptr<testhost::ErrorStatistics> statistics = testhost::make<testhost::ErrorStatisticsImpl>();
  uvo::ref_ptr<testhost::ConfigurationStore> configuration = testhost::make<testhost::ConfigurationStoreImpl>();
  std::shared_ptr<pl::Http1ProcessorSettings> settings = std::make_shared<pl::Http1ProcessorSettings>();
  Made made;
  pl::Http1SessionFactories factories = FakeFactories(made);
  uvo::ref_ptr<tm::IProtocolProcessor> processor;
};

// Each element of `parts`, as one delivery.
std::vector<std::string> Cuts(std::string_view text, std::size_t at);

}  // namespace http1_processor_test
