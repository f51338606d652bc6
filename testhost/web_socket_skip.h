#pragma once
// The host's web-socket skip service (0x53F9DFBF): answers scripted values (false until told)
// and records every question with copies of its texts.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "testhost/host_object.h"

namespace testhost {

class WebSocketSkipImpl : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IWebSocketSkip> {
 public:
  struct Call {
    uvo::IObject* process;
    std::string url;
    std::string protocol;
    std::vector<std::string> extensions;
  };

  // Every later question answers `skip`.
  void SetAnswer(bool skip);
  // The next question answers `skip`, before SetAnswer's answer applies again; queued answers
  // are used in order.
  void QueueAnswer(bool skip);
  std::vector<Call> calls() const;

  bool IsWebSocketSkipped(uvo::IObject* process, const uvo::types::string_t& url, const uvo::types::string_t& protocol,
                          const uvo::types::vector_t<uvo::types::string_t>& extensions) noexcept override;

 private:
  mutable std::mutex mutex_;
  bool answer_ = false;
  std::deque<bool> queued_;
  std::vector<Call> calls_;
};

using WebSocketSkip = HostObject<WebSocketSkipImpl>;

}  // namespace testhost
