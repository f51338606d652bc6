#pragma once
// A data session as the request and response data sessions derive it, for tests: it hands each
// filter kind the module's access proxy of that kind (kind 1 of responses and kinds above 2 get
// none), or a session object the test sets instead, replaces messages through the shared
// replacement routine, and also gives the verdicts those sessions will give (stop all, go on
// alone, a replacement's original body sink, holds, awaits) directly, so that a test's filter
// reaches it from inside its calls.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/common/data_session.h"
#include "testhost/filter_session.h"

namespace session_test {

namespace http = traffic_processing::protocollers::http;
namespace pl = http::pipeline;

template <class F>
class TestSessionBase : public pl::DataSession<F> {
 public:
  using Base = pl::DataSession<F>;
  template <class... Args>
  explicit TestSessionBase(Args&&... args) : Base(std::forward<Args>(args)...) {}
  // As the derived sessions must: nothing handed out reaches the session past this point.
  ~TestSessionBase() override { this->ShutdownHandedOut(); }

  // The module's proxies, as the request side makes them (kinds 0 to 2) and the response side
  // (kinds 0 and 2, over the response header's two views).
  void MakeAccessProxies(http::IResponseMessageHeader* guarded = nullptr, http::IResponseMessageHeader* full = nullptr) {
    if constexpr (std::is_same_v<F, pl::IRequestFilterSession>) {
      (void)guarded;
      (void)full;
      for (std::uint32_t kind = 0; kind < 3; ++kind) {
        this->KeepAccessProxy(kind, pl::RequestSessionAccessProxy::Create(
                                        this->GetTracer(), {this->connection_.get(), this, this}, this->exchange_, kind));
      }
    } else {
      for (std::uint32_t kind : {0u, 2u}) {
        this->KeepAccessProxy(kind, pl::ResponseSessionAccessProxy::Create(this->GetTracer(),
                                                                            {this->connection_.get(), guarded, full, this, this},
                                                                            this->exchange_, kind));
      }
    }
  }

  // As Block does: the message stops and every filter leaves.
  void Stop() {
    this->blocked_ = 1;
    this->verdict_ = pl::kVerdictStop;
    this->exchange_.state = pl::kExchangeBlocked;
  }
  // As a replacement does: blocked, and the rest of the original body goes to `sink`.
  void Replace(pl::IHttpFilter* sink) {
    Stop();
    this->original_body_sink_ = uvo::ref_ptr<pl::IHttpFilter>(sink);
  }
  void HoldStep() { this->held_ = 1; }
  // As the request side's exclusive hold does: this filter goes on alone, the exchange is held
  // to its end.
  void GoOnAlone() {
    this->exchange_.exclusive = 1;
    this->verdict_ = pl::kVerdictExclusive;
  }
  void AddAwait(pl::FilterId filter, uvo::IShutdown* controller) {
    this->awaits_.push_back({filter, uvo::ref_ptr<uvo::IShutdown>(controller), 0, 0});
  }
  void SetDeferredReplacement(typename Base::M* message) {
    this->deferred_replacement_ = uvo::ref_ptr<typename Base::M>(message);
  }
  void DropAll() { this->DropAllFilters(); }
  // Removes the entries of that filter type.
  void EraseType(pl::FilterId type) {
    std::vector<std::uint64_t> serials;
    for (const pl::FilterEntry& entry : this->filters_) {
      if (entry.type == type) serials.push_back(entry.serial);
    }
    for (std::uint64_t serial : serials) this->EraseEntry(serial);
  }
  const pl::FilterEntry* EntryOfType(pl::FilterId type) const { return this->FindEntryOfType(type); }
  std::uint32_t verdict() const noexcept { return this->verdict_; }
  bool held() const noexcept { return this->held_ != 0; }
  bool blocked() const noexcept { return this->blocked_ != 0; }
  bool hold_discarded() const noexcept { return this->hold_discarded_ != 0; }
  bool has_deferred_replacement() const noexcept { return static_cast<bool>(this->deferred_replacement_); }
  bool has_original_body_sink() const noexcept { return static_cast<bool>(this->original_body_sink_); }

  // A session object of the test's for filters of `kind`, in place of the proxy; null restores it.
  void SetFilterSession(std::uint32_t kind, F* session) {
    if (kind < 3) sessions_[kind] = session;
  }
  F* GetFilterSession(std::uint32_t kind) override {
    if (kind >= 3) return nullptr;
    return sessions_[kind] ? sessions_[kind] : this->KeptAccessProxy(kind);
  }

  // Replacements as both derived sessions make them; the request side's rebuild of the
  // exchange is not this session's business.
  uvo::result_t ReplaceMessage(typename Base::M* message, std::int32_t* blocked, pl::IHttpFilter* sink) override {
    this->ReplaceByCurrentFilter(message, blocked, sink);
    return uvo::sOk;
  }
  uvo::result_t ReplaceMessage(const pl::AwaitingFilter& filter, typename Base::M* message, std::int32_t* blocked,
                               pl::IHttpFilter* sink) override {
    this->ReplaceByAwaitingFilter(filter, message, blocked, sink);
    return uvo::sOk;
  }

 private:
  F* sessions_[3] = {nullptr, nullptr, nullptr};
};

class RequestTestSession final : public TestSessionBase<pl::IRequestFilterSession> {
 public:
  using TestSessionBase::TestSessionBase;
  // The request side's exclusive hold (its refusal while suspended included).
  uvo::result_t HoldForExlusiveProcessing() override {
    if (IsAwaitingOrHeld()) return uvo::eUnspecified;
    GoOnAlone();
    this->held_ = 1;
    return uvo::sOk;
  }
  uvo::result_t PassToLinkedResponseFilter(uvo::IObject*) override { return uvo::eNotImplemented; }
  uvo::result_t ResponseWith(http::IResponseMessage*) override { return uvo::eNotImplemented; }
  uvo::result_t ResponseAsync(pl::IAsyncResponseCompletion*, pl::IAsyncResponseSender**) override {
    return uvo::eNotImplemented;
  }
  uvo::result_t KeepAlive() override { return uvo::eNotImplemented; }
  uvo::result_t ResponseWith(const pl::AwaitingFilter&, http::IResponseMessage*) override { return uvo::eNotImplemented; }
};

class ResponseTestSession final : public TestSessionBase<pl::IResponseFilterSession> {
 public:
  using TestSessionBase::TestSessionBase;
  uvo::result_t GetLinkedFilterObject(uvo::IObject** out) override {
    *out = nullptr;
    return uvo::eNotFound;
  }
};

template <class F>
struct SideOf;
template <>
struct SideOf<pl::IRequestFilterSession> {
  using Session = RequestTestSession;
  using FilterSession = testhost::RequestFilterSession;
  using FilterSessionImpl = testhost::RequestFilterSessionImpl;
  using Factory = pl::IRequestFilterFactory;
};
template <>
struct SideOf<pl::IResponseFilterSession> {
  using Session = ResponseTestSession;
  using FilterSession = testhost::ResponseFilterSession;
  using FilterSessionImpl = testhost::ResponseFilterSessionImpl;
  using Factory = pl::IResponseFilterFactory;
};

}  // namespace session_test
