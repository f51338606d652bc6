/*
 * Logs each call and then lets the matching hook decide the result, with sOk when no hook is set.
 * The event is in the log before the hook runs, so whatever the hook causes to be logged comes
 * after it. An exception from either step becomes eUnexpected, since leaving a noexcept method
 * would terminate the process.
 */
#include "testhost/protocol_processor.h"

#include <string>
#include <utility>

namespace testhost {

// serial_ is declared after log_, so the log is in place when the number is drawn from it.
ProtocolProcessorImpl::ProtocolProcessorImpl(traffic_processing::traffic_monitor::IConnectionController* controller,
                                             std::shared_ptr<ProtocolLog> log, ProcessorDataHook on_data,
                                             ProcessorEndHook on_end)
    : controller_(controller),
      log_(std::move(log)),
      on_data_(std::move(on_data)),
      on_end_(std::move(on_end)),
      serial_(log_->NextProcessor()) {}

ProtocolProcessorImpl::~ProtocolProcessorImpl() { log_->Add({ProtocolEvent::kProcessorDestroyed, serial_, 0, {}}); }

uvo::result_t ProtocolProcessorImpl::ProcessData(std::uint32_t direction, const std::uint8_t* begin,
                                                 const std::uint8_t* end) noexcept {
  try {
    const std::string_view bytes(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
    // The log gets its own copy, because bytes only points into the caller's buffer.
    log_->Add({ProtocolEvent::kData, serial_, direction, std::string(bytes)});
    return on_data_ ? on_data_(*this, direction, bytes) : uvo::sOk;
  } catch (...) {
    return uvo::eUnexpected;
  }
}

uvo::result_t ProtocolProcessorImpl::EndOfData(std::uint32_t direction) noexcept {
  try {
    log_->Add({ProtocolEvent::kEnd, serial_, direction, {}});
    return on_end_ ? on_end_(*this, direction) : uvo::sOk;
  } catch (...) {
    return uvo::eUnexpected;
  }
}

}  // namespace testhost
