#pragma once
// The host's configuration store (0x9CAA2097): boolean and integer values by key as the test
// sets them; an unknown key answers {false or 0, not found}. The keys asked for are kept exactly as passed
// (pointer and length), so a test sees a wrong length.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "testhost/host_object.h"
#include "testhost/recording_switch.h"

namespace testhost {

class ConfigurationStoreImpl
    : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IConfigurationStore>,
      public RecordingSwitch {
 public:
  // The answer for `key`, found or not (a store may answer a value it did not find).
  void Set(std::string key, bool value, bool found = true);
  void SetInteger(std::string key, std::uint64_t value, bool found = true);
  std::vector<std::string> keys_asked() const;

  traffic_processing::protocollers::http::pipeline::ConfigurationBool GetBool(const char* key,
                                                                              std::size_t length) noexcept override;
  traffic_processing::protocollers::http::pipeline::ConfigurationInteger GetInteger(
      const char* key, std::size_t length) noexcept override;

 private:
  // The value asked for, or {0 or false, not found}; the key is kept either way.
  template <class Value>
  Value Lookup(const std::map<std::string, Value>& values, const char* key, std::size_t length) noexcept;

  mutable std::mutex mutex_;
  std::map<std::string, traffic_processing::protocollers::http::pipeline::ConfigurationBool> values_;
  std::map<std::string, traffic_processing::protocollers::http::pipeline::ConfigurationInteger> integers_;
  std::vector<std::string> asked_;
};

using ConfigurationStore = HostObject<ConfigurationStoreImpl>;

}  // namespace testhost
