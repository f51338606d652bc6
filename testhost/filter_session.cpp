/*
 * Implements the shared state behind the request and response session objects. An operation goes
 * through Record, which logs it and looks up the scripted answer; only a non-negative answer lets
 * the operation fill its output. GetConnectionInfo is logged the same way but takes its answer
 * from its own pair of settings. The mutex is not recursive, so the getters copy what they need
 * under it and let it go before they reach Record.
 */
#include "testhost/filter_session.h"

namespace testhost {

namespace tm = traffic_processing::traffic_monitor;
namespace http = traffic_processing::protocollers::http;
namespace pl = traffic_processing::protocollers::http::pipeline;

// Has to be kept in step with SessionOp; a value without a case comes out as "?".
const char* SessionOpName(SessionOp op) noexcept {
  switch (op) {
    case SessionOp::GetConnectionInfo: return "GetConnectionInfo";
    case SessionOp::GetController: return "GetController";
    case SessionOp::GetRequestHeader: return "GetRequestHeader";
    case SessionOp::GetResponseHeader: return "GetResponseHeader";
    case SessionOp::GetUrl: return "GetUrl";
    case SessionOp::GetFlags: return "GetFlags";
    case SessionOp::PassToLinkedResponseFilter: return "PassToLinkedResponseFilter";
    case SessionOp::GetLinkedFilterObject: return "GetLinkedFilterObject";
    case SessionOp::SetProcessingNotificationsCallback: return "SetProcessingNotificationsCallback";
    case SessionOp::Reserved: return "Reserved";
    case SessionOp::Block: return "Block";
    case SessionOp::Detach: return "Detach";
    case SessionOp::Hold: return "Hold";
    case SessionOp::ReplaceMessage: return "ReplaceMessage";
    case SessionOp::ResponseWith: return "ResponseWith";
    case SessionOp::ForceAwait: return "ForceAwait";
    case SessionOp::HoldForExlusiveProcessing: return "HoldForExlusiveProcessing";
    case SessionOp::ResponseAsync: return "ResponseAsync";
    case SessionOp::KeepAlive: return "KeepAlive";
    case SessionOp::InjectData: return "InjectData";
    case SessionOp::CutData: return "CutData";
  }
  return "?";
}

uvo::result_t FilterSessionState::HandOut(tm::IConnectionInfo** out) noexcept {
  ++requests_;
  // The answer of Record is dropped on purpose: this operation is scripted by SetResult, so a code
  // given to SetOpResult for it has no effect.
  Record({SessionOp::GetConnectionInfo});
  // Read once, so that the check and the returned value agree even if SetResult runs meanwhile.
  const uvo::result_t code = result_;
  // A refused call leaves *out as the caller had it; past this point *out is null or an object.
  if (uvo::failed(code)) return code;
  *out = nullptr;
  if (without_connection_ || !connection_) return code;
  // The interface is asked for through QueryInterface, not add_ref. If the query fails, the caller
  // sees a non-negative code with a null connection.
  void* p = nullptr;
  // As the message sessions do: the query's own answer is not passed on.
  if (!uvo::failed(connection_->QueryInterface(tm::IConnectionInfo::iid, &p)))
    *out = static_cast<tm::IConnectionInfo*>(p);
  return code;
}

void FilterSessionState::SetOpResult(SessionOp op, uvo::result_t code) {
  std::lock_guard lock(mutex_);
  // Overwrites an earlier code for the same operation; the new one stays in force until it is
  // replaced.
  results_[op] = code;
}

void FilterSessionState::SetRequestHeader(http::IRequestMessageHeader* header) {
  std::lock_guard lock(mutex_);
  request_header_ = uvo::ref_ptr<http::IRequestMessageHeader>(header);
}

void FilterSessionState::SetResponseHeader(http::IResponseMessageHeader* header) {
  std::lock_guard lock(mutex_);
  response_header_ = uvo::ref_ptr<http::IResponseMessageHeader>(header);
}

void FilterSessionState::SetUrl(traffic_processing::protocollers::IUrl* url) {
  std::lock_guard lock(mutex_);
  url_ = uvo::ref_ptr<traffic_processing::protocollers::IUrl>(url);
}

void FilterSessionState::SetLinkedObject(uvo::IObject* object) {
  std::lock_guard lock(mutex_);
  linked_ = uvo::ref_ptr<uvo::IObject>(object);
}

std::vector<FilterSessionState::Call> FilterSessionState::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<SessionOp> FilterSessionState::ops() const {
  std::lock_guard lock(mutex_);
  std::vector<SessionOp> ops;
  // Keeps the order of the calls and drops their arguments, which suits a comparison with an
  // expected sequence.
  for (const Call& call : calls_) ops.push_back(call.op);
  return ops;
}

std::vector<uvo::ref_ptr<AsyncRequestSessionController>> FilterSessionState::request_controllers() const {
  // The copied references keep the controllers alive for the test even after the filter has
  // released its own.
  std::lock_guard lock(mutex_);
  return request_controllers_;
}

std::vector<uvo::ref_ptr<AsyncResponseSessionController>> FilterSessionState::response_controllers() const {
  std::lock_guard lock(mutex_);
  return response_controllers_;
}

std::vector<uvo::ref_ptr<AsyncResponseSender>> FilterSessionState::senders() const {
  std::lock_guard lock(mutex_);
  return senders_;
}

uvo::result_t FilterSessionState::Record(Call call) noexcept {
  // Taken before the move below, so the lookup does not depend on the moved-from call.
  const SessionOp op = call.op;
  std::lock_guard lock(mutex_);
  try {
    calls_.push_back(std::move(call));
  } catch (...) {
    // The one case in which the scripted code is not used: the call could not be logged.
    return uvo::eOutOfMemory;
  }
  // Calls are logged whatever they answer, so a test also sees the refused ones.
  const auto it = results_.find(op);
  if (it != results_.end()) return it->second;
  return op == SessionOp::Reserved ? uvo::eNotImplemented : uvo::sOk;
}

uvo::result_t FilterSessionState::DoBlock(std::int32_t* partial) noexcept {
  const uvo::result_t code = Record({SessionOp::Block});
  // The output is optional here, so null is accepted; on a failure code it is not written.
  if (uvo::succeeded(code) && partial) *partial = answer_;
  return code;
}

uvo::result_t FilterSessionState::DoReplaceMessage(const void* message, std::int32_t* blocked, const void* sink) noexcept {
  // Both pointers are only noted. The session neither reads the new message nor sends anything to
  // the sink.
  const uvo::result_t code = Record({SessionOp::ReplaceMessage, 0, 0, message, sink});
  if (uvo::succeeded(code) && blocked) *blocked = answer_;
  return code;
}

uvo::result_t FilterSessionState::DoGetRequestHeader(http::IRequestMessageHeader** out) noexcept {
  // This local reference keeps the header alive between the unlock and the add_ref in Give, even
  // if SetRequestHeader replaces it in that gap.
  uvo::ref_ptr<http::IRequestMessageHeader> header;
  {
    std::lock_guard lock(mutex_);
    header = request_header_;
  }
  return Give(SessionOp::GetRequestHeader, header.get(), out);
}

uvo::result_t FilterSessionState::DoGetResponseHeader(http::IResponseMessageHeader** out) noexcept {
  uvo::ref_ptr<http::IResponseMessageHeader> header;
  {
    std::lock_guard lock(mutex_);
    header = response_header_;
  }
  return Give(SessionOp::GetResponseHeader, header.get(), out);
}

uvo::result_t FilterSessionState::DoGetUrl(traffic_processing::protocollers::IUrl** out) noexcept {
  uvo::ref_ptr<traffic_processing::protocollers::IUrl> url;
  {
    std::lock_guard lock(mutex_);
    url = url_;
  }
  return Give(SessionOp::GetUrl, url.get(), out);
}

uvo::result_t FilterSessionState::DoGetFlags(std::uint32_t* out) noexcept {
  const uvo::result_t code = Record({SessionOp::GetFlags});
  // Unlike Block, this writes without a null check, so out must be valid.
  if (uvo::succeeded(code)) *out = flags_;
  return code;
}

uvo::result_t FilterSessionState::DoGetLinkedFilterObject(uvo::IObject** out) noexcept {
  uvo::ref_ptr<uvo::IObject> linked;
  {
    std::lock_guard lock(mutex_);
    linked = linked_;
  }
  // Called after the block above has released the mutex, because Record locks it again.
  const uvo::result_t code = Record({SessionOp::GetLinkedFilterObject});
  *out = nullptr;
  if (uvo::failed(code)) return code;
  // Without an object even a scripted positive code turns into eNotFound; a scripted failure was
  // returned earlier and wins.
  if (!linked) return uvo::eNotFound;
  *out = linked.detach();
  return code;
}

uvo::result_t FilterSessionState::DoResponseAsync(const void* completion, pl::IAsyncResponseSender** out) noexcept {
  // The completion is logged by address only; nothing here calls it.
  return HandOutNew<AsyncResponseSenderImpl>(SessionOp::ResponseAsync, completion, senders_, out);
}

uvo::result_t RequestFilterSessionImpl::GetController(pl::IRequestSessionController** out) noexcept {
  // The interface is named explicitly because `this` and `out` would give the template two
  // different types to deduce.
  return Give<pl::IRequestSessionController>(SessionOp::GetController, this, out);
}

uvo::result_t ResponseFilterSessionImpl::GetController(pl::IResponseSessionController** out) noexcept {
  return Give<pl::IResponseSessionController>(SessionOp::GetController, this, out);
}

uvo::result_t ResponseFilterSessionImpl::InjectData(std::uint64_t offset, const std::uint8_t* begin,
                                                    const std::uint8_t* end) noexcept {
  std::string bytes;
  try {
    // Equal pointers, two nulls included, give an empty string. Otherwise the bytes are copied,
    // since the caller's buffer need not outlive the call.
    if (begin != end) bytes.assign(reinterpret_cast<const char*>(begin), end - begin);
  } catch (...) {
    // Here the call is missing from the log, because the copy fails before Record is reached.
    return uvo::eOutOfMemory;
  }
  // Three bytes "abc" at offset 10 are logged as a = 10, b = 0, data = "abc".
  return Record({SessionOp::InjectData, offset, 0, nullptr, nullptr, std::move(bytes)});
}

}  // namespace testhost
