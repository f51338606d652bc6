#pragma once
// The host's process object of a connection's client (IConnectionInfoEx slot 28) and the
// checked calls that the module makes on it. The module reaches the object only through the
// connection, never by QueryInterface, so the interface has no id of its own.
#include <cstdint>

#include "component/uvo/rtl/object.h"
#include "component/uvo/types/vector.h"

namespace traffic_processing::wrappers {

using ProcessImagePath = uvo::types::vector_t<std::uint8_t>;

struct IProcess : uvo::IObject {
  virtual uvo::result_t Reserved() noexcept = 0;                                // 3, never called
  virtual uvo::result_t GetProcessId(std::uint64_t* id) noexcept = 0;           // 4
  // The bytes of the executable's path, as the host keeps them.
  virtual uvo::result_t GetImagePath(ProcessImagePath* path) noexcept = 0;      // 5

 protected:
  ~IProcess() = default;
};

// The process identity that keys the authentication-failure counter.
struct ProcessIdentity {
  std::uint64_t id = 0;
  ProcessImagePath image_path;
};

// Each call raises a negative answer as uvo::CheckResultFailedException and a missing process
// object (the connection has no client process) as uvo::CheckFailedException, both at the
// call's own line, before anything is called.
struct ProcessWrapper {
  static constexpr const char* kFile = "component/traffic_processing/wrappers/private_include/detail/wrappers/app_ctrl/process";
  static constexpr std::int32_t kIdLine = 24;
  static constexpr std::int32_t kIdentityIdLine = 32;
  static constexpr std::int32_t kIdentityImagePathLine = 40;

  // The process id alone (line 24).
  static std::uint64_t GetProcessId(uvo::IObject* process);
  // The id (line 32), then the image path (line 40).
  static ProcessIdentity GetProcessIdentity(uvo::IObject* process);
};

}  // namespace traffic_processing::wrappers
