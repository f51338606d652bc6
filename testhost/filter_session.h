/*
 * Builds the session objects in three layers. FilterSessionState holds the script and the call log
 * and does the work in non-virtual helpers. FilterSessionOps turns the operations common to both
 * sides into overrides that forward to those helpers, and the two Impl classes add what only one
 * side has. A call thus runs from an override through a helper to Record, and back with the
 * scripted code. Scripting and reading the log may happen on other threads than the calls.
 */
#pragma once
// The session objects that message sessions hand to filter factories, for tests. Like the
// module's own, one object per side answers the filter session and its controllers (request:
// IRequestFilterSession, IRequestSessionController, IRequestSessionExclusiveController,
// IRequestSessionControllerPing; response: IResponseFilterSession, IResponseSessionController,
// IResponseSessionDataInjector). Every operation is recorded with its arguments and answers a
// scripted code; getters hand out what the test gave, with one reference for the caller.
// ForceAwait and ResponseAsync hand out new recording asynchronous objects.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/common/filter_session.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/session_controller.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "testhost/async_response_sender.h"
#include "testhost/async_session_controller.h"
#include "testhost/host_object.h"

namespace testhost {

// Names a logged call and serves as the key for its scripted answer. Operations found on both
// sides, such as Block or ForceAwait, share one value; each session object has its own script, so
// the sides do not mix.
enum class SessionOp {
  GetConnectionInfo,
  GetController,
  GetRequestHeader,
  GetResponseHeader,
  GetUrl,
  GetFlags,
  PassToLinkedResponseFilter,
  GetLinkedFilterObject,
  SetProcessingNotificationsCallback,
  // Shared by all reserved slots of a side, so one scripted code answers each of them; Call::a
  // tells them apart.
  Reserved,
  Block,
  Detach,
  Hold,
  ReplaceMessage,
  ResponseWith,
  ForceAwait,
  HoldForExlusiveProcessing,
  ResponseAsync,
  KeepAlive,
  InjectData,
  CutData,
};

const char* SessionOpName(SessionOp op) noexcept;

// The overrides reach this state through the protected helpers, while the test uses the public
// part. Setters affect later calls only; what was already handed out or logged stays as it is.
class FilterSessionState {
 public:
  // Filled by position, as in {op, 0, 0, object}, so the order of the fields matters: swapping a
  // and b would still compile but would log a CutData length as its offset.
  struct Call {
    SessionOp op;
    std::uint64_t a = 0;              // Reserved: the slot; InjectData, CutData: the offset
    std::uint64_t b = 0;              // CutData: the length
    // An address without a reference, so it may outlive its object: compare it, do not dereference
    // it. It is the address of the interface that was passed, which can differ from that of the
    // whole object under multiple inheritance.
    const void* object = nullptr;     // the object passed in (message, callback, completion...)
    const void* second = nullptr;     // ReplaceMessage: the original-body sink
    std::string data = {};            // InjectData: the bytes
  };

  // The connection handed out (a reference is kept); null hands out nothing.
  explicit FilterSessionState(traffic_processing::traffic_monitor::IConnectionInfo* connection = nullptr) noexcept
      : connection_(connection) {}

  // The answer of later GetConnectionInfo calls: a negative code hands out nothing; with
  // `without_connection` a non-negative code comes with a null connection.
  void SetResult(uvo::result_t code, bool without_connection = false) noexcept {
    // Two separate atomics, not one step: set them before the calls they are meant for.
    result_ = code;
    without_connection_ = without_connection;
  }
  // Counts refused calls too, since the counter goes up before the code is looked at.
  int connection_requests() const noexcept { return requests_.load(); }

  // The answer of every later call of op (GetConnectionInfo: see SetResult). A negative code
  // hands out nothing. Reserved slots answer eNotImplemented unless scripted.
  void SetOpResult(SessionOp op, uvo::result_t code);
  // What Block writes to `partial` and ReplaceMessage to `blocked`.
  void SetAnswer(std::int32_t value) noexcept { answer_ = value; }
  // Keeps a reference and drops the one to the previous header. After null, the getter still
  // succeeds but hands out a null pointer, unlike GetLinkedFilterObject.
  void SetRequestHeader(traffic_processing::protocollers::http::IRequestMessageHeader* header);
  void SetResponseHeader(traffic_processing::protocollers::http::IResponseMessageHeader* header);
  void SetUrl(traffic_processing::protocollers::IUrl* url);
  void SetFlags(std::uint32_t flags) noexcept { flags_ = flags; }
  // What GetLinkedFilterObject hands out; null answers eNotFound with a null object.
  void SetLinkedObject(uvo::IObject* object);

