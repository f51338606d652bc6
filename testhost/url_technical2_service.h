#pragma once
// The host's second URL service (0x7916923B). By default the second technical form is the
// input unchanged; tests may set their own answer, inject failures and inspect the calls.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "component/traffic_processing/helpers/url_services.h"
#include "testhost/host_object.h"
#include "testhost/recording_switch.h"

namespace testhost {

class UrlTechnical2ServiceImpl : public uvo::object::Ifaces<traffic_processing::helpers::UrlTechnical2Service>,
                                 public RecordingSwitch {
 public:
  static constexpr std::size_t kAlways = std::numeric_limits<std::size_t>::max();

  struct Call {
    std::string input;
    std::uint32_t form;
  };

  // The next `times` calls answer `code` and leave the output alone.
  void Fail(uvo::result_t code, std::size_t times = kAlways);
  void Succeed() { Fail(uvo::sOk, 0); }
  // Replaces the default answer; runs outside the service's lock.
  void SetAnswer(std::function<std::string(std::string_view)> answer);

  std::vector<Call> calls() const;

  uvo::result_t MakeTechnical2(const uvo::types::string_t* url, const std::uint32_t* form,
                               uvo::types::string_t* technical2) noexcept override;

 private:
  mutable std::mutex mutex_;
  // Set once a failure or answer is scripted: until then, a call that keeps no record takes no lock.
  std::atomic<bool> scripted_{false};
  uvo::result_t fail_code_ = uvo::sOk;
  std::size_t fail_left_ = 0;
  std::function<std::string(std::string_view)> answer_;
  std::vector<Call> calls_;
};

using UrlTechnical2Service = HostObject<UrlTechnical2ServiceImpl>;

}  // namespace testhost
