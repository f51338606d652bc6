#pragma once
// The host's hold-veto service (0x650ABA75): answers scripted booleans (false until told), one
// answer for requests and one for responses, and counts and records every question.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "testhost/host_object.h"
#include "testhost/recording_switch.h"

namespace testhost {

class HoldVetoImpl : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IHoldVeto>,
                     public RecordingSwitch {
 public:
  using IRequestHeader = traffic_processing::protocollers::http::http_parser::IRequestHeader;
  using IResponseHeader = traffic_processing::protocollers::http::http_parser::IResponseHeader;

  struct Call {
    uvo::IObject* process;
    std::string request_target;
    std::uint16_t response_status;  // 0 for a request question
  };

  // Every later question of that side answers `veto`.
  void SetRequestAnswer(bool veto);
  void SetResponseAnswer(bool veto);
  int request_calls() const;
  int response_calls() const;
  std::vector<Call> calls() const;

  bool IsRequestHoldVetoed(uvo::IObject* process, const IRequestHeader& request) noexcept override;
  bool IsResponseHoldVetoed(uvo::IObject* process, const IRequestHeader& request,
                            const IResponseHeader& response) noexcept override;

 private:
  bool Answer(uvo::IObject* process, const IRequestHeader& request, std::uint16_t status, bool veto) noexcept;

  mutable std::mutex mutex_;
  bool request_answer_ = false;
  bool response_answer_ = false;
  int request_calls_ = 0;
  int response_calls_ = 0;
  std::vector<Call> calls_;
};

using HoldVeto = HostObject<HoldVetoImpl>;

}  // namespace testhost
