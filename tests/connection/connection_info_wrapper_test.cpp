/*
 * Checks the static readers that take facts off a connection and turn a failing call into an
 * exception. Most tests build a fresh host connection, set it up or force a result on one of its
 * calls, then pass its raw pointer to the wrapper. The tables cover which source wins when the
 * remote name, the endpoint and the proxy reason disagree. The last test needs no connection and
 * converts endpoints to bare addresses.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "component/traffic_processing/traffic_monitor/connection_info_wrapper.h"
#include "component/traffic_processing/wrappers/uvo/property_bag.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "testhost/connection_info.h"

namespace {

namespace tm = traffic_processing::traffic_monitor;
using testhost::ConnectionOp;
using traffic_processing::helpers::IpAddress;
using traffic_processing::helpers::IpEndpoint;
using Wrapper = tm::ConnectionInfoWrapper;

// Forced on one call at a time and compared whole with e.result(), so the exception has to carry
// the code unchanged.
constexpr uvo::result_t kFail = 0x80000040;

// A text that does not parse records a failure but does not stop the test, and the caller goes on
// with a value-initialized endpoint.
IpEndpoint Endpoint(const char* text) {
  auto e = testhost::EndpointFromText(text);
  EXPECT_TRUE(e.has_value()) << text;
  return e.value_or(IpEndpoint{});
}

// A new object for each table row, so that settings, forced results and recorded calls cannot leak
// into the next one.
uvo::ref_ptr<testhost::ConnectionInfo> Connection() { return testhost::make<testhost::ConnectionInfoImpl>(); }

// GetServerAddress appears twice because it makes two calls that can fail: the address read
// reports 22, the proxy question 30. GetRemoteHost shares the 22. No name is set here, so it has
// to turn to the address.
TEST(ConnectionInfoWrapper, FailingCallsNameTheirLine) {
  struct Case {
    ConnectionOp failing;
    std::function<void(tm::IConnectionInfoEx*)> call;
    // The number the exception must report, a fixed value that does not follow the wrapper's
    // source when code there moves.
    std::int32_t line;
  } cases[] = {
      {ConnectionOp::GetRemoteAddress, [](tm::IConnectionInfoEx* c) { Wrapper::GetRemoteHost(c); }, 22},
      {ConnectionOp::GetRemoteAddress, [](tm::IConnectionInfoEx* c) { Wrapper::GetServerAddress(c); }, 22},
      {ConnectionOp::IsProxyConnection, [](tm::IConnectionInfoEx* c) { Wrapper::GetServerAddress(c); }, 30},
      {ConnectionOp::IsTls, [](tm::IConnectionInfoEx* c) { Wrapper::IsSsl(c); }, 38},
      {ConnectionOp::GetSessionId, [](tm::IConnectionInfoEx* c) { Wrapper::GetSessionId(c); }, 46},
      {ConnectionOp::GetPropertyBag, [](tm::IConnectionInfoEx* c) { Wrapper::GetPropertyBag(c); }, 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto connection = Connection();
    connection->SetResult(c.failing, kFail);
    try {
      c.call(connection.get());
      // Reached only when the call returned normally. ADD_FAILURE is not fatal, so the remaining
      // rows still run.
      ADD_FAILURE() << "no exception";
    } catch (const uvo::CheckResultFailedException& e) {
      EXPECT_STREQ(e.file(), "traffic_processing/traffic_monitor/connection_info_wrapper");
      EXPECT_EQ(e.line(), c.line);
      EXPECT_EQ(e.result(), kFail);
    }
  }
}

// Both answers come from one object, so the status has to be read on each call and not remembered
// from the first.
TEST(ConnectionInfoWrapper, IsSslFollowsTheTlsStatus) {
  auto connection = Connection();
  EXPECT_FALSE(Wrapper::IsSsl(connection.get()));
  connection->SetTlsStatus(tm::kTlsFound);
  EXPECT_TRUE(Wrapper::IsSsl(connection.get()));
}

TEST(ConnectionInfoWrapper, GetPropertyBagHandsOutAReference) {
  auto connection = Connection();
  auto bag = Wrapper::GetPropertyBag(connection.get());
  ASSERT_TRUE(bag);
  // Pointer identity: the caller gets the connection's own bag, not a copy of it.
  EXPECT_EQ(bag.get(), connection->bag());
}

// A non-empty name is returned as it stands, even with no endpoint. Otherwise the address is
// written without port, brackets or zone, so "fe80::1%3" gives "fe80::1".
TEST(ConnectionInfoWrapper, RemoteHostIsTheNameOrTheAddressText) {
  struct Case {
    const char* name;      // of kind 0
    const char* endpoint;  // null: family 0
    const char* expected;  // null: CheckFailedException
  } cases[] = {
      {"example.com", "192.0.2.1:443", "example.com"},
      {"", "192.0.2.1:443", "192.0.2.1"},
      {"", "[2001:db8::1]:8443", "2001:db8::1"},
      {"", "fe80::1%3", "fe80::1"},
      {"", "[::ffff:192.0.2.9]:80", "::ffff:192.0.2.9"},
      {"10.1.2.3", nullptr, "10.1.2.3"},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + (c.endpoint ? c.endpoint : "none"));
    auto connection = Connection();
    // An empty name skips the setter, so the wrapper meets a connection that was never named.
    if (*c.name) connection->SetRemoteName(c.name, tm::kRemoteNameHost);
    if (c.endpoint) connection->SetRemoteEndpoint(Endpoint(c.endpoint));
    if (c.expected) {
      EXPECT_EQ(Wrapper::GetRemoteHost(connection.get()).view(), c.expected);
    } else {
      // No call on the connection fails here. The address has family 0 and so no text, which is
      // why the exception is the plain check type and names the address helpers as its place.
      try {
        Wrapper::GetRemoteHost(connection.get());
        ADD_FAILURE() << "no exception";
      } catch (const uvo::CheckFailedException& e) {
        EXPECT_STREQ(e.file(), "helpers/ip_tools");
        EXPECT_EQ(e.line(), 52);
      }
    }
  }
}

TEST(ConnectionInfoWrapper, RemoteHostAsksForTheNameOfKindZero) {
  auto connection = Connection();
  connection->SetRemoteName("request.example", tm::kRemoteNameRequestHost);
  connection->SetRemoteEndpoint(Endpoint("192.0.2.5"));
  // Forgets what set-up may have recorded, so that calls[0] is the wrapper's own first call.
  connection->ClearCalls();
  // The host answers kind 0 with the stored name, which a kind-2 name has replaced.
  EXPECT_EQ(Wrapper::GetRemoteHost(connection.get()).view(), "request.example");
  auto calls = connection->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].op, ConnectionOp::GetRemoteName);
  EXPECT_EQ(calls[0].arg, 0u);
}

TEST(ConnectionInfoWrapper, ServerAddress) {
  struct Case {
    bool proxy;
    const char* name;
    const char* endpoint;  // null: family 0
    std::optional<std::uint32_t> family;  // nullopt: absent
    const char* text;                     // of the address, when present with family 4 or 6
  } cases[] = {
      {true, "10.0.0.1:8080", "192.0.2.1:443", 4, "10.0.0.1"},
      {true, "[2001:db8::2]:443", "192.0.2.1:443", 6, "2001:db8::2"},
      {true, "fe80::5%2", "192.0.2.1:443", 6, "fe80::5"},
      {true, "proxy.example", "192.0.2.1:443", std::nullopt, nullptr},
      {true, "", "192.0.2.1:443", std::nullopt, nullptr},
      {true, "10.0.0.1:99999", "192.0.2.1:443", std::nullopt, nullptr},
      {false, "10.0.0.1", "192.0.2.1:443", 4, "192.0.2.1"},
      {false, "", "[2001:db8::7]:80", 6, "2001:db8::7"},
      {false, "", nullptr, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.proxy ? "proxy " : "direct ") + c.name);
    auto connection = Connection();
    if (c.proxy) connection->SetReason(tm::kReasonProxyConnection);
    if (*c.name) connection->SetRemoteName(c.name, tm::kRemoteNameHost);
    if (c.endpoint) connection->SetRemoteEndpoint(Endpoint(c.endpoint));
    std::optional<IpAddress> a = Wrapper::GetServerAddress(connection.get());
    ASSERT_EQ(a.has_value(), c.family.has_value());
    if (!a) continue;
    EXPECT_EQ(a->family, *c.family);
    // The family 0 row has no text to compare.
    if (c.text) {
      EXPECT_EQ(traffic_processing::helpers::IpAddressToString(*a).view(), c.text);
    }
  }
}

TEST(ConnectionInfoWrapper, EndpointAddressDropsPortAndZone) {
  IpEndpoint e = Endpoint("[fe80::1%7]:443");
  IpAddress a = tm::EndpointAddress(e);
  EXPECT_EQ(a.family, 6u);
  EXPECT_EQ(a.value.high, 0xfe80000000000000u);
  EXPECT_EQ(a.value.low, 1u);
  IpAddress v4 = tm::EndpointAddress(Endpoint("192.0.2.1:80"));
  EXPECT_EQ(v4.family, 4u);
  EXPECT_EQ(v4.value.low, 0xC0000201u);
  EXPECT_EQ(v4.value.high, 0u);
}

}  // namespace
