// The three forwarding classes, created and called through the loaded module.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "component/traffic_processing/protocollers/http/pipeline/component/class_factories.h"
#include "component/traffic_processing/protocollers/http/pipeline/component/pipeline_interfaces.h"
#include "module_fixture.h"
#include "testhost/host_object.h"

namespace module_test {
namespace {

namespace http = traffic_processing::protocollers::http;
namespace pl = traffic_processing::protocollers::http::pipeline;

// A non-null pattern put into an out-pointer before a call, so that finding null afterwards proves
// the callee wrote it. It is only compared, never dereferenced.
auto* const kSentinel = reinterpret_cast<void*>(std::uintptr_t{0x5EED});

// Shows that state is per proxy: a filter registered through A appears in A's list and leaves B's
// empty. Ends by releasing A and then B to see what each does to the module's unload answer.
TEST_F(ModuleTest, TwoPipelineProxiesOwnIndependentPipelines) {
  uvo::ref_ptr<uvo::IObject> a, b;
  ASSERT_EQ(Create(zul::kPipelineProxyClassId, a), uvo::sOk);
  ASSERT_EQ(Create(zul::kPipelineProxyClassId, b), uvo::sOk);
  auto filters_a = Query<pl::IPipelineFilters>(a.get());
  auto lists_a = Query<pl::IFilterInfoListAccess>(a.get());
  auto lists_b = Query<pl::IFilterInfoListAccess>(b.get());
  auto settings_a = Query<pl::ISettings>(a.get());
  ASSERT_TRUE(filters_a && lists_a && lists_b && settings_a);

  pl::FilterDescriptor descriptor{};
  descriptor.type = testhost::Host::kExampleRequestFilterType;
  std::uint32_t id = 0;
  // The factory belongs to the host fixture, so the module only borrows or references it. The id
  // written here is the key for the list check and for the later unregistration.
  ASSERT_EQ(filters_a->RegisterRequestFilter(descriptor, &host_.example_request_factory(), &id), uvo::sOk);
  auto list_a = lists_a->GetFilterInfoList();
  auto list_b = lists_b->GetFilterInfoList();
  ASSERT_TRUE(list_a && list_b);
  EXPECT_NE(list_a.get(), list_b.get());
  ASSERT_EQ(list_a->GetRequestFilterList()->size(), 1u);
  EXPECT_EQ(list_a->GetRequestFilterList()->begin()->id, id);
  EXPECT_EQ(list_b->GetRequestFilterList()->size(), 0u);

  // Settings go to A's Pipeline alone; the second operation is passed on unchanged.
  pl::PipelineSettings changed{1, 0, 5, 6, 7, 0, {}};
  EXPECT_EQ(settings_a->SetSettings(&changed), uvo::sOk);
  // Even with a valid record the call is refused, so a caller cannot read settings back through
  // the proxy.
  EXPECT_EQ(settings_a->GetSettings(&changed), uvo::eNotImplemented);

  ASSERT_EQ(filters_a->UnregisterRequestFilter(id), uvo::sOk);
  EXPECT_EQ(list_a->GetRequestFilterList()->size(), 0u);

  // Every pointer into the module has to go before the last unload check. The lists and all of A's
  // interfaces are dropped first, which leaves only lists_b and b holding the module.
  list_a.reset();
  list_b.reset();
  filters_a.reset();
  lists_a.reset();
  settings_a.reset();
  a.reset();
  // B is still alive, so the answer is 1. It turns to 0 only after the last two references are
  // released below, which also shows that A's release did not take B's Pipeline with it.
  EXPECT_EQ(CanUnload(), 1u);
  lists_b.reset();
  b.reset();
  EXPECT_EQ(CanUnload(), 0u);
}

TEST_F(ModuleTest, PipelineProxyIgnoresTheCallersSettingsAndProvider) {
  // A settings pointer that is no settings record: ASan catches any read of it.
  auto not_settings = std::make_unique<std::uint8_t[]>(1);
  // The counters are read before the call and compared as differences, so lookups made earlier by
  // the fixture do not matter.
  const std::size_t provider_calls = host_.registry().provider_calls();
  const std::size_t locator_calls = host_.registry().locator_calls();
  uvo::ref_ptr<uvo::IObject> proxy;
  ASSERT_EQ(Create(zul::kPipelineProxyClassId, proxy, not_settings.get(), true), uvo::sOk);
  // A provider was offered through the last argument of Create, yet its count must not move.
  EXPECT_EQ(host_.registry().provider_calls(), provider_calls);
  // A lower bound: each entry of kLookupOrder costs at least one locator call, and the proxy may
  // make further calls of its own.
  EXPECT_GE(host_.registry().locator_calls(), locator_calls + testhost::PipelineServices::kLookupOrder.size());
  proxy.reset();
  EXPECT_EQ(CanUnload(), 0u);
}

// Registration through this proxy has two effects, a TLS binding and an entry in the host
// Pipeline's request list, and one cookie names both. The host must be started first, since the
// test looks into the running host's Pipeline.
TEST_F(ModuleTest, Pipeline2ProxyRegistersWithTheHostsPipeline) {
  StartHost();
  uvo::ref_ptr<uvo::IObject> proxy;
  ASSERT_EQ(Create(zul::kPipeline2ProxyClassId, proxy), uvo::sOk);
  auto filters2 = Query<pl::IPipelineFilters2>(proxy.get());
  ASSERT_TRUE(filters2);
  pl::FilterDescriptor descriptor{};
  descriptor.type = testhost::Host::kExampleRequestFilterType;
  const pl::TlsFilterBinding binding{7, 9, 1};
  std::uint64_t cookie = 0;
  ASSERT_EQ(filters2->RegisterRequestFilter(descriptor, &host_.example_request_factory(), &binding, &cookie),
            uvo::sOk);
  const auto bindings = host_.tls_filter_binding().bindings();
  ASSERT_EQ(bindings.size(), 1u);
  // The cookie packs two ids: the binding's in the upper 32 bits and the filter's in the lower 32.
  // A binding id of 3 with a filter id of 5 would give 0x0000000300000005, and the cast further
  // down keeps the 5.
  EXPECT_EQ(cookie >> 32, bindings[0].id);
  auto lists = Query<pl::IFilterInfoListAccess>(host_.pipeline());
  ASSERT_TRUE(lists);
  const auto requests = lists->GetFilterInfoList()->GetRequestFilterList();
  ASSERT_EQ(requests->size(), 1u);
  EXPECT_EQ(requests->begin()->id, static_cast<std::uint32_t>(cookie));

  // The one cookie undoes both halves: the filter leaves the Pipeline's list and no binding id
  // stays active.
  EXPECT_EQ(filters2->UnregisterRequestFilter(cookie), uvo::sOk);
  EXPECT_EQ(lists->GetFilterInfoList()->GetRequestFilterList()->size(), 0u);
  EXPECT_TRUE(host_.tls_filter_binding().active_ids().empty());
}

// Compares pointers, not behaviour: what comes back through the proxy must be the host's very
// objects and not wrappers around them. The second pipeline interface is asked for through both
// interceptor interfaces, which must agree.
TEST_F(ModuleTest, InterceptorProxyForwardsToTheHostsInterceptor) {
  StartHost();
  uvo::ref_ptr<uvo::IObject> proxy;
  ASSERT_EQ(Create(zul::kInterceptorProxyClassId, proxy), uvo::sOk);
  auto interceptor = Query<http::IInterceptor>(proxy.get());
  auto interceptor2 = Query<http::IInterceptor2>(proxy.get());
  ASSERT_TRUE(interceptor && interceptor2);

  uvo::ref_ptr<pl::IPipelineFilters> filters;
  EXPECT_EQ(interceptor->GetPipelineFilters(filters.put()), uvo::sOk);
  EXPECT_EQ(filters.get(), host_.pipeline());
  uvo::ref_ptr<pl::IPipelineFilters2> through_first, through_second;
  EXPECT_EQ(interceptor->GetPipelineFilters2(through_first.put()), uvo::sOk);
  EXPECT_EQ(interceptor2->GetPipelineFilters2(through_second.put()), uvo::sOk);
  EXPECT_EQ(through_first.get(), host_.pipeline2());
  EXPECT_EQ(through_second.get(), host_.pipeline2());
}

// A host Interceptor that offers IInterceptor alone.
class PlainInterceptorImpl : public uvo::object::Ifaces<http::IInterceptor> {
 public:
  explicit PlainInterceptorImpl(pl::IPipelineFilters* filters) : filters_(filters) {}
  // The caller gets a counted reference of its own and must release it; filters_ keeps the one
  // held here.
  uvo::result_t GetPipelineFilters(pl::IPipelineFilters** out) noexcept override {
    *out = uvo::add_ref(filters_.get());
    return uvo::sOk;
  }
  // Counts the call and refuses it. The test expects a different error code, so a proxy that
  // forwarded here would show up both in the code and in the counter.
  uvo::result_t GetPipelineFilters2(pl::IPipelineFilters2** out) noexcept override {
    ++second_calls;
    *out = nullptr;
    return uvo::eNotImplemented;
  }
  int second_calls = 0;

