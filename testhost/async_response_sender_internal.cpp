/*
 * Counts each call, then appends its response to a list under a mutex; readers get a copy of that
 * list.
 */
#include "testhost/async_response_sender_internal.h"

namespace testhost {

namespace http = traffic_processing::protocollers::http;

std::vector<uvo::ref_ptr<http::IResponseMessage>> AsyncResponseSenderInternalImpl::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void AsyncResponseSenderInternalImpl::Send(http::IResponseMessage* response) noexcept {
  ++sends_;
  // Send is noexcept, so a failed append is swallowed, leaving sends_ above the list's size.
  try {
    std::lock_guard lock(mutex_);
    sent_.push_back(uvo::ref_ptr<http::IResponseMessage>(response));
  } catch (...) {
  }
}

}  // namespace testhost
