/*
 * Answers filter lookups from a map filled in advance, after using up any scripted failures; one
 * mutex guards the map, the failure count and the call log.
 */
#include "testhost/filter_info_provider.h"

#include <new>

namespace testhost {

namespace pl = traffic_processing::protocollers::http::pipeline;

void FilterInfoProviderImpl::Set(std::uint32_t type, std::string name, std::uint32_t order_key) {
  std::lock_guard lock(mutex_);
  filters_[type] = {std::move(name), order_key};
}

void FilterInfoProviderImpl::Fail(std::size_t times) {
  std::lock_guard lock(mutex_);
  fail_left_ = times;
}

std::vector<FilterInfoProviderImpl::Call> FilterInfoProviderImpl::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

pl::FilterRegistrationInfo FilterInfoProviderImpl::GetFilterRegistrationInfo(std::uint32_t type, std::uint32_t what) {
  std::lock_guard lock(mutex_);
  // Logged before the throw, so failed lookups are listed too.
  if (recording()) calls_.push_back({type, what});
  if (fail_left_) {
    // Fail(2) goes 2, 1, 0: two calls throw and the third answers. kAlways is not counted down.
    if (fail_left_ != kAlways) --fail_left_;
    throw std::bad_alloc();
  }
  pl::FilterRegistrationInfo info;
  // find, unlike operator[], adds no entry for an unknown type.
  auto it = filters_.find(type);
  if (it != filters_.end()) {
    info.name = uvo::types::string_t(it->second.first.data(), it->second.first.size());
    info.order_key = it->second.second;
  }
  return info;
}

}  // namespace testhost