 private:
  uvo::ref_ptr<pl::IPipelineFilters> filters_;
};

TEST_F(ModuleTest, InterceptorProxyOverAnInterceptorWithoutIInterceptor2) {
  StartHost();
  auto plain = testhost::make<PlainInterceptorImpl>(host_.pipeline());
  // Registered under the interceptor class id before the proxy is created or called, so that the
  // proxy's lookup meets this object instead of the host's usual interceptor.
  host_.registry().Register<http::IInterceptor>(plain.get(), http::kInterceptorClassId);
  uvo::ref_ptr<uvo::IObject> proxy;
  ASSERT_EQ(Create(zul::kInterceptorProxyClassId, proxy), uvo::sOk);
  auto interceptor = Query<http::IInterceptor>(proxy.get());
  auto interceptor2 = Query<http::IInterceptor2>(proxy.get());
  // The proxy answers both interfaces itself, whatever its target offers, so this query succeeds
  // and the lack of IInterceptor2 shows only when a method is called.
  ASSERT_TRUE(interceptor && interceptor2);

  uvo::ref_ptr<pl::IPipelineFilters> filters;
  EXPECT_EQ(interceptor->GetPipelineFilters(filters.put()), uvo::sOk);
  EXPECT_EQ(filters.get(), host_.pipeline());
  // An error through either interface, never a call through a null interface.
  for (int via = 0; via < 2; ++via) {
    // Reset to the sentinel in each round; otherwise the null left by the first round would hide a
    // second one that wrote nothing.
    void* out = kSentinel;
    auto** slot = reinterpret_cast<pl::IPipelineFilters2**>(&out);
    const uvo::result_t r =
        via == 0 ? interceptor->GetPipelineFilters2(slot) : interceptor2->GetPipelineFilters2(slot);
    EXPECT_EQ(r, uvo::eNoInterface) << via;
    EXPECT_EQ(out, nullptr) << via;
  }
  // Zero shows that the eNoInterface answers came from the proxy and that the target's own
  // GetPipelineFilters2 was never reached.
  EXPECT_EQ(plain->second_calls, 0);
}

}  // namespace
}  // namespace module_test
