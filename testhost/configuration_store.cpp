/*
 * Answers configuration lookups from two maps, one for booleans and one for integers, through a
 * shared Lookup. The same key can hold a value of each kind, and one mutex guards both maps and
 * the list of asked keys.
 */
#include "testhost/configuration_store.h"

#include <utility>

namespace testhost {

namespace pl = traffic_processing::protocollers::http::pipeline;

void ConfigurationStoreImpl::Set(std::string key, bool value, bool found) {
  std::lock_guard lock(mutex_);
  values_[std::move(key)] = pl::ConfigurationBool{value, found};
}

void ConfigurationStoreImpl::SetInteger(std::string key, std::uint64_t value, bool found) {
  std::lock_guard lock(mutex_);
  integers_[std::move(key)] = pl::ConfigurationInteger{value, found};
}

std::vector<std::string> ConfigurationStoreImpl::keys_asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

template <class Value>
Value ConfigurationStoreImpl::Lookup(const std::map<std::string, Value>& values, const char* key, std::size_t length) noexcept {
  try {
    std::lock_guard lock(mutex_);
    std::string text(key, length);
    // Stored before the search, so unknown keys are listed too, but only while recording is on.
    if (recording()) asked_.push_back(text);
    auto it = values.find(text);
    return it == values.end() ? Value{} : it->second;
  } catch (...) {
    // The callers are noexcept, so running out of memory looks the same as an unknown key.
    return Value{};
  }
}

pl::ConfigurationBool ConfigurationStoreImpl::GetBool(const char* key, std::size_t length) noexcept {
  return Lookup(values_, key, length);
}

pl::ConfigurationInteger ConfigurationStoreImpl::GetInteger(const char* key, std::size_t length) noexcept {
  return Lookup(integers_, key, length);
}

}  // namespace testhost
