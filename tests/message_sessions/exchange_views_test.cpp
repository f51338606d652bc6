// The exchange's filter-facing members (the two header views and the URL object): a request
// nobody filters leaves them planned, they are made once on first use over the one head, a
// filter's access proxy finds them made, and setting, moving or resetting a member drops the plan.
#include <gtest/gtest.h>

#include <utility>

#include "component/traffic_processing/protocollers/common/url.h"
#include "tests/message_sessions/fixture.h"

namespace message_sessions_test {
namespace {

constexpr const char* kGet = "GET /v HTTP/1.1\r\nHost: example.com\r\n\r\n";
// Its head is not sent before the body comes: the checked view still takes changes.
constexpr const char* kPost = "POST /v HTTP/1.1\r\nHost: example.com\r\nContent-Length: 3\r\n\r\n";

TEST(ExchangeViews, AreMadeOnFirstUseOverTheOneHead) {
  Exchange x;
  ASSERT_NE(x.StartRequest(kPost, false), nullptr);
  pl::ExchangeContext& e = x.exchange;
  ASSERT_TRUE(e.guarded_request_header && e.request_header_with_access && e.filter_url);

  const std::uint32_t live = uvo::detail::module_object_count();
  http::IRequestMessageHeader* guarded = e.guarded_request_header.get();
  ASSERT_NE(guarded, nullptr);
  // The read-only view and the header under it.
  EXPECT_EQ(uvo::detail::module_object_count(), live + 2);
  http::IRequestMessageHeader* full = e.request_header_with_access.get();
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(uvo::detail::module_object_count(), live + 3);
  traffic_processing::protocollers::IUrl* url = e.filter_url.get();
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(uvo::detail::module_object_count(), live + 4);
  // Made once.
  EXPECT_EQ(e.guarded_request_header.get(), guarded);
  EXPECT_EQ(e.request_header_with_access.get(), full);
  EXPECT_EQ(e.filter_url.get(), url);
  EXPECT_EQ(uvo::detail::module_object_count(), live + 4);

  // A change through the checked view is what the read-only one reads.
  {
    HostLock lock(*x.connection);
    EXPECT_EQ(full->SetField("X-V", "1"), uvo::sOk);
  }
  uvo::types::string_t value;
  EXPECT_EQ(guarded->GetField("X-V", value), uvo::sOk);
  EXPECT_EQ(value.view(), "1");
  EXPECT_EQ(e.request_head->GetField("X-V"), "1");
  uvo::types::string_t native;
  EXPECT_EQ(url->GetNative(&native), uvo::sOk);
  EXPECT_EQ(native.view(), "http://example.com/v");

  // Once the session ended, the checked view made from the plan refuses changes.
  x.EndRequest();
  EXPECT_TRUE(uvo::failed(full->SetField("X-W", "1")));
}

TEST(ExchangeViews, AFiltersProxyFindsThemMade) {
  Exchange x;
  x.AddRequest("observer", 0);
  ASSERT_NE(x.StartRequest(kGet, false), nullptr);
  const std::uint32_t live = uvo::detail::module_object_count();
  EXPECT_NE(x.exchange.guarded_request_header.get(), nullptr);
  EXPECT_NE(x.exchange.request_header_with_access.get(), nullptr);
  EXPECT_NE(x.exchange.filter_url.get(), nullptr);
  EXPECT_EQ(uvo::detail::module_object_count(), live);
}

// The HTTP/2 start makes the URL core and the views' plan together: the URL object made from
// the plan reads that core, and it and the header views outlive every member of the exchange.
TEST(ExchangeViews, Http2StartsViewsOutliveTheExchange) {
  Exchange x;
  auto head = Exchange::Http2RequestHead(
      {{":method", "GET"}, {":scheme", "https"}, {":path", "/h2"}, {":authority", "example.com"}, {"x-a", "1"}});
  ASSERT_NE(x.StartHttp2Request(head, true), nullptr);
  pl::ExchangeContext& e = x.exchange;
  ASSERT_TRUE(e.request_url && e.filter_url);
  const traffic_processing::protocollers::IInternalUrl* const core = e.request_url.get();
  const uvo::ref_ptr<traffic_processing::protocollers::IUrl> url(e.filter_url.get());
  const uvo::ref_ptr<http::IRequestMessageHeader> guarded(e.guarded_request_header.get());
  ASSERT_TRUE(url && guarded);
  x.EndRequest();
  e.filter_url.reset();
  e.guarded_request_header.reset();
  e.request_header_with_access.reset();
  e.request_url.reset();
  e.request_head.reset();
  uvo::types::string_t native;
  EXPECT_EQ(url->GetNative(&native), uvo::sOk);
  EXPECT_EQ(native.view(), "https://example.com/h2");
  EXPECT_EQ(native.view(), core->GetNative().view());
  uvo::types::string_t value;
  EXPECT_EQ(guarded->GetField("x-a", value), uvo::sOk);
  EXPECT_EQ(value.view(), "1");
}

TEST(ExchangeViews, SetMovedOrResetMembersDropThePlan) {
  Exchange x;
  ASSERT_NE(x.StartRequest(kGet, true), nullptr);
  pl::ExchangeContext& e = x.exchange;

  // Set directly: the member holds what it was given.
  const uvo::ref_ptr<uvo::ITracer> tracer(x.tracer.get());
  uvo::ref_ptr<traffic_processing::protocollers::IUrl> given =
      traffic_processing::protocollers::Url::Create(tracer, e.request_url);
  traffic_processing::protocollers::IUrl* const raw = given.get();
  e.filter_url = std::move(given);
  EXPECT_EQ(e.filter_url.get(), raw);

  // Moved: the plan goes with the exchange.
  pl::ExchangeContext taken = std::move(e);
  EXPECT_FALSE(e.guarded_request_header);
  EXPECT_FALSE(e.request_header_with_access);
  EXPECT_FALSE(e.filter_url);
  EXPECT_NE(taken.guarded_request_header.get(), nullptr);
  EXPECT_EQ(taken.filter_url.get(), raw);

  taken.request_header_with_access.reset();
  EXPECT_FALSE(taken.request_header_with_access);
  EXPECT_EQ(taken.request_header_with_access.get(), nullptr);
  EXPECT_TRUE(taken.guarded_request_header);
  x.exchange = std::move(taken);
}

}  // namespace
}  // namespace message_sessions_test
