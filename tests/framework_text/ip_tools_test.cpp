#include "component/traffic_processing/helpers/ip_tools.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "component/uvo/rtl/error_handling/exception.h"

namespace {

using traffic_processing::helpers::IpAddress;
using traffic_processing::helpers::IpEndpoint;
using traffic_processing::helpers::IpValue;

IpValue FromBytes(const unsigned char (&b)[16]) {
  IpValue v;
  for (int i = 0; i < 8; ++i) v.high = (v.high << 8) | b[i];
  for (int i = 8; i < 16; ++i) v.low = (v.low << 8) | b[i];
  return v;
}

IpValue Parse6(const char* text) {
  unsigned char b[16];
  EXPECT_EQ(inet_pton(AF_INET6, text, b), 1) << text;
  return FromBytes(b);
}

std::uint32_t Parse4(const char* text) {
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
  return ntohl(a.s_addr);
}

IpEndpoint Endpoint6(const IpValue& address, std::uint32_t zone, std::uint16_t port) {
  IpEndpoint e;
  std::memset(&e, 0xAA, sizeof e);  // as filled by a host that leaves no byte untouched
  e.v6.address = address;
  e.v6.zone = zone;
  e.v6.port = port;
  e.family = 6;
  return e;
}

IpEndpoint Endpoint4(std::uint32_t address, std::uint16_t port) {
  IpEndpoint e;
  std::memset(&e, 0xAA, sizeof e);
  e.v4.address = address;
  e.v4.port = port;
  e.family = 4;
  return e;
}

std::string Text(const uvo::types::string_t& s) { return std::string(s.view()); }

TEST(IpText, Ipv6Table) {
  struct Case {
    const char* address;
    std::uint32_t zone;
    std::uint16_t port;
    const char* text;
  };
  const Case cases[] = {
      {"::", 0, 0, "::"},
      {"::", 0, 80, "[::]:80"},
      {"::", 2, 0, "::%2"},
      {"::1", 0, 0, "::1"},
      {"::1", 0, 1, "[::1]:1"},
      {"1::", 0, 0, "1::"},
      {"2001:db8:0:0:1:0:0:1", 0, 0, "2001:db8::1:0:0:1"},
      // The first run of zeros is compressed, not the longest.
      {"2001:0:0:1:0:0:0:1", 0, 0, "2001::1:0:0:0:1"},
      {"0:0:1:0:0:0:0:0", 0, 0, "::1:0:0:0:0:0"},
      {"1:0:0:2:0:0:0:3", 0, 0, "1::2:0:0:0:3"},
      {"1:0:3:4:5:6:7:8", 0, 0, "1:0:3:4:5:6:7:8"},
      {"0:2:3:4:5:6:7:8", 0, 0, "0:2:3:4:5:6:7:8"},
      {"0:2:3:4:5:6:7:8", 0, 9, "[0:2:3:4:5:6:7:8]:9"},
      {"1:2:3:4:5:6:7:0", 0, 0, "1:2:3:4:5:6:7:0"},
      {"0:2:3:4:5:6:0:0", 0, 0, "0:2:3:4:5:6::"},
      {"::1:0:0", 0, 0, "::1:0:0"},
      {"::ffff:1.2.3.4", 0, 0, "::ffff:1.2.3.4"},
      {"::ffff:0:0", 0, 0, "::ffff:0.0.0.0"},
      {"::ffff:0:1.2.3.4", 0, 0, "::ffff:0:1.2.3.4"},
      {"::1.2.3.4", 0, 0, "::1.2.3.4"},
      {"::1.2.3.4", 0, 5, "[::1.2.3.4]:5"},
      {"::0.0.255.255", 0, 0, "::ffff"},
      {"::0.1.0.0", 0, 0, "::0.1.0.0"},
      {"fe80::5efe:1.2.3.4", 0, 0, "fe80::5efe:1.2.3.4"},
      {"::5efe:1.2.3.4", 0, 0, "::5efe:1.2.3.4"},
      {"1:2:3:4:0:5efe:7:8", 0, 0, "1:2:3:4:0:5efe:0.7.0.8"},
      {"1:2:3:4:5:5efe:7:8", 0, 0, "1:2:3:4:5:5efe:0.7.0.8"},
      {"64:ff9b::1.2.3.4", 0, 0, "64:ff9b::102:304"},
      {"fe80::1", 3, 443, "[fe80::1%3]:443"},
      {"fe80::1", 3, 0, "fe80::1%3"},
      {"ABCD:EF01::", 0, 0, "abcd:ef01::"},
      // The longest text there is: 64 characters in the 65-character buffer.
      {"ffff:ffff:ffff:ffff:ffff:5efe:255.255.255.255", 4294967295u, 65535,
       "[ffff:ffff:ffff:ffff:ffff:5efe:255.255.255.255%4294967295]:65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    IpValue address = Parse6(c.address);
    EXPECT_EQ(Text(traffic_processing::helpers::IpEndpointToString(Endpoint6(address, c.zone, c.port))), c.text);
    if (c.zone == 0 && c.port == 0) {
      EXPECT_EQ(Text(traffic_processing::helpers::IpAddressToString(IpAddress{address, 6})), c.text);
    }
  }
}

TEST(IpText, Ipv4) {
  EXPECT_EQ(Text(traffic_processing::helpers::IpAddressToString(IpAddress{{Parse4("192.168.0.1"), 0}, 4})),
            "192.168.0.1");
  // Only the low 32 bits are the address.
  EXPECT_EQ(Text(traffic_processing::helpers::IpAddressToString(IpAddress{{0xFFFFFFFF00000000u, 1}, 4})), "0.0.0.0");
  EXPECT_EQ(Text(traffic_processing::helpers::IpEndpointToString(Endpoint4(Parse4("10.0.0.1"), 8080))),
            "10.0.0.1:8080");
  EXPECT_EQ(Text(traffic_processing::helpers::IpEndpointToString(Endpoint4(Parse4("10.0.0.1"), 0))), "10.0.0.1");
  EXPECT_EQ(Text(traffic_processing::helpers::IpEndpointToString(Endpoint4(0xFFFFFFFF, 65535))),
            "255.255.255.255:65535");
}

TEST(IpText, OtherFamiliesGiveNoText) {
  IpEndpoint e = Endpoint4(Parse4("10.0.0.1"), 80);
  e.family = 5;
  EXPECT_EQ(Text(traffic_processing::helpers::detail::FormatIpEndpoint(e)), "");
  try {
    traffic_processing::helpers::IpEndpointToString(e);
    FAIL() << "no exception";
  } catch (const uvo::CheckFailedException& ex) {
    EXPECT_STREQ(ex.file(), "helpers/ip_tools");
    EXPECT_EQ(ex.line(), 52);
  }
  e.family = 0;
  EXPECT_THROW(traffic_processing::helpers::IpEndpointToString(e), uvo::CheckFailedException);
  EXPECT_EQ(Text(traffic_processing::helpers::IpAddressToString(IpAddress{{1, 1}, 0})), "");
  EXPECT_EQ(Text(traffic_processing::helpers::IpAddressToString(IpAddress{{1, 1}, 46})), "");
}

// The layout the host writes.
TEST(IpText, EndpointLayout) {
  static_assert(sizeof(IpEndpoint) == 32 && alignof(IpEndpoint) == 8);
  unsigned char raw[sizeof(IpEndpoint)] = {};
  const std::uint64_t low = 1, high = 0xfe80000000000000u;
  const std::uint32_t zone = 3, family = 6;
  const std::uint16_t port = 443;
  std::memcpy(raw + 0, &low, 8);
  std::memcpy(raw + 8, &high, 8);
  std::memcpy(raw + 16, &zone, 4);
  std::memcpy(raw + 20, &port, 2);
  std::memcpy(raw + 24, &family, 4);
  IpEndpoint e;
  std::memcpy(&e, raw, sizeof e);
  EXPECT_EQ(Text(traffic_processing::helpers::IpEndpointToString(e)), "[fe80::1%3]:443");

  const std::uint32_t v4 = 0x0A000001, four = 4;
  const std::uint16_t v4port = 8080;
  std::memset(raw, 0, sizeof raw);
  std::memcpy(raw + 0, &v4, 4);
  std::memcpy(raw + 4, &v4port, 2);
  std::memcpy(raw + 24, &four, 4);
  std::memcpy(&e, raw, sizeof e);
  EXPECT_EQ(Text(traffic_processing::helpers::IpEndpointToString(e)), "10.0.0.1:8080");
}

// inet_ntop compresses the longest run of zeros (the first of equal ones) and writes dotted
// tails by rules of its own; where neither tail rule applies and the first run of two or more
// zeros is also a longest one, both texts must be the same.
TEST(IpText, AgreesWithInetNtop) {
  std::mt19937 rng(42);
  std::size_t compared = 0;
  for (int n = 0; n < 100000; ++n) {
    std::uint16_t g[8];
    for (auto& v : g) {
      const unsigned pick = rng() % 8;
      v = pick < 4 ? 0 : pick == 4 ? static_cast<std::uint16_t>(rng() % 16) : static_cast<std::uint16_t>(rng());
    }
    const bool top_zero = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0;
    if (g[5] == 0x5efe) continue;
    if (top_zero && ((g[4] == 0 && (g[5] == 0 || g[5] == 0xffff)) || (g[4] == 0xffff && g[5] == 0))) continue;
    int first = 0, longest = 0;
    for (int i = 0; i < 8;) {
      int len = 0;
      while (i + len < 8 && g[i + len] == 0) ++len;
      if (len >= 2 && first == 0) first = len;
      if (len > longest) longest = len;
      i += len ? len : 1;
    }
    if (first != longest && longest >= 2) continue;

    unsigned char b[16];
    for (int i = 0; i < 8; ++i) {
      b[2 * i] = static_cast<unsigned char>(g[i] >> 8);
      b[2 * i + 1] = static_cast<unsigned char>(g[i]);
    }
    char expected[INET6_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET6, b, expected, sizeof expected), nullptr);
    const std::string ours = Text(traffic_processing::helpers::IpAddressToString(IpAddress{FromBytes(b), 6}));
    ASSERT_EQ(ours, expected);
    ++compared;
  }
  EXPECT_GT(compared, 5000u);  // the filter above must not have skipped nearly everything

  for (int n = 0; n < 20000; ++n) {
    const std::uint32_t address = static_cast<std::uint32_t>(rng());
    const in_addr a{htonl(address)};
    char expected[INET_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET, &a, expected, sizeof expected), nullptr);
    ASSERT_EQ(Text(traffic_processing::helpers::IpAddressToString(IpAddress{{address, 0}, 4})), expected);
  }
}

