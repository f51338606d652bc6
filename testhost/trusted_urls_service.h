#pragma once
// The host's trusted-URLs service (0xF670E09F): flags per URL text, as the test sets them
// (0 for any other text); failures can be injected and the texts asked about are kept.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "component/traffic_processing/traffic_monitor/trusted_urls/trusted_urls_service.h"
#include "testhost/host_object.h"
#include "testhost/recording_switch.h"

namespace testhost {

class TrustedUrlsServiceImpl : public uvo::object::Ifaces<traffic_processing::traffic_monitor::TrustedUrlsService>,
                               public RecordingSwitch {
 public:
  static constexpr std::size_t kAlways = std::numeric_limits<std::size_t>::max();

  void SetFlags(std::string url, std::uint32_t flags);
  // After `after` more calls, the next `times` calls answer `code` and leave the flags alone.
  void Fail(uvo::result_t code, std::size_t times = kAlways, std::size_t after = 0);
  void Succeed() { Fail(uvo::sOk, 0); }

  // The texts asked about, as the service read them (up to the NUL).
  std::vector<std::string> calls() const;

  uvo::result_t GetUrlTrust(const char* url, std::uint32_t* flags) noexcept override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::uint32_t> flags_;
  uvo::result_t fail_code_ = uvo::sOk;
  std::size_t fail_left_ = 0;
  std::size_t fail_after_ = 0;
  std::vector<std::string> calls_;
};

using TrustedUrlsService = HostObject<TrustedUrlsServiceImpl>;

}  // namespace testhost
