/*
 * Plays the data sessions on both sides of an HTTP/1 processor and drives that processor from
 * tests. Connection passes bytes to the processor under the connection's mutex; the processor
 * calls the factories, which build a fake request or response and record it in Made for the test
 * to inspect. A fake gathers its serialized head and body in out_, counts the body down in
 * remaining_, and lets Flush send to the controller once no hold, await, block or answer keeps it
 * back. Tests end such a wait through Release or Answer, which resume the processor.
 */
#include "tests/http1_processor/fake_sessions.h"

#include <algorithm>
#include <cstdlib>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/traffic_processing/traffic_monitor/connection_controller_wrapper.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "testhost/message.h"

namespace http1_processor_test {

namespace {

// Shuts down once, as the filter-facing sender does; the test reads whether it was.
class ResponderImpl : public uvo::object::Ifaces<uvo::IShutdown> {
 public:
  uvo::result_t Shutdown() noexcept override {
    ++shutdowns_;
    return uvo::sOk;
  }
  int shutdowns() const noexcept { return shutdowns_; }

 private:
  int shutdowns_ = 0;
};
using Responder = testhost::HostObject<ResponderImpl>;

std::uint64_t ContentLength(const hp::IHeader& head) {
  const std::string_view value = head.GetField("Content-Length");
  // The view need not end in a NUL, which strtoull relies on, so the value is copied into a string
  // first. A missing or empty field means no body.
  return value.empty() ? 0 : std::strtoull(std::string(value).c_str(), nullptr, 10);
}

void SendTo(tm::IConnectionController* controller, std::uint32_t direction, std::string& out) {
  if (out.empty()) return;
  // The bytes leave the caller's buffer before the send, so a flush re-entered from the controller
  // finds it empty and cannot send them twice.
  const std::string bytes = std::move(out);
  out.clear();
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  tm::ConnectionControllerWrapper::SendData(controller, direction, p, p + bytes.size());
}

}  // namespace

std::string Serialize(const hp::IHeader& head) {
  traffic_processing::helpers::Buffer bytes;
  head.Serialize(bytes);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool Has(std::string_view text, std::string_view part) noexcept { return text.find(part) != std::string_view::npos; }

// ---- requests

FakeRequest::FakeRequest(const pl::Http1RequestSessionServices& services, std::shared_ptr<hp::IRequestHeader> head,
                         std::shared_ptr<const traffic_processing::protocollers::IInternalUrl> url, bool held)
    : services_(services), held_(held) {
  // Path, body length and serialized bytes are all read from the head before it is moved into the
  // exchange below.
  path_ = std::string(head->GetTarget());
  remaining_ = ContentLength(*head);
  out_ = Serialize(*head);
  exchange_.request_head = std::move(head);
  exchange_.request_url = std::move(url);
  // The markers are substrings tested independently, so one path can combine them: "/fail-refuse"
  // fails on its body and then refuses to detach.
  if (Has(path_, "await")) awaiting_ = true;
  if (Has(path_, "block")) exchange_.state = pl::kExchangeBlocked;
  if (Has(path_, "pass")) exchange_.pass_through = 1;
  if (Has(path_, "async")) exchange_.async_responder = testhost::make<ResponderImpl>();
  if (Has(path_, "answer")) {
    uvo::ref_ptr<http::IResponseMessage> answer = testhost::ResponseMessageFromText(
        "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nanswer");
    exchange_.response_holder.Set(answer);
  }
  // With nothing keeping the request, its head goes to the server already during construction,
  // ahead of any body byte. The markers must therefore be applied before this call.
  Flush();
}

bool FakeRequest::shut_down() const noexcept {
  // The downcast relies on the responder being the ResponderImpl that the "async" branch of the
  // constructor stored. Without a responder the answer is false.
  return exchange_.async_responder &&
         static_cast<const ResponderImpl*>(static_cast<const uvo::IShutdown*>(exchange_.async_responder.get()))
                 ->shutdowns() > 0;
}

void FakeRequest::Release() {
  // Cleared before Flush, which would otherwise return early, and before Resume, so that the
  // processor finds the session no longer awaiting.
  awaiting_ = false;
  Flush();
  services_.processor->Resume();
}

void FakeRequest::Answer(std::string_view raw_response) {
  uvo::ref_ptr<http::IResponseMessage> answer = testhost::ResponseMessageFromText(raw_response);
  SetFilterResponse(answer.get());
}

void FakeRequest::SetFilterResponse(uvo::IObject* response) {
  uvo::ref_ptr<uvo::IObject> offered(response);
  // The answer is in the holder before the processor resumes and can look for it. From then on
  // Flush keeps the request's own bytes from the server.
  exchange_.response_holder.Set(offered);
  awaiting_ = false;
  services_.processor->Resume();
}

bool FakeRequest::ProcessData(pl::DataRange& range) {
  if (Has(path_, "reenter")) services_.processor->Resume();
  // As a transfer decoder that refuses the body.
  if (Has(path_, "fail") && range.begin != range.end) {
    // Thrown before range.begin moves, so the whole body is still in the range for whoever handles
    // the failure. An empty range passes, which lets a head arrive alone without failing.
    throw uvo::ResultCodeException("tests/http1_processor/fake_sessions", 2, uvo::eUnexpected);
  }
  const std::uint64_t size = static_cast<std::uint64_t>(range.end - range.begin);
  // Takes no more than this message's body and leaves the rest in the range for the caller. With
  // Content-Length 4 and 7 bytes offered, 4 are taken, 3 stay, and the result is true.
  const std::uint64_t taken = std::min(size, remaining_);
  // A blocked body is still consumed and counted, only not kept for sending; left in the range, it
  // could be parsed as further requests.
  if (!IsBlocked()) out_.append(reinterpret_cast<const char*>(range.begin), taken);
  range.begin += taken;
  remaining_ -= taken;
  Flush();
  return remaining_ == 0 || IsBlocked();
}

void FakeRequest::Detach() {
  // Refuses before any state changes, so a request that was held or awaiting stays so.
  if (Has(path_, "refuse")) throw uvo::CheckFailedException("tests/http1_processor/fake_sessions", 122);
  detached_ = true;
  held_ = false;
  awaiting_ = false;
  Flush();
}

void FakeRequest::Flush() {
  // What a filter keeps, blocks or answers does not reach the server.
  if (held_ || awaiting_ || IsBlocked() || exchange_.response_holder.Get()) return;
  // While an asynchronous answer is possible the request is kept back; only Detach lifts this, and
  // the holder check above still applies after it.
  if (exchange_.async_responder && !detached_) return;
  // Must precede SendTo, which empties out_. The flag stays set for IsDataSent.
  if (!out_.empty()) sent_ = true;
  SendTo(services_.controller, tm::kToServer, out_);
}

// ---- responses

FakeResponse::FakeResponse(const pl::Http1ResponseSessionServices& services,
                           std::shared_ptr<pl::IHttp1RequestSession> request, std::shared_ptr<hp::IResponseHeader> head,
                           bool dummy)
    : services_(services), request_(std::move(request)), head_(std::move(head)), dummy_(dummy) {
  // The parameters were moved into the members, so only head_ and request_ may be read here.
  const std::uint16_t status = head_->GetStatusCode();
  const std::string_view method = request_->GetContext().request_head->GetMethod();
  // These answers have no body whatever their Content-Length says. A HEAD answer with
  // Content-Length 100 gets remaining_ 0, so the bytes after it are left as the next response's
  // head.
  const bool bodiless = method == "HEAD" || status == 204 || status == 304;
  remaining_ = bodiless ? 0 : ContentLength(*head_);
  switches_ = status == 101 || (method == "CONNECT" && status == 200);
  // A dummy frames and consumes its body like a real response but sends nothing to the client.
  // Unlike a request, no response flushes here: its head waits for a later call that flushes.
  if (!dummy_) out_ = Serialize(*head_);
  if (Has(request_path(), "slow")) awaiting_ = true;
}

std::string FakeResponse::request_path() const { return std::string(request_->GetContext().request_head->GetTarget()); }

void FakeResponse::Release() {
  awaiting_ = false;
  Flush();
  services_.processor->Resume();
}

bool FakeResponse::ProcessData(pl::DataRange& range) {
  if (switches_ && !dummy_) {
    // As the response sessions do: the head goes out, the rest goes to detection.
    Flush();
    tm::ConnectionControllerWrapper::SwitchToDetect(services_.controller, nullptr, nullptr, range.begin, range.end);
    // All bytes now belong to detection, so the range is emptied to keep the caller from parsing
    // them again. The result is false even when remaining_ is 0.
    range.begin = range.end;
    return false;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(range.end - range.begin);
  const std::uint64_t taken = std::min(size, remaining_);
  if (!dummy_) out_.append(reinterpret_cast<const char*>(range.begin), taken);
  range.begin += taken;
  remaining_ -= taken;
  Flush();
  return remaining_ == 0 || IsBlocked();
}

void FakeResponse::Flush() {
  if (held_ || awaiting_ || dummy_) return;
  SendTo(services_.controller, tm::kToClient, out_);
}

// ---- factories

pl::Http1SessionFactories FakeFactories(Made& made) {
  pl::Http1SessionFactories factories;
  factories.create_request = [&made](uvo::ITracer*, const pl::Http1RequestSessionServices& services,
                                     const pl::DataSessionSettings&, std::shared_ptr<hp::IRequestHeader> head,
                                     std::shared_ptr<const traffic_processing::protocollers::IInternalUrl> url,
                                     bool held) {
    // The made list shares ownership, so tests can still inspect a session after the processor
    // lets it go. The lambdas hold made by reference, so it must outlive the factories.
    auto session = std::make_shared<FakeRequest>(services, std::move(head), std::move(url), held);
    made.requests.push_back(session);
    made.held_at_creation.push_back(held);
    return std::shared_ptr<pl::IHttp1RequestSession>(session);
  };
  // Builds both response factories from one body; the inner lambda copies the dummy flag because
  // the parameter is gone once the outer call returns.
  const auto response = [&made](bool dummy) {
    return [&made, dummy](uvo::ITracer*, const pl::Http1ResponseSessionServices& services,
                          const pl::DataSessionSettings&, std::shared_ptr<pl::IHttp1RequestSession> request,
                          std::shared_ptr<hp::IResponseHeader> head) {
      auto session = std::make_shared<FakeResponse>(services, std::move(request), std::move(head), dummy);
      made.responses.push_back(session);
      return std::shared_ptr<pl::IHttp1ResponseSession>(session);
    };
  };
  factories.create_response = response(false);
  factories.create_dummy_response = response(true);
  factories.check_filter_response = [&made](uvo::ITracer*, http::IResponseMessageHeader& answer,
                                            pl::ExchangeContext& exchange, tm::IConnectionInfoEx*,
                                            traffic_processing::helpers::UrlFormatterService*,
                                            traffic_processing::helpers::UrlTechnical2Service*,
                                            tm::TrustedUrlsService*, pl::IWebSocketSkip*) {
    const std::string method(exchange.request_head->GetMethod());
    made.upgrade_checks.push_back(method);
    http::StatusLine line;
    // A switch is reported only for a CONNECT answered with 200. The status line must be read
    // successfully before its code is compared.
    return method == "CONNECT" && uvo::succeeded(answer.GetStatusLine(line)) && line.code == 200;
  };
  return factories;
}

// ---- the connection

Connection::Connection(bool request_errors, bool response_errors) {
  tracer->SetMaxLevel(uvo::kTraceInfo);
  connection->SetRemoteEndpoint(*testhost::EndpointFromText("93.184.216.34:80"));
  connection->SetProcess(process.get());
  settings->request_errors = request_errors ? 1 : 0;
  settings->response_errors = response_errors ? 1 : 0;
  settings->data_session.hold_time_limit = 1000;
  settings->data_session.hold_size_limit = 1 << 20;
}

Connection::~Connection() {
  // Taken first so that the processor and then the recorded sessions are released under the mutex;
  // the connection that owns it is destroyed only after this body.
  HostLock lock(*connection);
  processor.reset();
  made = Made{};
}

// Feed and End call this on first use, so a test must set up services and settings before its
// first delivery.
void Connection::Start() {
  auto services = std::make_shared<pl::Http1ProcessorServices>();
  services->url_formatter = testhost::make<testhost::UrlFormatterServiceImpl>();
  services->url_technical2 = testhost::make<testhost::UrlTechnical2ServiceImpl>();
  services->clock = uvo::ref_ptr<pl::IClock>(clock.get());
  services->stream_skip = uvo::ref_ptr<pl::IStreamSkipCallbacks>(skip.get());
  services->error_statistics = uvo::ref_ptr<pl::IErrorStatistics>(statistics.get());
  services->configuration = uvo::ref_ptr<pl::IConfigurationStore>(configuration.get());
  processor = pl::Http1Processor::CreateWithSessions(
      uvo::ref_ptr<uvo::ITracer>(tracer.get()), settings, services,
      uvo::ref_ptr<tm::IConnectionInfoEx>(connection.get()), uvo::ref_ptr<tm::IConnectionController>(controller.get()),
      factories);
}

uvo::result_t Connection::Feed(std::uint32_t direction, std::string_view bytes) {
  if (!processor) Start();
  // A heap block of exactly the delivery's size, gone after the call.
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[bytes.size() + 1]);
  std::copy(bytes.begin(), bytes.end(), block.get());
  HostLock lock(*connection);
  return processor->ProcessData(direction, block.get(), block.get() + bytes.size());
}

uvo::result_t Connection::End(std::uint32_t direction) {
  if (!processor) Start();
  HostLock lock(*connection);
  return processor->EndOfData(direction);
}

void Connection::Resume() {
  HostLock lock(*connection);
  uvo::ref_ptr<pl::IResumableProtocolProcessor> resumable;
  // Unlike Feed, this does not start a processor, so one must exist already. If the interface is
  // not offered, nothing happens.
  if (uvo::succeeded(processor->QueryInterface(pl::IResumableProtocolProcessor::iid, resumable.put_void()))) {
    resumable->Resume();
  }
}

void Connection::Ping() {
  HostLock lock(*connection);
  uvo::ref_ptr<pl::IPing> ping;
  if (uvo::succeeded(processor->QueryInterface(pl::IPing::iid, ping.put_void()))) ping->Ping();
}

int Connection::Count(testhost::ControllerOp op) const {
  const auto ops = controller->ops();
  return static_cast<int>(std::count(ops.begin(), ops.end(), op));
}

bool Connection::Traced(std::string_view text, std::uint32_t level) const {
  for (const std::string& t : tracer->texts(level)) {
    // The whole text must match, not a part of it.
    if (t == text) return true;
  }
  return false;
}

std::vector<std::string> Cuts(std::string_view text, std::size_t at) {
  // Yields two pieces, either of which may be empty: "abcd" cut at 0 gives "" and "abcd". A cut
  // beyond the end makes substr throw.
  return {std::string(text.substr(0, at)), std::string(text.substr(at))};
}

}  // namespace http1_processor_test
