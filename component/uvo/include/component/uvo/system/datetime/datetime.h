#pragma once
// Date-time values: signed counts of 100 ns ticks since 1601-01-01 00:00 UTC. Calendar
// fields to ticks, in universal time by calendar arithmetic and in local time through the C
// library, and the reading of ASN.1 UTCTime and GeneralizedTime texts.
#include <cstdint>
#include <string_view>

#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/rtl/result.h"

namespace uvo::datetime {

// Ticks from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000;
constexpr std::int64_t kTicksPerSecond = 10000000;

struct calendar_fields_t {
  std::int32_t year = 0;
  std::int32_t month = 0;  // 0-11, as tm_mon
  std::int32_t day = 0;
  std::int32_t hour = 0;
  std::int32_t minute = 0;
  std::int32_t second = 0;
  std::int32_t milliseconds = 0;
  std::int32_t microseconds = 0;
};

class TimeSystemError : public ExceptionBase<TimeSystemError, SystemException> {
 public:
  static constexpr const char* kFile = "system/datetime/posix/datetime";

  TimeSystemError(std::int32_t line, const calendar_fields_t& fields);
};

// Ticks since 1970 of whole seconds (the sub-second fields are not used). Years before 1601
// throw TimeSystemError.
std::int64_t universal_to_ticks(const calendar_fields_t& fields);
// Ticks since 1970 of whole seconds, through mktime; a time the C library cannot represent
// throws TimeSystemError.
std::int64_t local_to_ticks(const calendar_fields_t& fields);

enum class time_text_t { utc_time, generalized_time };

// Parses the text of a UTCTime or GeneralizedTime element into ticks since 1601. Text errors
// are results (0x80000044 for a missing field, 0x80000046 for a bad character or month 00),
// with ticks unchanged; calendar failures throw TimeSystemError.
result_t parse_time_text(std::string_view text, time_text_t form, std::int64_t& ticks);

}  // namespace uvo::datetime
