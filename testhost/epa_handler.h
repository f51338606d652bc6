#pragma once
// A scripted per-connection EPA handler, as the host's handler factory makes them: it rewrites
// "Authorization", throws a framework exception or a std::runtime_error, answers 0 or 1, and
// can empty the connection's handler slot (key 3) in the middle of its own call.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/http_epa_interfaces.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "testhost/host_object.h"

namespace testhost {

enum class EpaFailure {
  kNone,
  kFramework,     // uvo::ResultCodeException with kEpaFailureCode
  kRuntimeError,  // std::runtime_error
};
constexpr uvo::result_t kEpaFailureCode = 0xA5539001;
// Throws what `failure` names (nothing for kNone); `where` becomes the exception's text.
void ThrowEpaFailure(EpaFailure failure, const char* where);

class EpaHandlerImpl : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IHttpEpaHandler> {
 public:
  using Counter = traffic_processing::protocollers::http::pipeline::IHttpAuthFailureCounter;

  // ProcessRequest sets "Authorization" to this value; an empty one leaves the request alone.
  void SetAuthorization(std::string value);
  void SetRequestFailure(EpaFailure failure) noexcept { request_failure_ = failure; }
  void SetResponseAnswer(std::uint32_t answer) noexcept { response_answer_ = answer; }
  void SetResponseFailure(EpaFailure failure) noexcept { response_failure_ = failure; }
  // Both operations first empty key 3 of this connection (not referenced; null stops it).
  void EmptySlotDuringCalls(traffic_processing::traffic_monitor::IConnectionInfoEx* connection) noexcept {
    slot_owner_ = connection;
  }

  int requests() const noexcept { return requests_; }
  int responses() const noexcept { return responses_; }
  Counter* last_counter() const noexcept { return last_counter_; }

  void ProcessRequest(traffic_processing::protocollers::http::http_parser::IRequestHeader& request) override;
  std::uint32_t ProcessResponse(const traffic_processing::protocollers::http::http_parser::IResponseHeader& response,
                                Counter* counter) override;

 private:
  void EmptySlot() noexcept;

  mutable std::mutex mutex_;
  std::string authorization_;
  std::atomic<EpaFailure> request_failure_{EpaFailure::kNone};
  std::atomic<EpaFailure> response_failure_{EpaFailure::kNone};
  std::atomic<std::uint32_t> response_answer_{0};
  std::atomic<traffic_processing::traffic_monitor::IConnectionInfoEx*> slot_owner_{nullptr};
  std::atomic<int> requests_{0};
  std::atomic<int> responses_{0};
  std::atomic<Counter*> last_counter_{nullptr};
};

using EpaHandler = HostObject<EpaHandlerImpl>;

}  // namespace testhost
