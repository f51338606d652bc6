#pragma once
// The module's own authentication-failure counter: failed channel-binding authorizations per
// client process, image path, host and port, in a table of bounded size (the oldest entry gives
// way), with the threshold from which the host is excluded; it also creates the EPA handlers.
// At run time the module uses the host's counter; this one is the contract's reference.
#include <boost/circular_buffer.hpp>

#include <cstdint>
#include <memory>

#include "component/statistics/statistics_agregator_interface.h"
#include "component/traffic_processing/helpers/rw_lock.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/http_epa_auth_provider.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/http_epa_handler_factory.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/http_epa_interfaces.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "component/uvo/rtl/objclient.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::protocollers::http::pipeline::service_filters::epa {

// The settings record of the creation record, as the host fills it. The two lists are moved
// out of it into the counter.
struct HttpAuthFailureCounterSettings {
  std::uint32_t threshold = 0;    // count from which the threshold is reached; 0 switches counting off
  std::uint32_t entry_limit = 0;  // the most entries kept
  std::uint8_t epa_enabled = 0;
  SignatureNidList sha384_nids;
  SignatureNidList sha512_nids;
  std::uint64_t statistics = 0;  // statistics::StatisticsSettings, packed
};

class HttpAuthFailureCounter : public uvo::object::Ifaces<IHttpAuthFailureCounter, IHttpEpaHandlerFactory> {
 public:
  using ITimerService = pipeline::ITimerService;
  using ITelemetrySink = pipeline::ITelemetrySink;
  using IErrorStatistics = pipeline::IErrorStatistics;

  // The creation routine: settings and services from the creation record (the telemetry sink
  // optional; a missing error-statistics service, timer or tracer raises
  // uvo::GetInterfaceException). The module has no authentication back end, so the routine's
  // counter creates no handlers unless one is given.
  static uvo::ref_ptr<IHttpAuthFailureCounter> Create(const uvo::ObjectCreationParameters& params,
                                                      std::unique_ptr<IHttpEpaAuthProvider> back_end = {});

  std::uint32_t RegisterFailure(std::uint64_t process_id, const ProcessImagePath& image_path, const char* host,
                                std::uint64_t host_length, std::uint16_t port, bool* threshold_reached) override;
  void ResetFailures(std::uint64_t process_id, const ProcessImagePath& image_path, const char* host,
                     std::uint64_t host_length, std::uint16_t port) override;
  bool IsThresholdReached(std::uint64_t process_id, const ProcessImagePath& image_path, const char* host,
                          std::uint64_t host_length, std::uint16_t port) override;
  bool IsEpaEnabled() override;
  // Both interfaces' operation: none while EPA is disabled.
  IHttpEpaHandler* CreateHandler(uvo::ITracer* tracer, const http_parser::IRequestHeader& request,
                                 traffic_monitor::IConnectionInfoEx* connection) override;

 protected:
  HttpAuthFailureCounter(HttpAuthFailureCounterSettings& settings, uvo::ITracer* tracer,
                         uvo::ref_ptr<ITimerService> timer, uvo::optional_ptr<ITelemetrySink> sink,
                         uvo::ref_ptr<IErrorStatistics> error_statistics,
                         std::unique_ptr<IHttpEpaAuthProvider> back_end);
  ~HttpAuthFailureCounter();

 private:
  struct Entry {
    std::uint64_t process_id;
    ProcessImagePath image_path;
    uvo::types::string_t host;
    std::uint16_t port;
    std::uint32_t count;
  };
  using Table = boost::circular_buffer_space_optimized<Entry>;

  // The entry of that key, or null.
  template <class T>
  static auto* Find(T& table, std::uint64_t process_id, const ProcessImagePath& image_path, std::string_view host,
                    std::uint16_t port) noexcept;

  helpers::RwLock lock_;
  Table table_;  // its capacity control holds the entry limit
  const std::uint32_t threshold_;
  const bool epa_enabled_;
  const SignatureNidList sha384_nids_;
  const SignatureNidList sha512_nids_;
  const std::shared_ptr<statistics::IStatisticsAgregator> agregator_;
  const uvo::ref_ptr<HttpEpaHandlerFactory> factory_;
};

}  // namespace traffic_processing::protocollers::http::pipeline::service_filters::epa
