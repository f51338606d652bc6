#pragma once
// The processor's side of an asynchronous response, for tests: records every response it is
// given to send.
#include <atomic>
#include <mutex>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/common/async_response_sender.h"
#include "testhost/host_object.h"

namespace testhost {

class AsyncResponseSenderInternalImpl
    : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IAsyncResponseSenderInternal> {
 public:
  // The responses sent, in order (a reference to each is kept).
  std::vector<uvo::ref_ptr<traffic_processing::protocollers::http::IResponseMessage>> sent() const;
  int sends() const noexcept { return sends_; }

  void Send(traffic_processing::protocollers::http::IResponseMessage* response) noexcept override;

 private:
  mutable std::mutex mutex_;
  std::atomic<int> sends_{0};
  std::vector<uvo::ref_ptr<traffic_processing::protocollers::http::IResponseMessage>> sent_;
};

using AsyncResponseSenderInternal = HostObject<AsyncResponseSenderInternalImpl>;

}  // namespace testhost
