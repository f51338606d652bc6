#pragma once
// A filter for tests (also usable as a replacement's original-body sink): records a copy of
// every run and each end reason, and answers each call through a scripted action, which may
// reach the data session directly, or a scripted result. Calls can also go to a shared CallLog
// as "<name> ProcessData <run>" and "<name> EndOfData Complete|Terminated".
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

class ScriptedFilterImpl : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IHttpFilter> {
 public:
  using EndOfDataReason = traffic_processing::protocollers::http::pipeline::EndOfDataReason;
  // The run (copied) and the number of earlier ProcessData calls; answers the call's result.
  using DataAction = std::function<uvo::result_t(const std::string& run, int call)>;
  using EndAction = std::function<uvo::result_t(EndOfDataReason reason)>;

  explicit ScriptedFilterImpl(std::string name = "filter", std::shared_ptr<CallLog> log = nullptr)
      : name_(std::move(name)), log_(std::move(log)) {}

  void OnProcessData(DataAction action);
  void OnEndOfData(EndAction action);
  // The answers when no action is set (0 by default).
  void SetResult(uvo::result_t code) noexcept { result_ = code; }
  void SetEndResult(uvo::result_t code) noexcept { end_result_ = code; }

  const std::string& name() const noexcept { return name_; }
  std::vector<std::string> runs() const;
  // The runs joined.
  std::string data() const;
  std::vector<EndOfDataReason> ends() const;
  int data_calls() const;

  uvo::result_t ProcessData(const traffic_processing::protocollers::http::pipeline::DataRange* data) noexcept override;
  uvo::result_t EndOfData(const EndOfDataReason* reason) noexcept override;

 private:
  const std::string name_;
  const std::shared_ptr<CallLog> log_;
  mutable std::mutex mutex_;
  DataAction on_data_;
  EndAction on_end_;
  std::atomic<uvo::result_t> result_{uvo::sOk};
  std::atomic<uvo::result_t> end_result_{uvo::sOk};
  std::vector<std::string> runs_;
  std::vector<EndOfDataReason> ends_;
};

using ScriptedFilter = HostObject<ScriptedFilterImpl>;

}  // namespace testhost
