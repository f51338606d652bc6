/*
 * Keeps one referenced service per pair of interface id and key, and serves it through two lookups
 * that share the same map. Scripted answers are checked before the map, so they hide a registered
 * service. Both lookups count the call first, so misses are counted too.
 */
#include "testhost/service_registry.h"

#include <cstring>

namespace testhost {

ServiceRegistryImpl::~ServiceRegistryImpl() {
  for (auto& [key, service] : services_) service->Release();
}

void ServiceRegistryImpl::Register(uvo::iid_t iid, std::uint32_t key, uvo::IObject* service) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The new reference comes before the old one is released, so registering the same object again
  // cannot drop its last reference.
  service->AddRef();
  auto [it, inserted] = services_.emplace(std::make_pair(iid, key), service);
  if (!inserted) {
    it->second->Release();
    it->second = service;
  }
}

void ServiceRegistryImpl::Unregister(uvo::iid_t iid, std::uint32_t key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = services_.find({iid, key});
  if (it == services_.end()) return;
  it->second->Release();
  services_.erase(it);
}

// The caller must hold mutex_, which is not recursive. The pointer returned carries no new
// reference.
uvo::IObject* ServiceRegistryImpl::find(uvo::iid_t iid, std::uint32_t key) const {
  auto it = services_.find({iid, key});
  return it == services_.end() ? nullptr : it->second;
}

uvo::result_t ServiceRegistryImpl::GetInterface(uvo::iid_t iid, std::uint32_t key, void** out) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  ++locator_calls_;
  // Returns without writing to out.
  if (auto e = empty_answers_.find(iid); e != empty_answers_.end()) return e->second;
  uvo::IObject* service = find(iid, key);
  if (!service) return uvo::eNotFound;
  // Hand out the interface the caller asked for, as a host would.
  return service->QueryInterface(iid, out);
}

uvo::IObject* ServiceRegistryImpl::GetService(uvo::iid_t iid, std::uint32_t key) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  ++provider_calls_;
  if (provider_misses_.count(iid)) return nullptr;
  uvo::IObject* service = find(iid, key);
  void* out = nullptr;
  if (!service || uvo::failed(service->QueryInterface(iid, &out))) return nullptr;
  return static_cast<uvo::IObject*>(out);
}

uvo::ObjectCreationParameters ServiceRegistryImpl::Params(bool with_provider) {
  uvo::ObjectCreationParameters p;
  // Fields not set below read as zero, so provider stays null unless asked for.
  std::memset(&p, 0, sizeof p);
  p.locator = this;
  if (with_provider) p.provider = this;
  return p;
}

}  // namespace testhost
