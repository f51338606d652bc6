/*
 * Ties the two halves of one HTTP exchange to a single flow and feeds it. The request half builds
 * the flow from the method and URL and passes it to the linked response half, which casts it back
 * and adds the status. Each half then hands out a body counter that holds a reference, so the flow
 * outlives both factory calls and ends only when its last holder lets go. Both factories answer
 * sFalse, without writing the out pointer, when the URL or the linked flow is absent.
 */
#include "testhost/filters/log_filter.h"

#include <string>

#include "component/uvo/rtl/query_interface_cast.h"

namespace testhost::filters {

namespace http = traffic_processing::protocollers::http;
namespace pl = http::pipeline;

namespace {

// Counts one side's body into the flow. The request half also reads, when it goes, whether
// another filter noted that it blocked or answered the request.
class BodyCounterImpl : public uvo::object::Ifaces<pl::IHttpFilter> {
 public:
  BodyCounterImpl(uvo::ref_ptr<Flow> flow, bool response, std::shared_ptr<FlowBook> book, const void* session)
      : flow_(std::move(flow)), response_(response), book_(std::move(book)), session_(session) {}
  ~BodyCounterImpl() {
    // The response half passes no book, so only the request half looks for a note.
    if (!book_) return;
    std::string note = book_->TakeNote(session_);
    // Set in the destructor body because flow_ is released only after it: if this is the last
    // holder, the line printed then already shows the outcome.
    if (!note.empty()) flow_->SetOutcome(std::move(note));
  }
  BodyCounterImpl(const BodyCounterImpl&) = delete;
  BodyCounterImpl& operator=(const BodyCounterImpl&) = delete;

  uvo::result_t ProcessData(const pl::DataRange* data) noexcept override {
    // A null range adds nothing; a run of 612 bytes adds 612.
    if (data) flow_->AddBody(response_, static_cast<std::uint64_t>(data->end - data->begin));
    return uvo::sOk;
  }
  uvo::result_t EndOfData(const pl::EndOfDataReason*) noexcept override { return uvo::sOk; }

 private:
  const uvo::ref_ptr<Flow> flow_;
  const bool response_;
  const std::shared_ptr<FlowBook> book_;  // null on the response side
  const void* const session_;             // only a key: the filter does not keep its session
};

using BodyCounter = HostObject<BodyCounterImpl>;

}  // namespace

uvo::result_t LogFilterImpl::CreateFilter(pl::IRequestFilterSession* session, pl::IHttpFilter** filter) noexcept {
  if (!session || !filter) return uvo::eInvalidArgument;
  try {
    uvo::ref_ptr<http::IRequestMessageHeader> header;
    http::RequestLine line;
    // Stays "?" when the header or its request line cannot be read; the flow is made all the same.
    std::string method = "?";
    if (uvo::succeeded(session->GetRequestHeader(header.put())) && header &&
        uvo::succeeded(header->GetRequestLine(line))) {
      method.assign(line.method.data(), line.method.size());
    }
    uvo::ref_ptr<traffic_processing::protocollers::IUrl> url;
    if (uvo::failed(session->GetUrl(url.put())) || !url) return uvo::sFalse;
    // Read before url is moved into the flow on the next line.
    std::string text = NativeUrl(url.get());
    auto flow = MakeFlow(book_, std::move(method), std::move(text), std::move(url));
    const uvo::result_t r = session->PassToLinkedResponseFilter(flow.get());
    // Without the link the response half would find no flow, so no counter is made.
    if (uvo::failed(r)) return r;
    *filter = BodyCounter::Create(std::move(flow), false, book_, session);
    return uvo::sOk;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

uvo::result_t LogFilterImpl::CreateFilter(pl::IResponseFilterSession* session, pl::IHttpFilter** filter) noexcept {
  if (!session || !filter) return uvo::eInvalidArgument;
  try {
    uvo::ref_ptr<uvo::IObject> linked;
    if (uvo::failed(session->GetLinkedFilterObject(linked.put())) || !linked) return uvo::sFalse;
    auto record = uvo::try_query_interface<IFlowRecord>(linked.get());
    if (!record) return uvo::sFalse;
    // IFlowRecord is answered by flows alone.
    uvo::ref_ptr<Flow> flow(static_cast<Flow*>(static_cast<FlowImpl*>(record.get())));
    uvo::ref_ptr<http::IResponseMessageHeader> header;
    http::StatusLine line;
    if (uvo::succeeded(session->GetResponseHeader(header.put())) && header &&
        uvo::succeeded(header->GetStatusLine(line))) {
      flow->SetStatus(line.code);
    }
    *filter = BodyCounter::Create(std::move(flow), true, nullptr, nullptr);
    return uvo::sOk;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

}  // namespace testhost::filters
