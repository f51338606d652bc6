/*
 * Stands in for the request and response session controllers: an overridden method hands its name
 * and arguments to Record, which logs the call, runs a waiting thrower if there is one, and
 * otherwise answers the scripted code or uvo::sOk. RecordingControllerOps holds the overrides both
 * directions share, and the two final classes add those of their own side. A test scripts the
 * answers, lets the code under test call the controller, then compares calls(). Out parameters are
 * logged but left unwritten, except in GetLinkedFilterObject. Nothing here locks, so calls must
 * not overlap between threads.
 */
#pragma once
// The data session's internal interfaces as the access proxies see them, for tests: every call
// is recorded with its arguments, answers a scripted code, or throws what the test scripts.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/common/internal_session_controller.h"

namespace proxy_test {

namespace http = traffic_processing::protocollers::http;
namespace pl = http::pipeline;

// Two calls are equal when the names match and the arguments match in order. Pointers compare by
// address, not by what they point to.
struct ControllerCall {
  std::string op;
  std::vector<const void*> args;  // pointers as given; numbers as their value
  bool operator==(const ControllerCall&) const = default;
};

class RecordingState {
 public:
  // The code answers all later calls of op until it is set again. op must be spelled as the method
  // passes it to Record; a name that matches no method has no effect.
  void SetAnswer(const std::string& op, uvo::result_t code) { answers_[op] = code; }
  // The next call of op runs `thrower` (which throws) instead of answering.
  void ThrowOn(const std::string& op, std::function<void()> thrower) { throws_[op] = std::move(thrower); }
  const std::vector<ControllerCall>& calls() const noexcept { return calls_; }
  // Drops the log only; scripted answers and waiting throwers stay in force.
  void Clear() { calls_.clear(); }

 protected:
  uvo::result_t Record(std::string op, std::vector<const void*> args) {
    // Logged before anything can throw, so a call that throws still shows up in calls(). op is
    // copied here because the lookups below need it.
    calls_.push_back({op, std::move(args)});
    if (const auto it = throws_.find(op); it != throws_.end()) {
      // Taken out of the map before it runs, because the throw leaves this function at once and
      // the entry would otherwise fire again. A thrower that returns normally falls through to the
      // scripted code.
      auto thrower = std::move(it->second);
      throws_.erase(it);
      thrower();
    }
    const auto it = answers_.find(op);
    return it == answers_.end() ? uvo::sOk : it->second;
  }
  // Lets offsets and lengths share the pointer list: an offset of 16 is logged as the pointer
  // value 16, which is compared but not dereferenced.
  static const void* Number(std::uint64_t n) noexcept { return reinterpret_cast<const void*>(n); }

 private:
  std::vector<ControllerCall> calls_;
  std::map<std::string, uvo::result_t> answers_;
  std::map<std::string, std::function<void()>> throws_;
};

// What both sides share: the current filter's verdicts and the edits.
template <class Base, class M>
class RecordingControllerOps : public Base, public pl::IInternalSessionDataModifier, public RecordingState {
 public:
  uvo::result_t Hold() override { return Record("Hold", {}); }
  uvo::result_t Block(std::int32_t* partial) override { return Record("Block", {partial}); }
  uvo::result_t ReplaceMessage(M* message, std::int32_t* blocked, pl::IHttpFilter* sink) override {
    return Record("ReplaceMessage", {message, blocked, sink});
  }
  uvo::result_t Detach() override { return Record("Detach", {}); }
  uvo::result_t SetProcessingNotificationsCallback(pl::IProcessingNotificationsCallback* callback) override {
    return Record("SetProcessingNotificationsCallback", {callback});
  }
  uvo::result_t InjectData(std::uint64_t offset, const std::uint8_t* begin, const std::uint8_t* end) override {
    return Record("InjectData", {Number(offset), begin, end});
  }
  uvo::result_t CutData(std::uint64_t offset, std::uint64_t length) override {
    return Record("CutData", {Number(offset), Number(length)});
  }
};

class RecordingRequestController final
    : public RecordingControllerOps<pl::IInternalRequestSessionController, http::IRequestMessage> {
 public:
  uvo::result_t PassToLinkedResponseFilter(uvo::IObject* object) override {
    return Record("PassToLinkedResponseFilter", {object});
  }
  uvo::result_t ResponseWith(http::IResponseMessage* response) override { return Record("ResponseWith", {response}); }
  uvo::result_t HoldForExlusiveProcessing() override { return Record("HoldForExlusiveProcessing", {}); }
  uvo::result_t ResponseAsync(pl::IAsyncResponseCompletion* completion, pl::IAsyncResponseSender** out) override {
    return Record("ResponseAsync", {completion, out});
  }
  uvo::result_t KeepAlive() override { return Record("KeepAlive", {}); }
  uvo::result_t ForceAwait(pl::IAsyncRequestSessionController** out) override { return Record("ForceAwait", {out}); }
};

class RecordingResponseController final
    : public RecordingControllerOps<pl::IInternalResponseSessionController, http::IResponseMessage> {
 public:
  // What GetLinkedFilterObject hands out (a reference is added); null hands out nothing.
  void SetLinked(uvo::IObject* object) { linked_ = object; }

  uvo::result_t GetLinkedFilterObject(uvo::IObject** out) override {
    // Recorded first, so a thrower leaves *out untouched. A scripted failure code does not stop
    // the object from being handed out, and the caller then owns the added reference.
    const uvo::result_t code = Record("GetLinkedFilterObject", {out});
    *out = linked_ ? uvo::add_ref(linked_) : nullptr;
    return code;
  }
  uvo::result_t ForceAwait(pl::IAsyncResponseSessionController** out) override { return Record("ForceAwait", {out}); }

 private:
  // Borrowed: no reference is held here, so the test keeps the object alive while it is set.
  uvo::IObject* linked_ = nullptr;
};

}  // namespace proxy_test
