#pragma once
// The module as a host sees it: loaded with dlopen into a full test host. Nothing here calls
// the module's code except through the loaded library.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "component/uvo/rtl/object.h"
#include "testhost/host.h"
#include "testhost/module_loader.h"

namespace module_test {

inline const std::string kModulePath = TP_MODULE_PATH;

// The interface I of `object`, referenced; null when the query fails.
template <class I>
uvo::ref_ptr<I> Query(uvo::IObject* object) {
  void* p = nullptr;
  if (uvo::failed(object->QueryInterface(I::iid, &p)) || !p) return nullptr;
  return uvo::ref_ptr<I>::adopt(static_cast<I*>(p));
}

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { module_ = &host_.Load(kModulePath); }

  void StartHost() {
    std::string error;
    ASSERT_TRUE(host_.Start(kModulePath, error)) << error;
  }

  std::uint32_t CanUnload() const { return module_->CanUnloadModule(); }

  // uvoCreateObject with the host's record; the object is adopted on success.
  std::uint32_t Create(std::uint32_t class_id, uvo::ref_ptr<uvo::IObject>& object, const void* settings = nullptr,
                       bool with_provider = false) {
    uvo::IObject* out = nullptr;
    const std::uint32_t r = host_.Create(class_id, &out, settings, with_provider);
    object = uvo::failed(r) ? nullptr : uvo::ref_ptr<uvo::IObject>::adopt(out);
    return r;
  }

  testhost::Tracer& tracer() { return *host_.pipeline_services().tracer; }

  // How many error records the tracer of `host` (by default the fixture's) holds.
  static std::size_t ErrorRecords(testhost::Host& host) {
    std::size_t n = 0;
    for (const auto& record : host.pipeline_services().tracer->records()) n += record.level == uvo::kTraceError;
    return n;
  }
  std::size_t ErrorRecords() { return ErrorRecords(host_); }

  testhost::Host host_;
  testhost::ModuleLoader* module_ = nullptr;
};

}  // namespace module_test
