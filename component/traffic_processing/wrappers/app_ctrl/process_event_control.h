#pragma once
// The host's process event control of a client process (0x434A01B7), reached by QueryInterface
// of the connection's process object. The module uses only its impersonation pair; the fifteen
// operations before it are declared to keep the table's layout and are never called.
#include <cstdint>

#include "component/uvo/rtl/object.h"

namespace traffic_processing::wrappers {

struct IProcessEventControl : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x434A01B7;
  virtual uvo::result_t Reserved1() noexcept = 0;   // 3
  virtual uvo::result_t Reserved2() noexcept = 0;   // 4
  virtual uvo::result_t Reserved3() noexcept = 0;   // 5
  virtual uvo::result_t Reserved4() noexcept = 0;   // 6
  virtual uvo::result_t Reserved5() noexcept = 0;   // 7
  virtual uvo::result_t Reserved6() noexcept = 0;   // 8
  virtual uvo::result_t Reserved7() noexcept = 0;   // 9
  virtual uvo::result_t Reserved8() noexcept = 0;   // 10
  virtual uvo::result_t Reserved9() noexcept = 0;   // 11
  virtual uvo::result_t Reserved10() noexcept = 0;  // 12
  virtual uvo::result_t Reserved11() noexcept = 0;  // 13
  virtual uvo::result_t Reserved12() noexcept = 0;  // 14
  virtual uvo::result_t Reserved13() noexcept = 0;  // 15
  virtual uvo::result_t Reserved14() noexcept = 0;  // 16
  virtual uvo::result_t Reserved15() noexcept = 0;  // 17
  // Puts the calling thread into the client process's security context.
  virtual uvo::result_t StartImpersonation() noexcept = 0;  // 18
  // Gives the calling thread its own context back.
  virtual uvo::result_t EndImpersonation() noexcept = 0;  // 19

 protected:
  ~IProcessEventControl() = default;
};

struct ProcessEventControlWrapper {
  static constexpr const char* kFile =
      "component/traffic_processing/wrappers/private_include/detail/wrappers/app_ctrl/process_event_control";
  static constexpr std::int32_t kStartLine = 16;

  // A negative answer raises uvo::CheckResultFailedException at line 16.
  static void StartImpersonation(IProcessEventControl* control);
  // The answer is not looked at: there is nothing left to undo when it fails.
  static void EndImpersonation(IProcessEventControl* control) noexcept;
};

}  // namespace traffic_processing::wrappers
