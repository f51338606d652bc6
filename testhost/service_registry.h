#pragma once
// The host's service registry: both the service locator and the fast service provider.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "component/uvo/rtl/objclient.h"
#include "testhost/host_object.h"

namespace testhost {

class ServiceRegistryImpl : public uvo::object::Ifaces<uvo::IServiceLocator, uvo::IServiceProvider> {
 public:
  ~ServiceRegistryImpl();

  // Registers a service (a new reference is taken) by interface id and key.
  void Register(uvo::iid_t iid, std::uint32_t key, uvo::IObject* service);
  template <class I>
  void Register(I* service, std::uint32_t key = 0) {
    Register(I::iid, key, service);
  }
  void Unregister(uvo::iid_t iid, std::uint32_t key = 0);

  // Scripted misbehaviour: the locator answers this code (success included) with no
  // interface; the fast provider answers null for this id.
  void AnswerWithoutInterface(uvo::iid_t iid, uvo::result_t code) { empty_answers_[iid] = code; }
  void ProviderMisses(uvo::iid_t iid) { provider_misses_.insert(iid); }

  uvo::result_t GetInterface(uvo::iid_t iid, std::uint32_t key, void** out) noexcept override;
  uvo::IObject* GetService(uvo::iid_t iid, std::uint32_t key) noexcept override;

  std::size_t locator_calls() const { return locator_calls_; }
  std::size_t provider_calls() const { return provider_calls_; }

  // A creation record that points at this registry (with or without the fast provider).
  uvo::ObjectCreationParameters Params(bool with_provider = false);

 private:
  uvo::IObject* find(uvo::iid_t iid, std::uint32_t key) const;

  mutable std::mutex mutex_;
  std::map<std::pair<uvo::iid_t, std::uint32_t>, uvo::IObject*> services_;
  std::map<uvo::iid_t, uvo::result_t> empty_answers_;
  std::set<uvo::iid_t> provider_misses_;
  std::size_t locator_calls_ = 0;
  std::size_t provider_calls_ = 0;
};

using ServiceRegistry = HostObject<ServiceRegistryImpl>;

}  // namespace testhost
