#include "testhost/filter_session.h"

namespace testhost {

namespace tm = traffic_processing::traffic_monitor;

uvo::result_t FilterSessionState::HandOut(tm::IConnectionInfo** out) noexcept {
  ++requests_;
  const uvo::result_t code = result_;
  if (uvo::failed(code)) return code;
  *out = nullptr;
  if (without_connection_ || !connection_) return code;
  void* p = nullptr;
  // As the message sessions do: the query's own answer is not passed on.
  if (!uvo::failed(connection_->QueryInterface(tm::IConnectionInfo::iid, &p)))
    *out = static_cast<tm::IConnectionInfo*>(p);
  return code;
}

}  // namespace testhost
