#pragma once
// The host's trusted-URLs service.
#include <cstdint>

#include "component/uvo/rtl/object.h"

namespace traffic_processing::traffic_monitor {

struct TrustedUrlsService : uvo::IObject {
  static constexpr uvo::iid_t iid = 0xF670E09F;
  // Flags of a NUL-terminated URL text; bit 0 means trusted, the others are the host's.
  virtual uvo::result_t GetUrlTrust(const char* url, std::uint32_t* flags) noexcept = 0;

 protected:
  ~TrustedUrlsService() = default;
};

}  // namespace traffic_processing::traffic_monitor
