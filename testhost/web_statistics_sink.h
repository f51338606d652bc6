#pragma once
// The host's web-statistics sink (0x3BB82695). It reads each record through its type record's
// field table, as the host's serializer does, and keeps the type id and the members url,
// referer, hostIp and silent (those the record has). It copies and never frees: the record
// stays the sender's. Failures can be injected; the proxy prints every record.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "testhost/host_object.h"
#include "testhost/recording_switch.h"

namespace testhost {

class WebStatisticsSinkImpl
    : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IWebStatisticsSink>,
      public RecordingSwitch {
 public:
  struct Record {
    std::uint32_t type_id = 0;
    std::string type_name;
    std::string url;
    std::string referer;
    std::string host_ip;
    bool silent = false;
  };

  // Every later call answers `code` and keeps nothing; sOk ends the failure.
  void Fail(uvo::result_t code);
  // Also writes one line per record kept to `out` (null stops).
  void PrintTo(std::FILE* out);

  std::vector<Record> records() const;
  std::size_t calls() const;

  uvo::result_t SendRecord(const uvo::serialization::object_holder_t* record) noexcept override;

 private:
  mutable std::mutex mutex_;
  uvo::result_t fail_code_ = uvo::sOk;
  std::FILE* print_ = nullptr;
  std::size_t calls_ = 0;
  std::vector<Record> records_;
};

using WebStatisticsSink = HostObject<WebStatisticsSinkImpl>;

}  // namespace testhost
