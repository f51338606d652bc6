/*
 * Counts every call but keeps only the first response that arrives before shutdown, with a mutex
 * guarding the kept response.
 */
#include "testhost/async_response_sender.h"

namespace testhost {

namespace http = traffic_processing::protocollers::http;

uvo::ref_ptr<http::IResponseMessage> AsyncResponseSenderImpl::delivered() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

uvo::result_t AsyncResponseSenderImpl::Send(http::IResponseMessage* response) noexcept {
  ++sends_;
  std::lock_guard lock(mutex_);
  // A dropped response is still counted and answered with success.
  if (done_ || shut_down_) return uvo::sOk;
  done_ = true;
  delivered_ = uvo::ref_ptr<http::IResponseMessage>(response);
  return uvo::sOk;
}

}  // namespace testhost
