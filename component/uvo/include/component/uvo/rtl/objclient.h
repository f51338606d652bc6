#pragma once
// The creation record that the host passes to every factory, and service lookup through it.
#include <cstdint>

#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/rtl/object.h"

namespace uvo {

// Slot 3: GetInterface(iid, key, out).
struct IServiceLocator : IObject {
  virtual result_t GetInterface(iid_t iid, std::uint32_t key, void** out) noexcept = 0;

 protected:
  ~IServiceLocator() = default;
};

// The host's quicker path to the same services. Slot 3: the referenced interface, or null.
struct IServiceProvider : IObject {
  virtual IObject* GetService(iid_t iid, std::uint32_t key) noexcept = 0;

 protected:
  ~IServiceProvider() = default;
};

struct ObjectCreationParameters {
  IServiceLocator* locator;
  const void* settings;  // initial pipeline settings; read only by the Pipeline
  std::uint32_t settings_tag;
  IObject* owned_object;  // released by whoever disposes of the record; never read
  std::uint8_t reserved1[16];
  IServiceProvider* provider;  // optional
  std::uint8_t reserved2[24];
};
static_assert(sizeof(ObjectCreationParameters) == 80);
static_assert(offsetof(ObjectCreationParameters, settings_tag) == 16);
static_assert(offsetof(ObjectCreationParameters, owned_object) == 24);
static_assert(offsetof(ObjectCreationParameters, provider) == 48);

namespace detail {

constexpr const char* kObjclientFile = "rtl/objclient";
constexpr std::int32_t kGetInterfaceLine = 103;

// Asks the locator alone; a negative result throws GetInterfaceException. A success with a
// null interface is "Not found".
IObject* locate_service(IServiceLocator* locator, iid_t iid, std::uint32_t key);
// Fast provider first, then the locator.
IObject* lookup_service(const ObjectCreationParameters& params, iid_t iid, std::uint32_t key);
// The same, but an absent service answers null.
IObject* try_lookup_service(const ObjectCreationParameters& params, iid_t iid, std::uint32_t key) noexcept;

}  // namespace detail

// Referenced pointer to the required service I; throws GetInterfaceException when absent.
template <class I>
ref_ptr<I> LookupService(const ObjectCreationParameters& params, std::uint32_t key = 0) {
  return ref_ptr<I>::adopt(static_cast<I*>(detail::lookup_service(params, I::iid, key)));
}

// Optional lookup: null when the service is absent.
template <class I>
ref_ptr<I> TryLookupService(const ObjectCreationParameters& params, std::uint32_t key = 0) noexcept {
  return ref_ptr<I>::adopt(static_cast<I*>(detail::try_lookup_service(params, I::iid, key)));
}

// The locator alone (no fast provider).
template <class I>
ref_ptr<I> LocateService(IServiceLocator* locator, std::uint32_t key = 0) {
  return ref_ptr<I>::adopt(static_cast<I*>(detail::locate_service(locator, I::iid, key)));
}

}  // namespace uvo
