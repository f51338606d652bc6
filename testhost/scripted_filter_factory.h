#pragma once
// Request and response filter factories for tests: CreateFilter runs a scripted action with the
// session it was given, hands out the scripted filter (a new reference, or nothing) and answers
// the scripted result. The sessions given are recorded.
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/common/filter_factory.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/filter_session.h"
#include "testhost/host_object.h"

namespace testhost {

template <class Factory, class Session>
class ScriptedFilterFactoryImpl : public uvo::object::Ifaces<Factory> {
 public:
  using IHttpFilter = traffic_processing::protocollers::http::pipeline::IHttpFilter;
  using Action = std::function<void(Session* session)>;

  explicit ScriptedFilterFactoryImpl(uvo::result_t result = uvo::sOk, uvo::ref_ptr<IHttpFilter> filter = nullptr)
      : result_(result), filter_(std::move(filter)) {}

  void SetResult(uvo::result_t code) noexcept { result_ = code; }
  // Handed out by every later call; null hands out nothing.
  void SetFilter(uvo::ref_ptr<IHttpFilter> filter) {
    std::lock_guard lock(mutex_);
    filter_ = std::move(filter);
  }
  // Runs inside every later call, before the filter is handed out.
  void SetAction(Action action) {
    std::lock_guard lock(mutex_);
    action_ = std::move(action);
  }
  int calls() const noexcept { return calls_; }
  std::vector<Session*> sessions() const {
    std::lock_guard lock(mutex_);
    return sessions_;
  }

  uvo::result_t CreateFilter(Session* session, IHttpFilter** filter) noexcept override {
    ++calls_;
    Action action;
    uvo::ref_ptr<IHttpFilter> out;
    {
      std::lock_guard lock(mutex_);
      sessions_.push_back(session);
      action = action_;
      out = filter_;
    }
    if (action) action(session);
    if (out && filter) *filter = out.detach();
    return result_;
  }

 private:
  mutable std::mutex mutex_;
  std::atomic<uvo::result_t> result_;
  uvo::ref_ptr<IHttpFilter> filter_;
  Action action_;
  std::atomic<int> calls_{0};
  std::vector<Session*> sessions_;
};

using ScriptedRequestFilterFactoryImpl =
    ScriptedFilterFactoryImpl<traffic_processing::protocollers::http::pipeline::IRequestFilterFactory,
                              traffic_processing::protocollers::http::pipeline::IRequestFilterSession>;
using ScriptedResponseFilterFactoryImpl =
    ScriptedFilterFactoryImpl<traffic_processing::protocollers::http::pipeline::IResponseFilterFactory,
                              traffic_processing::protocollers::http::pipeline::IResponseFilterSession>;
using ScriptedRequestFilterFactory = HostObject<ScriptedRequestFilterFactoryImpl>;
using ScriptedResponseFilterFactory = HostObject<ScriptedResponseFilterFactoryImpl>;

}  // namespace testhost
