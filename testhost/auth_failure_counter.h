#pragma once
// The host's authentication-failure counter (0x680F79B3), scripted: IsEpaEnabled answers a
// set value (false by default) or throws; RegisterFailure records each key, answers the running
// count of that key and a set threshold flag, or throws. QueryInterface for the handler factory
// (0x3F59D94F) hands out factory(), fails with a code, or answers success with null, as set.
// Every call into the counter is counted, the factory query included.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/http_epa_interfaces.h"
#include "testhost/epa_handler.h"
#include "testhost/epa_handler_factory.h"
#include "testhost/host_object.h"

namespace testhost {

class AuthFailureCounterImpl
    : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IHttpAuthFailureCounter> {
 public:
  using ImagePath = traffic_processing::protocollers::http::pipeline::ProcessImagePath;
  using Handler = traffic_processing::protocollers::http::pipeline::IHttpEpaHandler;

  struct Key {
    std::uint64_t process_id;
    std::string image_path;
    std::string host;
    std::uint16_t port;
    bool operator==(const Key&) const = default;
  };

  enum class FactoryQuery { kHandOut, kFail, kSuccessWithNull };

  AuthFailureCounterImpl();

  void SetEpaEnabled(bool enabled) noexcept { epa_enabled_ = enabled; }
  void SetEpaEnabledFailure(EpaFailure failure) noexcept { epa_enabled_failure_ = failure; }
  void SetThresholdReached(bool reached) noexcept { threshold_reached_ = reached; }
  void SetRegisterFailure(EpaFailure failure) noexcept { register_failure_ = failure; }
  // kFail answers `code`.
  void SetFactoryQuery(FactoryQuery mode, uvo::result_t code = uvo::eNoInterface) noexcept;

  EpaHandlerFactory* factory() const noexcept { return factory_.get(); }
  // The keys of RegisterFailure in call order.
  std::vector<Key> failures() const;
  // The keys of ResetFailures in call order.
  std::vector<Key> resets() const;
  int calls() const noexcept { return calls_; }
  int factory_queries() const noexcept { return factory_queries_; }

  std::uint32_t RegisterFailure(std::uint64_t process_id, const ImagePath& image_path, const char* host,
                                std::uint64_t host_length, std::uint16_t port, bool* threshold_reached) override;
  void ResetFailures(std::uint64_t process_id, const ImagePath& image_path, const char* host,
                     std::uint64_t host_length, std::uint16_t port) override;
  bool IsThresholdReached(std::uint64_t process_id, const ImagePath& image_path, const char* host,
                          std::uint64_t host_length, std::uint16_t port) override;
  bool IsEpaEnabled() override;
  Handler* CreateHandler(uvo::ITracer* tracer, const traffic_processing::protocollers::http::http_parser::IRequestHeader& request,
                         traffic_processing::traffic_monitor::IConnectionInfoEx* connection) override;

 protected:
  // The handler-factory query (see HostObject).
  uvo::result_t QueryOther(uvo::iid_t iid, void** out) noexcept;

 private:
  static Key MakeKey(std::uint64_t process_id, const ImagePath& image_path, const char* host,
                     std::uint64_t host_length, std::uint16_t port);
  std::uint32_t CountOf(const Key& key) const;

  uvo::ref_ptr<EpaHandlerFactory> factory_;
  mutable std::mutex mutex_;
  std::vector<Key> failures_;
  std::vector<Key> resets_;
  std::atomic<bool> epa_enabled_{false};
  std::atomic<EpaFailure> epa_enabled_failure_{EpaFailure::kNone};
  std::atomic<bool> threshold_reached_{false};
  std::atomic<EpaFailure> register_failure_{EpaFailure::kNone};
  std::atomic<FactoryQuery> factory_query_{FactoryQuery::kHandOut};
  std::atomic<uvo::result_t> factory_query_code_{uvo::eNoInterface};
  std::atomic<int> calls_{0};
  std::atomic<int> factory_queries_{0};
};

using AuthFailureCounter = HostObject<AuthFailureCounterImpl>;

}  // namespace testhost