TEST(FixedString, NumbersAndRoom) {
  EXPECT_EQ(uvo::types::to_decimal_fixed_string(std::uint16_t{0}).view(), "0");
  EXPECT_EQ(uvo::types::to_decimal_fixed_string(std::uint16_t{65535}).view(), "65535");
  EXPECT_EQ(uvo::types::to_decimal_fixed_string(std::uint32_t{0}).view(), "0");
  EXPECT_EQ(uvo::types::to_decimal_fixed_string(std::uint32_t{4294967295u}).view(), "4294967295");
  EXPECT_EQ(uvo::types::to_decimal_fixed_string(std::uint32_t{1000}).view(), "1000");
  EXPECT_EQ(uvo::types::to_hex_fixed_string(0).view(), "0");
  EXPECT_EQ(uvo::types::to_hex_fixed_string(0x0f).view(), "f");
  EXPECT_EQ(uvo::types::to_hex_fixed_string(0xabcd).view(), "abcd");
  EXPECT_EQ(uvo::types::to_hex_fixed_string(0x1000).view(), "1000");

  // The last byte holds the room left and is the terminator of a full buffer.
  uvo::types::fixed_string_t<65> s;
  EXPECT_EQ(s.room(), 65u);
  s.append("[ffff:");
  s.append_decimal(std::uint32_t{4294967295u});
  EXPECT_EQ(s.view(), "[ffff:4294967295");
  EXPECT_EQ(s.c_str()[s.size()], '\0');
  EXPECT_EQ(s.room(), 65u - 16u);
  while (s.room() != 0) s.append('x');
  EXPECT_EQ(s.size(), 65u);
  EXPECT_EQ(std::strlen(s.c_str()), 65u);
}

}  // namespace
