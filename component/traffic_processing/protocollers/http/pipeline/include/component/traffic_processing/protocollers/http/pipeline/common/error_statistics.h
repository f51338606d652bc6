#pragma once
// The host's error-statistics service and the one record in which the module reports failures
// and notable statuses of HTTP traffic to it. The host reads the record through a pointer, so
// its layout is fixed.
#include <cstddef>
#include <cstdint>

#include "component/uvo/rtl/object.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::traffic_monitor {
struct IConnectionInfoEx;
}

namespace traffic_processing::protocollers::http::pipeline {

struct ErrorStatisticsRecord {
  std::int32_t direction = 0;      // 0 request side, 1 response side
  std::uint32_t code = 0;          // the failure's result code, or the writer's report code
  const char* source_file = "";    // static text: the thrower's or the reporting unit's file
  std::int32_t line = 0;
  std::int32_t returned = 0;       // 1 when the failure went back to the host as a result code
  uvo::types::string_t method;     // empty when no request is known
  uvo::types::string_t text;       // the writer's detail
  uvo::types::string_t referer_or_origin;
  std::uint32_t reserved = 0;      // always 0
};

static_assert(offsetof(ErrorStatisticsRecord, direction) == 0);
static_assert(offsetof(ErrorStatisticsRecord, code) == 4);
static_assert(offsetof(ErrorStatisticsRecord, source_file) == 8);
static_assert(offsetof(ErrorStatisticsRecord, line) == 16);
static_assert(offsetof(ErrorStatisticsRecord, returned) == 20);
static_assert(offsetof(ErrorStatisticsRecord, method) == 24);
static_assert(offsetof(ErrorStatisticsRecord, text) == 72);
static_assert(offsetof(ErrorStatisticsRecord, referer_or_origin) == 120);
static_assert(offsetof(ErrorStatisticsRecord, reserved) == 168);
static_assert(sizeof(ErrorStatisticsRecord) == 176);

// Both operations copy what they keep; the arguments live on the caller's stack. Their answers
// are never looked at.
struct IErrorStatistics : uvo::IObject {
  static constexpr uvo::iid_t iid = 0xDBAFC853;
  // A failure caught outside HTTP processing (the statistics aggregator's error reports):
  // (connection, 1, the connection's value for key 1 passed on unread, 0, result code, source
  // file, line, 0).
  virtual uvo::result_t Report(traffic_monitor::IConnectionInfoEx* connection, std::uint32_t one,
                               const uvo::types::string_t* value, std::uint32_t zero, uvo::result_t code,
                               const char* source_file, std::int32_t line, std::uint32_t reserved) noexcept = 0;  // 3
  // `name` names the traffic: the message's URL text, else the connection's remote name.
  virtual uvo::result_t ReportRecord(const uvo::types::string_t& name, std::uint32_t one,
                                     traffic_monitor::IConnectionInfoEx* connection,
                                     const ErrorStatisticsRecord* record) noexcept = 0;  // 4

 protected:
  ~IErrorStatistics() = default;
};

// The constant that both operations pass second.
constexpr std::uint32_t kErrorStatisticsKind = 1;

// What names a report when no URL is known: the connection's remote host name (selector 0),
// or an empty text when the connection has none.
const uvo::types::string_t& RemoteNameForReport(traffic_monitor::IConnectionInfoEx* connection) noexcept;

// Hands the record to the service's record operation. Every writer of a record sends it here;
// a null service (a host without one) receives nothing.
void SendErrorStatistics(IErrorStatistics* service, const uvo::types::string_t& name,
                         traffic_monitor::IConnectionInfoEx* connection, const ErrorStatisticsRecord& record) noexcept;

}  // namespace traffic_processing::protocollers::http::pipeline
