#pragma once
// What a filter implements and hands to the module: the filter object that sees one message's
// body, and the callback that hears of each write. Slot order is the host's ABI.
#include <cstdint>

#include "component/traffic_processing/traffic_monitor/data_range.h"
#include "component/uvo/rtl/object.h"

namespace traffic_processing::protocollers::http::pipeline {

// A run of body bytes, valid only during the call that hands it out; begin == end is empty.
using DataRange = traffic_monitor::DataRange;

// The filter type of a registration, by which the asynchronous controllers name their filter.
using FilterId = std::uint32_t;

enum class EndOfDataReason : std::int32_t {
  Complete = 0,    // the message ended normally
  Terminated = 1,  // the message was cut off
};

// Also the original-body sink of a replaced message. No interface id.
struct IHttpFilter : uvo::IObject {
  // The next run of this filter's view of the body. Negative: failure (the filter is
  // detached); 1: the filter detaches itself; anything else: go on.
  virtual uvo::result_t ProcessData(const DataRange* data) noexcept = 0;  // 3
  // The message is over; no further call follows. The result is ignored.
  virtual uvo::result_t EndOfData(const EndOfDataReason* reason) noexcept = 0;  // 4

 protected:
  ~IHttpFilter() = default;
};

// Set by a response filter. No interface id.
struct IProcessingNotificationsCallback : uvo::IObject {
  // The module is about to write (part of) the message; `last` with the final write.
  // Negative: failure; 1: remove this callback; anything else: it stays.
  virtual uvo::result_t OnDataSending(bool last) noexcept = 0;  // 3

 protected:
  ~IProcessingNotificationsCallback() = default;
};

}  // namespace traffic_processing::protocollers::http::pipeline
