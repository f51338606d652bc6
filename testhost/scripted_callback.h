#pragma once
// A processing-notification callback for tests: records each call's `last` flag and answers
// through a scripted action or result. Calls can go to a shared CallLog as
// "<name> OnDataSending last" or "<name> OnDataSending more".
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/common/http_filter.h"
#include "testhost/host_object.h"
#include "testhost/start_stop.h"

namespace testhost {

class ScriptedCallbackImpl
    : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IProcessingNotificationsCallback> {
 public:
  using Action = std::function<uvo::result_t(bool last)>;

  explicit ScriptedCallbackImpl(std::string name = "callback", std::shared_ptr<CallLog> log = nullptr)
      : name_(std::move(name)), log_(std::move(log)) {}

  void OnSending(Action action);
  void SetResult(uvo::result_t code) noexcept { result_ = code; }
  std::vector<bool> calls() const;

  uvo::result_t OnDataSending(bool last) noexcept override;

 private:
  const std::string name_;
  const std::shared_ptr<CallLog> log_;
  mutable std::mutex mutex_;
  Action action_;
  std::atomic<uvo::result_t> result_{uvo::sOk};
  std::vector<bool> calls_;
};

using ScriptedCallback = HostObject<ScriptedCallbackImpl>;

}  // namespace testhost
