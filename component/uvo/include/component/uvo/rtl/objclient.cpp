/*
 * Finds host services by interface id and key, asking the optional provider first and the locator
 * second. The required lookups throw when nothing is found, while the optional one answers null.
 */
#include "component/uvo/rtl/objclient.h"

namespace uvo::detail {

IObject* locate_service(IServiceLocator* locator, iid_t iid, std::uint32_t key) {
  void* out = nullptr;
  // A missing locator is treated as a service not found, so it ends in the same exception.
  result_t r = locator ? locator->GetInterface(iid, key, &out) : eNotFound;
  if (failed(r) || !out) {
    // A success without an interface is no success.
    throw GetInterfaceException(kObjclientFile, kGetInterfaceLine, "Can't get interface", iid, key,
                                failed(r) ? r : eNotFound);
  }
  return static_cast<IObject*>(out);
}

IObject* lookup_service(const ObjectCreationParameters& params, iid_t iid, std::uint32_t key) {
  if (params.provider) {
    // A null answer is not final: the locator is still asked.
    if (IObject* o = params.provider->GetService(iid, key)) return o;
  }
  return locate_service(params.locator, iid, key);
}

IObject* try_lookup_service(const ObjectCreationParameters& params, iid_t iid, std::uint32_t key) noexcept {
  if (params.provider) {
    if (IObject* o = params.provider->GetService(iid, key)) return o;
  }
  if (!params.locator) return nullptr;
  void* out = nullptr;
  result_t r = params.locator->GetInterface(iid, key, &out);
  return failed(r) ? nullptr : static_cast<IObject*>(out);
}

}  // namespace uvo::detail
