#pragma once
// The sessions that message sessions hand to filter factories, for tests: each hands out the
// connection it was given (queried for IConnectionInfo, one reference for the caller). A test
// can script a failing answer, or a success without a connection as a faulty session might.
#include <atomic>
#include <cstdint>

#include "component/traffic_processing/protocollers/http/pipeline/common/filter_session.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "testhost/host_object.h"

namespace testhost {

class FilterSessionState {
 public:
  // The connection handed out (a reference is kept); null hands out nothing.
  explicit FilterSessionState(traffic_processing::traffic_monitor::IConnectionInfo* connection = nullptr) noexcept
      : connection_(connection) {}

  // The answer of later calls: a negative code hands out nothing; with `without_connection` a
  // non-negative code comes with a null connection.
  void SetResult(uvo::result_t code, bool without_connection = false) noexcept {
    result_ = code;
    without_connection_ = without_connection;
  }
  int connection_requests() const noexcept { return requests_.load(); }

 protected:
  uvo::result_t HandOut(traffic_processing::traffic_monitor::IConnectionInfo** out) noexcept;

 private:
  uvo::ref_ptr<traffic_processing::traffic_monitor::IConnectionInfo> connection_;
  std::atomic<uvo::result_t> result_{uvo::sOk};
  std::atomic<bool> without_connection_{false};
  std::atomic<int> requests_{0};
};

template <class Session>
class FilterSessionImpl : public uvo::object::Ifaces<Session>, public FilterSessionState {
 public:
  using FilterSessionState::FilterSessionState;
  uvo::result_t GetConnectionInfo(traffic_processing::traffic_monitor::IConnectionInfo** out) noexcept override {
    return HandOut(out);
  }
};

using RequestFilterSessionImpl =
    FilterSessionImpl<traffic_processing::protocollers::http::pipeline::IRequestFilterSession>;
using ResponseFilterSessionImpl =
    FilterSessionImpl<traffic_processing::protocollers::http::pipeline::IResponseFilterSession>;
using RequestFilterSession = HostObject<RequestFilterSessionImpl>;
using ResponseFilterSession = HostObject<ResponseFilterSessionImpl>;

}  // namespace testhost
