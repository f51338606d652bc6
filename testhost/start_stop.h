#pragma once
// The host's start/stop service, for tests: records each call and answers a scripted code.
// CallLog is the one log that the Interceptor's host services can share, so that a test reads
// the order of calls across them ("CreateScope", "Register 1", "Start", "Stop", ...).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "testhost/host_object.h"

namespace testhost {

class CallLog {
 public:
  void Add(std::string entry);
  std::vector<std::string> entries() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class StartStopImpl : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IStartStop> {
 public:
  // Writes "Start" and "Stop" to `log`, or to a log of its own.
  explicit StartStopImpl(std::shared_ptr<CallLog> log = nullptr);

  // The answers of later calls; the module ignores them, so any code may be scripted.
  void SetStartResult(uvo::result_t code) noexcept { start_result_ = code; }
  void SetStopResult(uvo::result_t code) noexcept { stop_result_ = code; }

  int starts() const noexcept { return starts_; }
  int stops() const noexcept { return stops_; }
  // Started more often than stopped.
  bool running() const noexcept { return starts_ > stops_; }
  const std::shared_ptr<CallLog>& log() const noexcept { return log_; }

  uvo::result_t Start() noexcept override;
  uvo::result_t Stop() noexcept override;

 private:
  std::shared_ptr<CallLog> log_;
  std::atomic<int> starts_{0};
  std::atomic<int> stops_{0};
  std::atomic<uvo::result_t> start_result_{uvo::sOk};
  std::atomic<uvo::result_t> stop_result_{uvo::sOk};
};

using StartStop = HostObject<StartStopImpl>;

}  // namespace testhost
