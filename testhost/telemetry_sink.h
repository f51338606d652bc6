#pragma once
// The host's telemetry sink (0xD7216191). It counts the calls made before error reports and
// copies each metric it is sent during the call (the record is destroyed right after it): name,
// type tag, counter, last sample, and each property as name, type code, type id and value text.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "testhost/host_object.h"

namespace testhost {

class TelemetrySinkImpl : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::ITelemetrySink> {
 public:
  struct Property {
    std::string name;
    std::uint32_t type_code;
    std::uint32_t type_id;
    std::string value;  // in the trace form
    bool operator==(const Property&) const = default;
  };
  struct Metric {
    std::string name;
    std::uint32_t type_tag;
    std::uint64_t counter;
    std::int64_t last_sample;
    std::vector<Property> properties;
  };

  std::vector<Metric> metrics() const;
  std::size_t sends() const;
  int error_report_calls() const;
  void Clear();

  uvo::result_t Reserved3() noexcept override { return uvo::eNotImplemented; }
  uvo::result_t OnErrorReport() noexcept override;
  uvo::result_t Reserved5() noexcept override { return uvo::eNotImplemented; }
  uvo::result_t Send(const traffic_processing::statistics::TelemetryMetric* metric) noexcept override;

 private:
  mutable std::mutex mutex_;
  std::vector<Metric> metrics_;
  int error_report_calls_ = 0;
};

using TelemetrySink = HostObject<TelemetrySinkImpl>;

}  // namespace testhost