  // A copy, so it can be walked while further calls arrive.
  std::vector<Call> calls() const;
  std::vector<SessionOp> ops() const;
  // The asynchronous objects handed out so far.
  std::vector<uvo::ref_ptr<AsyncRequestSessionController>> request_controllers() const;
  std::vector<uvo::ref_ptr<AsyncResponseSessionController>> response_controllers() const;
  std::vector<uvo::ref_ptr<AsyncResponseSender>> senders() const;

 protected:
  // Serves GetConnectionInfo on both sides.
  uvo::result_t HandOut(traffic_processing::traffic_monitor::IConnectionInfo** out) noexcept;
  // Records the call and answers the scripted code.
  uvo::result_t Record(Call call) noexcept;
  // Must not be called with mutex_ held, because Record locks it. The object has to stay alive
  // until add_ref, which is why the getters pass a pointer from a local reference.
  template <class I>
  uvo::result_t Give(SessionOp op, I* object, I** out) noexcept {
    const uvo::result_t code = Record({op});
    // *out is left alone here, so a caller that reads it after a failure sees its own old value.
    if (uvo::failed(code)) return code;
    *out = object ? uvo::add_ref(object) : nullptr;
    // Returns the scripted code, not a plain sOk, so that a filter can be tried with other
    // non-negative answers.
    return code;
  }
  uvo::result_t DoBlock(std::int32_t* partial) noexcept;
  uvo::result_t DoReplaceMessage(const void* message, std::int32_t* blocked, const void* sink) noexcept;
  uvo::result_t DoGetRequestHeader(traffic_processing::protocollers::http::IRequestMessageHeader** out) noexcept;
  uvo::result_t DoGetResponseHeader(traffic_processing::protocollers::http::IResponseMessageHeader** out) noexcept;
  uvo::result_t DoGetUrl(traffic_processing::protocollers::IUrl** out) noexcept;
  uvo::result_t DoGetFlags(std::uint32_t* out) noexcept;
  // The type of `out` picks between the two overloads, and with it the class to create and the
  // list that keeps it.
  uvo::result_t DoForceAwait(traffic_processing::protocollers::http::pipeline::IAsyncRequestSessionController** out) noexcept {
    return HandOutNew<AsyncRequestSessionControllerImpl>(SessionOp::ForceAwait, nullptr, request_controllers_, out);
  }
  uvo::result_t DoForceAwait(traffic_processing::protocollers::http::pipeline::IAsyncResponseSessionController** out) noexcept {
    return HandOutNew<AsyncResponseSessionControllerImpl>(SessionOp::ForceAwait, nullptr, response_controllers_, out);
  }
  // Records the call, makes a new C, keeps it in `made` and hands it out.
  template <class C, class I>
  uvo::result_t HandOutNew(SessionOp op, const void* object, std::vector<uvo::ref_ptr<HostObject<C>>>& made, I** out) noexcept {
    // Comes first for two reasons: a scripted failure then creates nothing, and Record is done
    // with the mutex before it is locked below.
    const uvo::result_t code = Record({op, 0, 0, object});
    if (uvo::failed(code)) return code;
    try {
      auto created = make<C>();
      // Guards `made`, which has to be one of this object's own lists for the lock to mean
      // anything.
      std::lock_guard lock(mutex_);
      // Stored before detach gives the first reference away. If push_back throws, `created` still
      // owns the object and frees it, and *out has not been written.
      made.push_back(created);
      *out = created.detach();
      return code;
    } catch (...) {
      // The call remains in the log although it failed, since Record ran earlier.
      return uvo::eOutOfMemory;
    }
  }
  uvo::result_t DoResponseAsync(const void* completion,
                                traffic_processing::protocollers::http::pipeline::IAsyncResponseSender** out) noexcept;
  uvo::result_t DoGetLinkedFilterObject(uvo::IObject** out) noexcept;

