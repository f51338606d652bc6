/*
 * Each data run or end reason is recorded under the lock, then logged, then answered by the action
 * set for it, or by the stored result when there is none. A call uses the action it found while
 * recording, even if another is set meanwhile. Runs and ends are kept in separate lists, so only
 * the log shows their order relative to each other.
 */
#include "testhost/scripted_filter.h"

namespace testhost {

namespace pl = traffic_processing::protocollers::http::pipeline;

void ScriptedFilterImpl::OnProcessData(DataAction action) {
  std::lock_guard lock(mutex_);
  on_data_ = std::move(action);
}

void ScriptedFilterImpl::OnEndOfData(EndAction action) {
  std::lock_guard lock(mutex_);
  on_end_ = std::move(action);
}

std::vector<std::string> ScriptedFilterImpl::runs() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

std::string ScriptedFilterImpl::data() const {
  std::lock_guard lock(mutex_);
  std::string all;
  for (const std::string& run : runs_) all += run;
  return all;
}

std::vector<ScriptedFilterImpl::EndOfDataReason> ScriptedFilterImpl::ends() const {
  std::lock_guard lock(mutex_);
  return ends_;
}

int ScriptedFilterImpl::data_calls() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(runs_.size());
}

uvo::result_t ScriptedFilterImpl::ProcessData(const pl::DataRange* data) noexcept {
  std::string run;
  // A null or empty range still counts as a run, kept as an empty string.
  if (data && data->begin != data->end) run.assign(reinterpret_cast<const char*>(data->begin), data->end - data->begin);
  DataAction action;
  int call = 0;
  {
    std::lock_guard lock(mutex_);
    // Read before the push, so the first call gets 0.
    call = static_cast<int>(runs_.size());
    runs_.push_back(run);
    action = on_data_;
  }
  if (log_) log_->Add(name_ + " ProcessData " + run);
  return action ? action(run, call) : result_.load();
}

uvo::result_t ScriptedFilterImpl::EndOfData(const EndOfDataReason* reason) noexcept {
  // A null reason is taken as Complete.
  const EndOfDataReason r = reason ? *reason : EndOfDataReason::Complete;
  EndAction action;
  {
    std::lock_guard lock(mutex_);
    ends_.push_back(r);
    action = on_end_;
  }
  if (log_) log_->Add(name_ + (r == EndOfDataReason::Complete ? " EndOfData Complete" : " EndOfData Terminated"));
  return action ? action(r) : end_result_.load();
}

}  // namespace testhost
