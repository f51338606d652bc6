#pragma once
// The asynchronous response sender for tests: the first Send after creation delivers (the
// response is kept), later ones deliver nothing; every Send answers 0. After Shutdown nothing
// is delivered.
#include <atomic>
#include <mutex>

#include "component/traffic_processing/protocollers/http/pipeline/common/session_controller.h"
#include "testhost/host_object.h"

namespace testhost {

class AsyncResponseSenderImpl
    : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IAsyncResponseSender, uvo::IShutdown> {
 public:
  int sends() const noexcept { return sends_; }
  // The delivered response, or null.
  uvo::ref_ptr<traffic_processing::protocollers::http::IResponseMessage> delivered() const;
  bool shut_down() const noexcept { return shut_down_; }

  uvo::result_t Send(traffic_processing::protocollers::http::IResponseMessage* response) noexcept override;
  uvo::result_t Shutdown() noexcept override {
    shut_down_ = true;
    return uvo::sOk;
  }

 private:
  mutable std::mutex mutex_;
  std::atomic<int> sends_{0};
  std::atomic<bool> shut_down_{false};
  bool done_ = false;
  uvo::ref_ptr<traffic_processing::protocollers::http::IResponseMessage> delivered_;
};

using AsyncResponseSender = HostObject<AsyncResponseSenderImpl>;

}  // namespace testhost