 private:
  // Set only by the constructor, so it is read without the mutex.
  uvo::ref_ptr<traffic_processing::traffic_monitor::IConnectionInfo> connection_;
  // Answers GetConnectionInfo alone; the other operations look in results_.
  std::atomic<uvo::result_t> result_{uvo::sOk};
  std::atomic<bool> without_connection_{false};
  std::atomic<int> requests_{0};
  std::atomic<std::int32_t> answer_{0};
  std::atomic<std::uint32_t> flags_{0};

  // Guards the members below it. Those above are atomics or do not change after construction.
  // Mutable because the const readers lock it too.
  mutable std::mutex mutex_;
  // Holds only the scripted operations; one without an entry gets the default answer from Record.
  std::map<SessionOp, uvo::result_t> results_;
  std::vector<Call> calls_;
  uvo::ref_ptr<traffic_processing::protocollers::http::IRequestMessageHeader> request_header_;
  uvo::ref_ptr<traffic_processing::protocollers::http::IResponseMessageHeader> response_header_;
  uvo::ref_ptr<traffic_processing::protocollers::IUrl> url_;
  // Stays set when it is handed out, so repeated calls give the same object, each time with a new
  // reference.
  uvo::ref_ptr<uvo::IObject> linked_;
  // These three lists only grow: a created object lives at least as long as the session, even if
  // the filter lets go of it at once.
  std::vector<uvo::ref_ptr<AsyncRequestSessionController>> request_controllers_;
  std::vector<uvo::ref_ptr<AsyncResponseSessionController>> response_controllers_;
  std::vector<uvo::ref_ptr<AsyncResponseSender>> senders_;
};

// The operations both sides' session objects have, over the interfaces they list.
template <class Interfaces>
class FilterSessionOps : public Interfaces, public FilterSessionState {
 public:
  using FilterSessionState::FilterSessionState;

