#include "testhost/trusted_urls_service.h"

#include <atomic>
#include <utility>

namespace testhost {

namespace {

// Set once a test gives any flags or failures: until then an unrecorded call answers 0 without
// the lock that every worker of the proxy would otherwise share.
std::atomic<bool> g_trust_scripted{false};

}  // namespace

void TrustedUrlsServiceImpl::SetFlags(std::string url, std::uint32_t flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  flags_[std::move(url)] = flags;
  g_trust_scripted.store(true, std::memory_order_release);
}

void TrustedUrlsServiceImpl::Fail(uvo::result_t code, std::size_t times, std::size_t after) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_code_ = code;
  fail_left_ = times;
  fail_after_ = after;
  g_trust_scripted.store(true, std::memory_order_release);
}

std::vector<std::string> TrustedUrlsServiceImpl::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

uvo::result_t TrustedUrlsServiceImpl::GetUrlTrust(const char* url, std::uint32_t* flags) noexcept {
  if (!recording() && !g_trust_scripted.load(std::memory_order_acquire)) {
    *flags = 0;
    return uvo::sOk;
  }
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    if (recording()) calls_.emplace_back(url);
    if (fail_after_ != 0) {
      --fail_after_;
    } else if (fail_left_ != 0) {
      if (fail_left_ != kAlways) --fail_left_;
      return fail_code_;
    }
    auto it = flags_.find(url);
    *flags = it == flags_.end() ? 0 : it->second;
    return uvo::sOk;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

}  // namespace testhost
