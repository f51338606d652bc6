#include "testhost/trusted_urls_service.h"

#include <utility>

namespace testhost {

void TrustedUrlsServiceImpl::SetFlags(std::string url, std::uint32_t flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  flags_[std::move(url)] = flags;
}

void TrustedUrlsServiceImpl::Fail(uvo::result_t code, std::size_t times, std::size_t after) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_code_ = code;
  fail_left_ = times;
  fail_after_ = after;
}

std::vector<std::string> TrustedUrlsServiceImpl::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

uvo::result_t TrustedUrlsServiceImpl::GetUrlTrust(const char* url, std::uint32_t* flags) noexcept {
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
