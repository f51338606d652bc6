/*
 * Logs each exclusion request and answers it with a code the test sets. One mutex covers the code,
 * the log and the reserved-call count, so the getters return consistent copies.
 */
#include "testhost/auto_exclusion.h"

namespace testhost {

void AutoExclusionImpl::SetResult(uvo::result_t code) noexcept {
  std::lock_guard lock(mutex_);
  result_ = code;
}

std::vector<AutoExclusionImpl::Call> AutoExclusionImpl::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int AutoExclusionImpl::reserved_calls() const {
  std::lock_guard lock(mutex_);
  return reserved_calls_;
}

uvo::result_t AutoExclusionImpl::Reserved() noexcept {
  std::lock_guard lock(mutex_);
  ++reserved_calls_;
  return uvo::eNotImplemented;
}

uvo::result_t AutoExclusionImpl::Exclude(uvo::IObject* process, const uvo::types::string_t& host, std::uint16_t port,
                                         std::uint32_t first, std::uint32_t second, std::uint32_t third) noexcept {
  std::lock_guard lock(mutex_);
  // The method is noexcept, so a failed copy of the host or growth of the log becomes an error
  // code. That call is then not logged and the scripted code is not used.
  try {
    calls_.push_back({process, std::string(host.view()), port, first, second, third});
  } catch (...) {
    return uvo::eOutOfMemory;
  }
  return result_;
}

}  // namespace testhost
