#pragma once
// The traffic monitor's TCP-filter registration and its scope, for tests and the proxy. Every
// call goes to a CallLog ("CreateScope", "Register <cookie>", "Unregister <cookie>",
// "ReleaseScope"; refused calls add " refused"), each registration is kept with its key and
// factory, and scope creation and registration can be refused with a scripted code. The proxy
// asks detector_factory() for the factory that is registered now.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "component/traffic_processing/traffic_monitor/protocol_detector_interface.h"
#include "testhost/host_object.h"
#include "testhost/start_stop.h"

namespace testhost {

struct TcpFilterRegistrationRecord {
  std::uint32_t cookie = 0;
  traffic_processing::protocollers::http::pipeline::TcpFilterRegistrationKey key{};
  // Held while registered; null once unregistered or its scope is gone.
  uvo::ref_ptr<traffic_processing::traffic_monitor::IProtocolDetectorFactory> factory;
  bool registered = false;
};

// What the registration service and its scopes share.
struct TcpFilterRegistrationState {
  std::shared_ptr<CallLog> log;
  mutable std::mutex mutex;
  uvo::result_t scope_result = uvo::sOk;
  uvo::result_t register_result = uvo::sOk;
  bool scope_without_object = false;
  std::uint32_t next_cookie = 1;
  int scopes_created = 0;
  int scopes_alive = 0;
  std::vector<TcpFilterRegistrationRecord> records;  // in registration order
};

class TcpFilterRegistrationScopeImpl
    : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::ITcpFilterRegistrationScope> {
 public:
  explicit TcpFilterRegistrationScopeImpl(std::shared_ptr<TcpFilterRegistrationState> state);
  ~TcpFilterRegistrationScopeImpl();

  // A null key or factory answers eInvalidArgument.
  uvo::result_t Register(const traffic_processing::protocollers::http::pipeline::TcpFilterRegistrationKey* key,
                         traffic_processing::traffic_monitor::IProtocolDetectorFactory* factory,
                         std::uint32_t* cookie) noexcept override;
  // An unknown cookie answers eNotFound.
  uvo::result_t Unregister(std::uint32_t cookie) noexcept override;

 private:
  std::shared_ptr<TcpFilterRegistrationState> state_;
  std::vector<std::uint32_t> cookies_;  // registered through this scope and not yet withdrawn
};

using TcpFilterRegistrationScope = HostObject<TcpFilterRegistrationScopeImpl>;

class TcpFilterRegistrationImpl
    : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::ITcpFilterRegistration> {
 public:
  // Writes to `log`, or to a log of its own.
  explicit TcpFilterRegistrationImpl(std::shared_ptr<CallLog> log = nullptr);

  // Scripted answers of later calls (0 restores success). A refused call makes nothing.
  void RefuseScope(uvo::result_t code);
  void RefuseRegister(uvo::result_t code);
  // CreateScope answers success without a scope, as a faulty host might.
  void ScopeWithoutObject(bool on);
  void SetNextCookie(std::uint32_t cookie);

  const std::shared_ptr<CallLog>& log() const noexcept { return state_->log; }
  // Copies: each holds its factory while the copy lives.
  std::vector<TcpFilterRegistrationRecord> records() const;
  int scopes_created() const;
  int scopes_alive() const;
  // The factory of the latest registration that is still in place, or null.
  uvo::ref_ptr<traffic_processing::traffic_monitor::IProtocolDetectorFactory> detector_factory() const;

  uvo::result_t CreateScope(
      traffic_processing::protocollers::http::pipeline::ITcpFilterRegistrationScope** out) noexcept override;

 private:
  std::shared_ptr<TcpFilterRegistrationState> state_;
};

using TcpFilterRegistration = HostObject<TcpFilterRegistrationImpl>;

}  // namespace testhost
