#pragma once
// The host's error-statistics service (0xDBAFC853): records every argument of both operations,
// copying what the caller owns (the record and the texts live on the caller's stack), answers a
// scripted code, and can hand each record to an observer as it arrives (the proxy prints them).
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/common/error_statistics.h"
#include "testhost/host_object.h"
#include "testhost/recording_switch.h"

namespace testhost {

class ErrorStatisticsImpl
    : public uvo::object::Ifaces<traffic_processing::protocollers::http::pipeline::IErrorStatistics>,
      public RecordingSwitch {
 public:
  using Record = traffic_processing::protocollers::http::pipeline::ErrorStatisticsRecord;
  using Connection = traffic_processing::traffic_monitor::IConnectionInfoEx;

  // Slot 3.
  struct ReportCall {
    Connection* connection;
    std::uint32_t one;
    const uvo::types::string_t* value;  // passed on unread
    std::uint32_t zero;
    uvo::result_t code;
    std::string source_file;
    std::int32_t line;
    std::uint32_t reserved;
  };
  // Slot 4.
  struct RecordCall {
    std::string name;
    std::uint32_t one;
    Connection* connection;
    Record record;  // its source_file still points at the writer's static text
  };

  // The answer of both operations; the module ignores it.
  void SetResult(uvo::result_t code) noexcept;
  void SetObserver(std::function<void(const RecordCall&)> observer);

  std::vector<ReportCall> reports() const;
  std::vector<RecordCall> records() const;
  void Clear();

  uvo::result_t Report(Connection* connection, std::uint32_t one, const uvo::types::string_t* value, std::uint32_t zero,
                       uvo::result_t code, const char* source_file, std::int32_t line,
                       std::uint32_t reserved) noexcept override;
  uvo::result_t ReportRecord(const uvo::types::string_t& name, std::uint32_t one, Connection* connection,
                             const Record* record) noexcept override;

 private:
  mutable std::mutex mutex_;
  uvo::result_t result_ = uvo::sOk;
  std::function<void(const RecordCall&)> observer_;
  std::vector<ReportCall> reports_;
  std::vector<RecordCall> records_;
};

using ErrorStatistics = HostObject<ErrorStatisticsImpl>;

// One line for a person: "name  direction 0  code 0xA5720001  file:29  returned 0  method ''
// text 'sdch'  referer ''".
std::string FormatErrorStatisticsRecord(const ErrorStatisticsImpl::RecordCall& call);

}  // namespace testhost
