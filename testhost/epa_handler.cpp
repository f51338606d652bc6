/*
 * Plays back a scripted HTTP authorization step. Each processing call counts itself, clears the
 * connection's handler slot if it was told to, and then either throws or does its scripted work.
 * The script sits in atomics, except for the header text, which the mutex guards.
 */
#include "testhost/epa_handler.h"

#include <stdexcept>
#include <utility>

#include "component/uvo/rtl/error_handling/exception.h"

namespace testhost {

void ThrowEpaFailure(EpaFailure failure, const char* where) {
  switch (failure) {
    case EpaFailure::kNone:
      return;
    case EpaFailure::kFramework:
      throw uvo::ResultCodeException(where, 1, kEpaFailureCode);
    case EpaFailure::kRuntimeError:
      throw std::runtime_error(where);
  }
}

void EpaHandlerImpl::SetAuthorization(std::string value) {
  std::lock_guard lock(mutex_);
  authorization_ = std::move(value);
}

void EpaHandlerImpl::EmptySlot() noexcept {
  if (auto* connection = slot_owner_.load()) {
    connection->SetContext(traffic_processing::traffic_monitor::kContextEpaHandler, nullptr);
  }
}

void EpaHandlerImpl::ProcessRequest(traffic_processing::protocollers::http::http_parser::IRequestHeader& request) {
  ++requests_;
  // Comes before the throw, so a failing call empties the slot too. Members are still read
  // afterwards, so something besides the slot has to keep this handler alive.
  EmptySlot();
  ThrowEpaFailure(request_failure_, "testhost/epa_handler ProcessRequest");
  std::string value;
  {
    // Copied out so that SetField runs without the mutex.
    std::lock_guard lock(mutex_);
    value = authorization_;
  }
  if (!value.empty()) request.SetField("Authorization", value);
}

std::uint32_t EpaHandlerImpl::ProcessResponse(
    const traffic_processing::protocollers::http::http_parser::IResponseHeader&, Counter* counter) {
  ++responses_;
  last_counter_ = counter;
  EmptySlot();
  ThrowEpaFailure(response_failure_, "testhost/epa_handler ProcessResponse");
  return response_answer_;
}

}  // namespace testhost
