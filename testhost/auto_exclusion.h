#pragma once
// The host's automatic-exclusion service (0xBBD236B6): records every exclusion with its
// arguments (the host text copied) and answers a scripted code.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "testhost/host_object.h"

namespace testhost {

class AutoExclusionImpl : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IAutoExclusion> {
 public:
  // One logged request. The process is kept as a bare pointer that holds no reference, so use it
  // to compare identity; the host is an own copy and stays valid after the call.
  struct Call {
    uvo::IObject* process;
    std::string host;
    std::uint16_t port;
    std::uint32_t first;
    std::uint32_t second;
    std::uint32_t third;
  };

  void SetResult(uvo::result_t code) noexcept;
  std::vector<Call> calls() const;
  int reserved_calls() const;

  uvo::result_t Reserved() noexcept override;
  uvo::result_t Exclude(uvo::IObject* process, const uvo::types::string_t& host, std::uint16_t port,
                        std::uint32_t first, std::uint32_t second, std::uint32_t third) noexcept override;

 private:
  // Mutable because the const getters lock it too.
  mutable std::mutex mutex_;
  // Exclusions succeed until SetResult says otherwise.
  uvo::result_t result_ = uvo::sOk;
  std::vector<Call> calls_;
  int reserved_calls_ = 0;
};

using AutoExclusion = HostObject<AutoExclusionImpl>;

}  // namespace testhost
