#include "testhost/configuration_store.h"

#include <utility>

namespace testhost {

namespace pl = traffic_processing::protocollers::http::pipeline;

void ConfigurationStoreImpl::Set(std::string key, bool value, bool found) {
  std::lock_guard lock(mutex_);
  values_[std::move(key)] = pl::ConfigurationBool{value, found};
}

std::vector<std::string> ConfigurationStoreImpl::keys_asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

pl::ConfigurationBool ConfigurationStoreImpl::GetBool(const char* key, std::size_t length) noexcept {
  try {
    std::lock_guard lock(mutex_);
    std::string text(key, length);
    asked_.push_back(text);
    auto it = values_.find(text);
    return it == values_.end() ? pl::ConfigurationBool{false, false} : it->second;
  } catch (...) {
    return pl::ConfigurationBool{false, false};
  }
}

}  // namespace testhost
