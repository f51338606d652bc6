/*
 * Logs factory calls under the mutex that also guards the scripted handler and failure, so one
 * call sees one consistent script.
 */
#include "testhost/epa_handler_factory.h"

#include <utility>

namespace testhost {

void EpaHandlerFactoryImpl::SetHandler(uvo::ref_ptr<Handler> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void EpaHandlerFactoryImpl::SetFailure(EpaFailure failure) {
  std::lock_guard lock(mutex_);
  failure_ = failure;
}

std::vector<EpaHandlerFactoryImpl::Call> EpaHandlerFactoryImpl::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

EpaHandlerFactoryImpl::Handler* EpaHandlerFactoryImpl::CreateHandler(uvo::ITracer* tracer, const Request& request,
                                                                     Connection* connection) {
  std::lock_guard lock(mutex_);
  // Logged before the possible throw, so failed calls appear too. The pointers hold no references.
  calls_.push_back({tracer, &request, connection});
  ThrowEpaFailure(failure_, "testhost/epa_handler_factory CreateHandler");
  // handler_ keeps its reference; the caller gets one of its own.
  return handler_ ? uvo::add_ref(handler_.get()) : nullptr;
}

}  // namespace testhost
