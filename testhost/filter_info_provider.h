#pragma once
// The host's filter-information provider (0x7F3FFE61): a name and an order key per filter
// type, set by the test. An unknown type answers an empty name and order key 0. Tests may make
// it throw.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/component/filter_info.h"
#include "testhost/host_object.h"
#include "testhost/recording_switch.h"

namespace testhost {

class FilterInfoProviderImpl
    : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IFilterInfoProvider>,
      public RecordingSwitch {
 public:
  static constexpr std::size_t kAlways = std::numeric_limits<std::size_t>::max();

  struct Call {
    std::uint32_t type;
    std::uint32_t what;
  };

  void Set(std::uint32_t type, std::string name, std::uint32_t order_key);
  // The next `times` calls throw std::bad_alloc.
  void Fail(std::size_t times = 1);
  std::vector<Call> calls() const;

  traffic_processing::protocollers::http::pipeline::FilterRegistrationInfo GetFilterRegistrationInfo(
      std::uint32_t type, std::uint32_t what) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::pair<std::string, std::uint32_t>> filters_;
  std::size_t fail_left_ = 0;
  std::vector<Call> calls_;
};

using FilterInfoProvider = HostObject<FilterInfoProviderImpl>;

}  // namespace testhost
