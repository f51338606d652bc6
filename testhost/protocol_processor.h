#pragma once
// A protocol processor for tests, in place of the module's HTTP processors: it logs what it
// gets, keeps its controller as a real processor does, and runs scripted actions.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "component/traffic_processing/traffic_monitor/connection_controller_interface.h"
#include "component/traffic_processing/traffic_monitor/protocol_processor_interface.h"
#include "testhost/host_object.h"
#include "testhost/protocol_log.h"

namespace testhost {

class ProtocolProcessorImpl;

// Run inside ProcessData and EndOfData after the call is logged; their result is the call's.
using ProcessorDataHook = std::function<uvo::result_t(ProtocolProcessorImpl&, std::uint32_t, std::string_view)>;
using ProcessorEndHook = std::function<uvo::result_t(ProtocolProcessorImpl&, std::uint32_t)>;

class ProtocolProcessorImpl : public uvo::object::Ifaces<traffic_processing::traffic_monitor::IProtocolProcessor> {
 public:
  // A reference to the controller is kept.
  ProtocolProcessorImpl(traffic_processing::traffic_monitor::IConnectionController* controller,
                        std::shared_ptr<ProtocolLog> log, ProcessorDataHook on_data, ProcessorEndHook on_end);
  ~ProtocolProcessorImpl();
  ProtocolProcessorImpl(const ProtocolProcessorImpl&) = delete;
  ProtocolProcessorImpl& operator=(const ProtocolProcessorImpl&) = delete;

  int serial() const noexcept { return serial_; }
  traffic_processing::traffic_monitor::IConnectionController* controller() const noexcept { return controller_.get(); }

  uvo::result_t ProcessData(std::uint32_t direction, const std::uint8_t* begin,
                            const std::uint8_t* end) noexcept override;
  uvo::result_t EndOfData(std::uint32_t direction) noexcept override;

 private:
  uvo::ref_ptr<traffic_processing::traffic_monitor::IConnectionController> controller_;
  std::shared_ptr<ProtocolLog> log_;
  ProcessorDataHook on_data_;
  ProcessorEndHook on_end_;
  int serial_;
};

using ProtocolProcessor = HostObject<ProtocolProcessorImpl>;

}  // namespace testhost
