#pragma once
// The host's EPA handler factory, scripted: each CreateHandler hands out a new reference to
// the handler it was given (or none), or throws; the calls are recorded.
#include <cstdint>
#include <mutex>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/http_epa_interfaces.h"
#include "testhost/epa_handler.h"
#include "testhost/host_object.h"

namespace testhost {

class EpaHandlerFactoryImpl
    : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IHttpEpaHandlerFactory> {
 public:
  using Handler = traffic_processing::protocollers::http::pipeline::IHttpEpaHandler;
  using Request = traffic_processing::protocollers::http::http_parser::IRequestHeader;
  using Connection = traffic_processing::traffic_monitor::IConnectionInfoEx;

  struct Call {
    uvo::ITracer* tracer;
    const Request* request;
    Connection* connection;
  };

  // Null: CreateHandler makes none.
  void SetHandler(uvo::ref_ptr<Handler> handler);
  void SetFailure(EpaFailure failure);
  std::vector<Call> calls() const;

  Handler* CreateHandler(uvo::ITracer* tracer, const Request& request, Connection* connection) override;

 private:
  mutable std::mutex mutex_;
  uvo::ref_ptr<Handler> handler_;
  EpaFailure failure_ = EpaFailure::kNone;
  std::vector<Call> calls_;
};

using EpaHandlerFactory = HostObject<EpaHandlerFactoryImpl>;

}  // namespace testhost
