#pragma once
// The host's environment-string expansion (0x6DD4BCBB) over the process environment: each
// "%NAME%" of a defined variable becomes its value, an undefined one stays as it is. Tests may
// make it fail.
#include <cstddef>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "component/traffic_processing/helpers/environment_expansion.h"
#include "testhost/host_object.h"

namespace testhost {

class EnvironmentExpansionImpl : public uvo::object::Ifaces<traffic_processing::helpers::IEnvironmentExpansion> {
 public:
  static constexpr std::size_t kAlways = std::numeric_limits<std::size_t>::max();

  // The next `times` calls answer `code` and leave the output alone.
  void Fail(uvo::result_t code, std::size_t times = kAlways);
  // The texts asked for, in UTF-8.
  std::vector<std::string> calls() const;

  uvo::result_t Expand(const char16_t* text, uvo::types::u16string_t* expanded) noexcept override;

 private:
  mutable std::mutex mutex_;
  uvo::result_t fail_code_ = uvo::sOk;
  std::size_t fail_left_ = 0;
  std::vector<std::string> calls_;
};

using EnvironmentExpansion = HostObject<EnvironmentExpansionImpl>;

}  // namespace testhost
