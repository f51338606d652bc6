/*
 * Collects error reports in two lists and answers both operations with one shared code. A mutex
 * guards the lists, the code and the observer. Turning recording off stops the lists from growing
 * but changes neither the answer nor the observer's calls.
 */
#include "testhost/error_statistics.h"

#include <cstdio>
#include <utility>

namespace testhost {

void ErrorStatisticsImpl::SetResult(uvo::result_t code) noexcept {
  std::lock_guard lock(mutex_);
  result_ = code;
}

void ErrorStatisticsImpl::SetObserver(std::function<void(const RecordCall&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

std::vector<ErrorStatisticsImpl::ReportCall> ErrorStatisticsImpl::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

std::vector<ErrorStatisticsImpl::RecordCall> ErrorStatisticsImpl::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

void ErrorStatisticsImpl::Clear() {
  std::lock_guard lock(mutex_);
  reports_.clear();
  records_.clear();
}

uvo::result_t ErrorStatisticsImpl::Report(Connection* connection, std::uint32_t one, const uvo::types::string_t* value,
                                          std::uint32_t zero, uvo::result_t code, const char* source_file,
                                          std::int32_t line, std::uint32_t reserved) noexcept {
  std::lock_guard lock(mutex_);
  try {
    // A std::string must not be built from null, hence the replacement text.
    if (recording()) reports_.push_back({connection, one, value, zero, code, source_file ? source_file : "(null)", line, reserved});
  } catch (...) {
    // An exception leaving a noexcept function would end the process, so it becomes a code.
    return uvo::eOutOfMemory;
  }
  return result_;
}

uvo::result_t ErrorStatisticsImpl::ReportRecord(const uvo::types::string_t& name, std::uint32_t one,
                                                Connection* connection, const Record* record) noexcept {
  try {
    // A null record is kept as a value-initialized one.
    RecordCall call{std::string(name.view()), one, connection, record ? *record : Record{}};
    std::function<void(const RecordCall&)> observer;
    uvo::result_t result;
    {
      std::lock_guard lock(mutex_);
      if (recording()) records_.push_back(call);
      // Copied so that it runs outside the mutex and may itself call records() or SetObserver
      // without deadlock.
      observer = observer_;
      result = result_;
    }
    // If the observer throws, the caller gets eOutOfMemory although the record is already in the
    // list.
    if (observer) observer(call);
    return result;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

std::string FormatErrorStatisticsRecord(const ErrorStatisticsImpl::RecordCall& call) {
  const auto& r = call.record;
  char numbers[64];
  // With 32-bit values this needs at most 12 + 11 + 9 + 8 + 2 = 42 characters and a terminator, so
  // 64 is enough.
  std::snprintf(numbers, sizeof numbers, "  direction %d  code 0x%08X  ", r.direction, r.code);
  std::string line = call.name + numbers;
  line.append(r.source_file ? r.source_file : "(null)").append(":").append(std::to_string(r.line));
  line.append("  returned ").append(std::to_string(r.returned)).append("  method '").append(r.method.view());
  line.append("'  text '").append(r.text.view()).append("'  referer '").append(r.referer_or_origin.view());
  return line.append("'");
}

}  // namespace testhost
