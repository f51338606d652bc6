#include "testhost/async_session_controller.h"

namespace testhost {

namespace http = traffic_processing::protocollers::http;

std::vector<AsyncOp> AsyncControllerState::ops() const {
  std::lock_guard lock(mutex_);
  return ops_;
}

uvo::result_t AsyncControllerState::Record(AsyncOp op) {
  {
    std::lock_guard lock(mutex_);
    ops_.push_back(op);
  }
  return shut_down_ ? uvo::eInvalidState : uvo::sOk;
}

uvo::result_t AsyncControllerState::DoShutdown() {
  Record(AsyncOp::Shutdown);
  const uvo::result_t code = shutdown_result_;
  if (uvo::succeeded(code)) shut_down_ = true;
  return code;
}

uvo::result_t AsyncRequestSessionControllerImpl::Block(std::int32_t* partial) noexcept {
  const uvo::result_t code = Record(AsyncOp::Block);
  if (uvo::succeeded(code) && partial) *partial = answer();
  return code;
}

uvo::result_t AsyncRequestSessionControllerImpl::ReplaceMessage(http::IRequestMessage*, std::int32_t* blocked,
                                                                http::pipeline::IHttpFilter*) noexcept {
  const uvo::result_t code = Record(AsyncOp::ReplaceMessage);
  if (uvo::succeeded(code) && blocked) *blocked = answer();
  return code;
}

uvo::result_t AsyncRequestSessionControllerImpl::ResponseWith(http::IResponseMessage*) noexcept {
  return Record(AsyncOp::ResponseWith);
}

uvo::result_t AsyncResponseSessionControllerImpl::Block(std::int32_t* partial) noexcept {
  const uvo::result_t code = Record(AsyncOp::Block);
  if (uvo::succeeded(code) && partial) *partial = answer();
  return code;
}

uvo::result_t AsyncResponseSessionControllerImpl::ReplaceMessage(http::IResponseMessage*, std::int32_t* blocked,
                                                                 http::pipeline::IHttpFilter*) noexcept {
  const uvo::result_t code = Record(AsyncOp::ReplaceMessage);
  if (uvo::succeeded(code) && blocked) *blocked = answer();
  return code;
}

}  // namespace testhost
