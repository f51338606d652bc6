#pragma once
// Calls of the host's connection controller that raise a failure. The exception has its own
// type so that the processors can tell a failing controller from every other failure and
// return its code at once, instead of detaching or retranslating through the same controller.
#include <cstdint>

#include "component/traffic_processing/traffic_monitor/connection_controller_interface.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::traffic_monitor {

class ConnectionControllerException
    : public uvo::ExceptionBase<ConnectionControllerException, uvo::ResultCodeException> {
 public:
  ConnectionControllerException(const char* file, std::int32_t line, uvo::result_t code)
      : ExceptionBase(file, line, code) {}
};

// Over a controller that the caller keeps alive; nothing is owned, retried or traced.
struct ConnectionControllerWrapper {
  static constexpr const char* kFile = "traffic_processing/traffic_monitor/connection_controller_wrapper";
  static constexpr std::int32_t kSendDataLine = 25;
  static constexpr std::int32_t kCloseToServerLine = 42;
  static constexpr std::int32_t kCloseToClientLine = 44;
  static constexpr std::int32_t kSwitchToDetectLine = 61;
  static constexpr std::int32_t kSwitchToRetranslateLine = 69;
  static constexpr std::int32_t kFlushLine = 77;

  // A negative result throws; zero and positive results are success.
  static uvo::result_t Check(uvo::result_t r, std::int32_t line) {
    if (uvo::failed(r)) throw ConnectionControllerException(kFile, line, r);
    return r;
  }

  static uvo::result_t SendData(IConnectionController* c, std::uint32_t direction, const std::uint8_t* begin,
                                const std::uint8_t* end) {
    return Check(c->SendData(direction, begin, end), kSendDataLine);
  }

  // Both directions are asked to close before either result is looked at, so a failing first
  // direction never leaves the second open; when both fail the first failure is reported.
  static void Close(IConnectionController* c) {
    const uvo::result_t to_server = c->Close(kToServer);
    const uvo::result_t to_client = c->Close(kToClient);
    Check(to_server, kCloseToServerLine);
    Check(to_client, kCloseToClientLine);
  }

  static void SwitchToDetect(IConnectionController* c, const std::uint8_t* begin0, const std::uint8_t* end0,
                             const std::uint8_t* begin1, const std::uint8_t* end1) {
    Check(c->SwitchToDetect(begin0, end0, begin1, end1), kSwitchToDetectLine);
  }

  static void SwitchToRetranslate(IConnectionController* c) {
    Check(c->SwitchToRetranslate(), kSwitchToRetranslateLine);
  }

  static void Flush(IConnectionController* c, std::uint32_t direction) { Check(c->Flush(direction), kFlushLine); }
};

}  // namespace traffic_processing::traffic_monitor
