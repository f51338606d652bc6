/*
 * Holds a message at its head and lets it go after a fixed delay. Both CreateFilter overloads go
 * through one template, which differs only in the controller types for requests and responses.
 */
#include "testhost/filters/delay_filter.h"

namespace testhost::filters {

namespace pl = traffic_processing::protocollers::http::pipeline;

// Asks the controller to wait, then schedules the Resume that ends the wait. A delay of 0 still
// takes this path through the scheduler. Exceptions become eOutOfMemory because the method is
// noexcept and would otherwise terminate the process.
template <class Controller, class Async, class Session>
uvo::result_t DelayFilterImpl::Await(Session* session) noexcept {
  if (!session) return uvo::eInvalidArgument;
  try {
    uvo::ref_ptr<Controller> controller;
    uvo::result_t r = session->GetController(controller.put());
    if (uvo::failed(r) || !controller) return uvo::failed(r) ? r : uvo::eNoInterface;
    uvo::ref_ptr<Async> async;
    r = controller->ForceAwait(async.put());
    if (uvo::failed(r)) return r;
    // The controller takes the connection's mutex itself.
    if (async) scheduler_.After(delay_, [async] { async->Resume(); });
    return uvo::sFalse;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

uvo::result_t DelayFilterImpl::CreateFilter(pl::IRequestFilterSession* session, pl::IHttpFilter**) noexcept {
  return Await<pl::IRequestSessionController, pl::IAsyncRequestSessionController>(session);
}

uvo::result_t DelayFilterImpl::CreateFilter(pl::IResponseFilterSession* session, pl::IHttpFilter**) noexcept {
  return Await<pl::IResponseSessionController, pl::IAsyncResponseSessionController>(session);
}

}  // namespace testhost::filters