  // From here on each override forwards and adds nothing, so a change in behaviour belongs in
  // FilterSessionState, where it reaches both sides.
  uvo::result_t GetConnectionInfo(traffic_processing::traffic_monitor::IConnectionInfo** out) noexcept override {
    return HandOut(out);
  }
  // Present on the response side too, where the request header has to be scripted separately on
  // that session object.
  uvo::result_t GetRequestHeader(traffic_processing::protocollers::http::IRequestMessageHeader** out) noexcept override {
    return DoGetRequestHeader(out);
  }
  uvo::result_t GetUrl(traffic_processing::protocollers::IUrl** out) noexcept override { return DoGetUrl(out); }
  uvo::result_t GetFlags(std::uint32_t* out) noexcept override { return DoGetFlags(out); }
  uvo::result_t Block(std::int32_t* partial) noexcept override { return DoBlock(partial); }
  // Only logged: later operations answer as before, so a test has to check the log to learn that a
  // filter detached.
  uvo::result_t Detach() noexcept override { return Record({SessionOp::Detach}); }
  uvo::result_t Hold() noexcept override { return Record({SessionOp::Hold}); }
};

// The controllers are further interfaces of this same object, so calls made through any of them
// land in one log, in the order in which they came.
class RequestFilterSessionImpl
    : public FilterSessionOps<uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IRequestFilterSession,
                                                  traffic_processing::protocollers::http::pipeline::IRequestSessionController,
                                                  traffic_processing::protocollers::http::pipeline::IRequestSessionExclusiveController,
                                                  traffic_processing::protocollers::http::pipeline::IRequestSessionControllerPing>> {
 public:
  using FilterSessionOps::FilterSessionOps;
  using IHttpFilter = traffic_processing::protocollers::http::pipeline::IHttpFilter;

  // IRequestFilterSession
  uvo::result_t GetController(traffic_processing::protocollers::http::pipeline::IRequestSessionController** out) noexcept override;
  // The object is noted but not carried over to a response session; a test that wants it to arrive
  // there passes it to SetLinkedObject itself.
  uvo::result_t PassToLinkedResponseFilter(uvo::IObject* object) noexcept override {
    return Record({SessionOp::PassToLinkedResponseFilter, 0, 0, object});
  }
  // Logs the slot, 9, not the 7 in the name; Reserved8 likewise logs 10. A test that looks for the
  // call has to compare Call::a with the slot.
  uvo::result_t Reserved7() noexcept override { return Record({SessionOp::Reserved, 9}); }
  uvo::result_t Reserved8() noexcept override { return Record({SessionOp::Reserved, 10}); }
  // IRequestSessionController
  uvo::result_t ReplaceMessage(traffic_processing::protocollers::http::IRequestMessage* message, std::int32_t* blocked,
                               IHttpFilter* sink) noexcept override {
    return DoReplaceMessage(message, blocked, sink);
  }
  uvo::result_t ResponseWith(traffic_processing::protocollers::http::IResponseMessage* response) noexcept override {
    // The response is logged by address and no reference is taken, so a test that wants to look
    // into it must keep it alive.
    return Record({SessionOp::ResponseWith, 0, 0, response});
  }
  uvo::result_t ForceAwait(traffic_processing::protocollers::http::pipeline::IAsyncRequestSessionController** out) noexcept override {
    return DoForceAwait(out);
  }
  // IRequestSessionExclusiveController
  uvo::result_t HoldForExlusiveProcessing() noexcept override { return Record({SessionOp::HoldForExlusiveProcessing}); }
  // The completion goes to the log and the new sender to both the caller and senders(), which is
  // where a test finds it.
  uvo::result_t ResponseAsync(traffic_processing::protocollers::http::pipeline::IAsyncResponseCompletion* completion,
                              traffic_processing::protocollers::http::pipeline::IAsyncResponseSender** out) noexcept override {
    return DoResponseAsync(completion, out);
  }
  // IRequestSessionControllerPing
  uvo::result_t KeepAlive() noexcept override { return Record({SessionOp::KeepAlive}); }
};

// Has no ResponseWith, exclusive hold or ping; instead it adds the response header, the linked
// object and the data operations.
class ResponseFilterSessionImpl
    : public FilterSessionOps<uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IResponseFilterSession,
                                                  traffic_processing::protocollers::http::pipeline::IResponseSessionController,
                                                  traffic_processing::protocollers::http::pipeline::IResponseSessionDataInjector>> {
 public:
  using FilterSessionOps::FilterSessionOps;
  using IHttpFilter = traffic_processing::protocollers::http::pipeline::IHttpFilter;

  // IResponseFilterSession
  uvo::result_t GetController(traffic_processing::protocollers::http::pipeline::IResponseSessionController** out) noexcept override;
  uvo::result_t GetResponseHeader(traffic_processing::protocollers::http::IResponseMessageHeader** out) noexcept override {
    return DoGetResponseHeader(out);
  }
  // The only getter that turns a missing object into an error code; it also clears *out when it
  // fails.
  uvo::result_t GetLinkedFilterObject(uvo::IObject** out) noexcept override { return DoGetLinkedFilterObject(out); }
  // The callback is neither kept nor invoked. A test that wants notifications takes its address
  // from the log or calls its own object directly.
  uvo::result_t SetProcessingNotificationsCallback(
      traffic_processing::protocollers::http::pipeline::IProcessingNotificationsCallback* callback) noexcept override {
    return Record({SessionOp::SetProcessingNotificationsCallback, 0, 0, callback});
  }
  // Logged with slot 11, in the same way as the request side's reserved slots.
  uvo::result_t Reserved9() noexcept override { return Record({SessionOp::Reserved, 11}); }
  // IResponseSessionController
  uvo::result_t ReplaceMessage(traffic_processing::protocollers::http::IResponseMessage* message, std::int32_t* blocked,
                               IHttpFilter* sink) noexcept override {
    return DoReplaceMessage(message, blocked, sink);
  }
  // Resolves to the response overload of DoForceAwait, so the new object shows up in
  // response_controllers().
  uvo::result_t ForceAwait(traffic_processing::protocollers::http::pipeline::IAsyncResponseSessionController** out) noexcept override {
    return DoForceAwait(out);
  }
  // IResponseSessionDataInjector
  uvo::result_t InjectData(std::uint64_t offset, const std::uint8_t* begin, const std::uint8_t* end) noexcept override;
  // No body is held here, so nothing is cut and no range is checked: CutData(100, 20) is just
  // logged as a = 100, b = 20.
  uvo::result_t CutData(std::uint64_t offset, std::uint64_t length) noexcept override {
    return Record({SessionOp::CutData, offset, length});
  }
};

using RequestFilterSession = HostObject<RequestFilterSessionImpl>;
using ResponseFilterSession = HostObject<ResponseFilterSessionImpl>;

}  // namespace testhost
