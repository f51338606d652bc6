/*
 * Checks the reading of IP address texts, the host name and wildcard rules, the private-or-local
 * test and prefix matching. Expected addresses are written as text and read by the system's
 * inet_pton, so the tables do not depend on the parser under test. Parser input goes through
 * exact-size heap copies. Hand-written tables pin the edge cases, and the last test feeds
 * thousands of generated texts to both parsers and compares the results wherever their rules
 * agree.
 */
#include "component/traffic_processing/helpers/ip_helpers.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using traffic_processing::helpers::IpAddress;
using traffic_processing::helpers::IpEndpoint;
using traffic_processing::helpers::IpPrefix;
using traffic_processing::helpers::IpValue;
using traffic_processing::helpers::IsPrivateOrLocalAddress;
using traffic_processing::helpers::IsValidHost;
using traffic_processing::helpers::IsValidWildcardHost;
using traffic_processing::helpers::MakePrefix;
using traffic_processing::helpers::MatchesPrefix;
using traffic_processing::helpers::ParseIpAddress;

// The system's reading of an address text, in the module's layout; family 0 when it has none.
IpAddress SystemParse(const std::string& text) {
  in_addr a4{};
  if (inet_pton(AF_INET, text.c_str(), &a4) == 1) return IpAddress{IpValue{ntohl(a4.s_addr), 0}, 4};
  unsigned char b[16];
  if (inet_pton(AF_INET6, text.c_str(), b) == 1) {
    IpValue v{0, 0};
    // The bytes arrive most significant first. Shifting them in gives the same halves on a host of
    // any byte order: fe80::1 has high 0xfe80000000000000 and low 1.
    for (int i = 0; i < 8; ++i) v.high = (v.high << 8) | b[i];
    for (int i = 8; i < 16; ++i) v.low = (v.low << 8) | b[i];
    return IpAddress{v, 6};
  }
  return IpAddress{};
}

// For table texts that must be valid. A mistyped one is reported here by its text, and the caller
// goes on with family 0.
IpAddress Address(const char* text) {
  IpAddress a = SystemParse(text);
  EXPECT_NE(a.family, 0u) << text;
  return a;
}

// An exact-size heap copy, so that ASan sees a read past the view's end.
struct HeapText {
  // The vector holds the characters without a closing NUL, so code that relies on a terminator
  // runs past the block. The view is good only while this object lives.
  explicit HeapText(std::string_view t) : bytes(t.begin(), t.end()) {}
  std::string_view view() const { return std::string_view(bytes.data(), bytes.size()); }
  std::vector<char> bytes;
};

// The heap copy ends with this function, which is fine because the result holds numbers and no
// view into the text.
std::optional<IpAddress> Parse(std::string_view text) {
  HeapText heap(text);
  return ParseIpAddress(heap.view());
}

void ExpectSame(const std::optional<IpAddress>& got, const IpAddress& want, const std::string& text) {
  // Guards the dereferences below. A failure leaves this helper only, so the calling table goes on
  // with its next row.
  ASSERT_TRUE(got.has_value()) << text;
  EXPECT_EQ(got->family, want.family) << text;
  EXPECT_EQ(got->value.high, want.value.high) << text;
  EXPECT_EQ(got->value.low, want.value.low) << text;
}

TEST(IpHelpers, ParseAndHostTable) {
  struct Case {
    std::string_view text;
    const char* address;  // expected address as the system writes it; null: no literal
    bool host;
  };
  // 63 characters is the longest label accepted. Both strings must outlive the table, whose
  // entries are views into them.
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  // IPv4 parts follow C number prefixes: 0377 is 255, 0400 is 256 and too large, and 08 fails
  // because 8 is no octal digit. In IPv6, "1::3:4:5:6:7:8" may shorten a single inner group, but
  // "::2:3:4:5:6:7:8" is refused for a leading one. A port must fit 16 bits and a zone 32 bits.
  const Case cases[] = {
      {"192.168.1.1", "192.168.1.1", false},
      {"192.168.1.1:8080", "192.168.1.1", false},
      {"0x7f.0.0.01", "127.0.0.1", false},
      {"0X7F.0xA.0.0", "127.10.0.0", false},
      {"0x00ff.0.0.0", "255.0.0.0", false},
      {"0377.1.1.1", "255.1.1.1", false},
      {"0.0.0.0", "0.0.0.0", false},
      {"00000000000000000001.1.1.1", "1.1.1.1", false},
      {"1.2.3.4:65535", "1.2.3.4", false},
      {"1.2.3.4:00080", "1.2.3.4", false},
      {"08.1.1.1", nullptr, true},
      {"1.2.3", nullptr, true},
      {"999.1.1.1", nullptr, true},
      {"0400.1.1.1", nullptr, true},
      {"256.1.1.1", nullptr, true},
      {"0xff.0x100.1.1", nullptr, true},
      {"1.2.3.4.5", nullptr, true},
      {"1.2.3.4:65536", nullptr, false},
      {"1.2.3.4:4294967376", nullptr, false},  // 2^32 + 80 must not wrap to 80
      {"1.2.3.4:", nullptr, false},
      {"1.2.3.4:x", nullptr, false},
      {"1.2.3.4x", nullptr, true},
      {"0x.1.1.1", nullptr, true},
      {"::1", "::1", false},
      {"::", "::", false},
      {"1::", "1::", false},
      {"1::8", "1::8", false},
      {"1:2:3::5:6:7:8", "1:2:3::5:6:7:8", false},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8", false},
      {"ABCD:ef01:2345:6789:abcd:EF01:2345:6789", "abcd:ef01:2345:6789:abcd:ef01:2345:6789", false},
      {"1::3:4:5:6:7:8", "1:0:3:4:5:6:7:8", false},
      {"1::1.2.3.4", "1::1.2.3.4", false},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4", false},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:1.2.3.4", false},
      {"::0x7f.0.0.1", "::127.0.0.1", false},  // the tail is read as an IPv4 address
      {"00001::", "1::", false},
      {"[::1]:443", "::1", false},
      {"[::1]", "::1", false},
      {"fe80::1%12", "fe80::1", false},
      {"fe80::1%4294967295", "fe80::1", false},
      {"[fe80::1%2]:80", "fe80::1", false},
      {"[fe80::1%2]", "fe80::1", false},
      {"[::1", nullptr, false},
      {"[::1%3", nullptr, false},
      {"[]", nullptr, false},
      {"::2:3:4:5:6:7:8", nullptr, false},
      {"1:2:3:4:5:6:7::", nullptr, false},
      {"1:2:3:4:5:6:7:8:9", nullptr, false},
      {"1:2:3:4:5:6:7:1.2.3.4", nullptr, false},
      {"1:2:3:4:5:1.2.3.4", nullptr, false},
      {"::1.2.3", nullptr, false},
      {"10000::", nullptr, false},
      {":1::", nullptr, false},
      {":::", nullptr, false},
      {"1:2:3:4:5:6:7", nullptr, false},
      {"1::2::3", nullptr, false},
      {"::1%", nullptr, false},
      {"fe80::1%a", nullptr, false},
      {"fe80::1%4294967296", nullptr, false},
      {"fe80::1%18446744073709551617", nullptr, false},
      {"fe80::1%1x", nullptr, false},
      {"[::1]x", nullptr, false},
      {"[::1]:", nullptr, false},
      {"[::1]:65536", nullptr, false},
      {"::1x", nullptr, false},
      {"srv:80", nullptr, false},
      {"srv.local", nullptr, true},
      {"a_b.c", nullptr, true},
      {"a-b.c-d", nullptr, true},
      {"localhost", nullptr, true},
      {"_a.c", nullptr, false},
      {"a-.c", nullptr, false},
      {"a..c", nullptr, false},
      {"a.c.", nullptr, false},
      {".a.c", nullptr, false},
      {"a b.c", nullptr, false},
      {"*.a.c", nullptr, false},
      {"", nullptr, false},
      {label63, nullptr, true},
      {label64, nullptr, false},
  };
  for (const Case& c : cases) {
    const std::string text(c.text);
    SCOPED_TRACE(text);
    std::optional<IpAddress> got = Parse(c.text);
    if (c.address) {
      ExpectSame(got, Address(c.address), text);
    } else {
      EXPECT_FALSE(got.has_value());
    }
    // The C-string and the view overload must agree; the view is again an exact-size copy.
    EXPECT_EQ(IsValidHost(text.c_str()), c.host);
    EXPECT_EQ(IsValidHost(HeapText(c.text).view()), c.host);
  }
}

// A NUL ends the text for the parser even when the view goes on. The sv suffix matters, because it
// keeps the characters after the NUL in the view.
TEST(IpHelpers, TextEndsAtNul) {
  using namespace std::string_view_literals;
  ExpectSame(Parse("1.2.3.4\0junk"sv), Address("1.2.3.4"), "v4");
  ExpectSame(Parse("1.2.3.4:80\0junk"sv), Address("1.2.3.4"), "v4 port");
  ExpectSame(Parse("::1\0junk"sv), Address("::1"), "v6");
  ExpectSame(Parse("fe80::1%3\0junk"sv), Address("fe80::1"), "zone");
  ExpectSame(Parse("[::1]:443\0junk"sv), Address("::1"), "bracketed");
  EXPECT_FALSE(Parse("\0"sv));
  // Split in two because "\01" in one literal would be a single octal escape. What remains is a
  // NUL at the front, so the text is empty.
  EXPECT_FALSE(Parse("\0" "1.2.3.4"sv));
  // The closing bracket lies behind the NUL, so the bracket counts as never closed.
  EXPECT_FALSE(Parse("[::1\0]"sv));
  // A NUL inside a view is no host name, while the C text stops in front of it.
  EXPECT_FALSE(IsValidHost("srv\0.local"sv));
  EXPECT_TRUE(IsValidHost("srv\0.local"));
  EXPECT_FALSE(IsValidHost(static_cast<const char*>(nullptr)));
}

// The loop builds 127 labels in 253 characters, which still pass. One more label makes 128 in 255
// characters and is refused.
TEST(IpHelpers, LabelCount) {
  std::string name = "a";
  for (int i = 1; i < 127; ++i) name += ".a";
  EXPECT_TRUE(IsValidHost(name.c_str()));
  name += ".a";
  EXPECT_FALSE(IsValidHost(name.c_str()));
}

// The pattern is exactly one "*." followed by a valid host name. The rest is judged by the host
// rules, so "*.1.2.3.4" fails as an address and "*." fails as an empty name.
TEST(IpHelpers, WildcardHost) {
  EXPECT_TRUE(IsValidWildcardHost("*.srv.local"));
  EXPECT_TRUE(IsValidWildcardHost("*.localhost"));
  EXPECT_FALSE(IsValidWildcardHost("*srv.local"));
  EXPECT_FALSE(IsValidWildcardHost("*.1.2.3.4"));
  EXPECT_FALSE(IsValidWildcardHost("*.*.srv.local"));
  EXPECT_FALSE(IsValidWildcardHost("srv.local"));
  EXPECT_FALSE(IsValidWildcardHost("*."));
  EXPECT_FALSE(IsValidWildcardHost("*"));
  EXPECT_FALSE(IsValidWildcardHost(""));
  EXPECT_FALSE(IsValidWildcardHost(nullptr));
}

TEST(IpHelpers, PrivateOrLocal) {
  struct Case {
    const char* address;
    bool local;
  };
  const Case cases[] = {
      {"127.0.0.1", true},      {"127.255.255.255", true}, {"128.0.0.0", false},
      {"10.0.0.0", true},       {"10.255.255.255", true},  {"11.0.0.0", false},
      {"9.255.255.255", false}, {"172.16.0.0", true},      {"172.31.255.255", true},
      {"172.15.255.255", false}, {"172.32.0.0", false},    {"192.168.0.0", true},
      {"192.168.255.255", true}, {"192.169.0.0", false},   {"192.167.255.255", false},
      {"169.254.0.1", true},    {"169.255.0.0", false},    {"8.8.8.8", false},
      {"0.0.0.0", false},       {"::1", true},             {"::2", false},
      {"::", false},            {"fe80::1", true},         {"fe80::1:0:0:1", true},
      {"fe80:1::1", false},     {"fe80:0:0:1::1", false},  {"fec0:0:0:5::1", true},
      {"fec0:1::1", false},     {"fec0::1", true},         {"fd00::1", true},
      {"fc00::", true},         {"fdff:ffff::1", true},    {"fbff::1", false},
      {"fe00::1", false},       {"2001:db8::1", false},    {"::ffff:127.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const IpAddress a = Address(c.address);
    EXPECT_EQ(IsPrivateOrLocalAddress(a), c.local);

    // The same address again as an endpoint, since both overloads must give the same answer.
    IpEndpoint e;
    std::memset(&e, 0xAA, sizeof e);  // the fields that do not belong to the family are noise
    if (a.family == 4) {
      e.v4.address = static_cast<std::uint32_t>(a.value.low);
      e.v4.port = 443;
    } else {
      e.v6.address = a.value;
      e.v6.zone = 3;
      e.v6.port = 443;
    }
    // Replaces the noise left in the family by the fill; it tells the check which of the two
    // layouts to read.
    e.family = a.family;
    EXPECT_EQ(IsPrivateOrLocalAddress(e), c.local);
  }
  // The value is that of ::1, so a check that looked at the bits without the family would call it
  // local. Family 5 repeats this with a non-zero family that is neither 4 nor 6.
  IpAddress none{IpValue{1, 0}, 0};
  EXPECT_FALSE(IsPrivateOrLocalAddress(none));
  none.family = 5;
  EXPECT_FALSE(IsPrivateOrLocalAddress(none));
  IpEndpoint e;
  std::memset(&e, 0, sizeof e);
  e.v4.address = 0x7F000001;
  e.family = 0;
  EXPECT_FALSE(IsPrivateOrLocalAddress(e));
}

TEST(IpHelpers, PrefixLayout) {
  const IpPrefix p4 = MakePrefix(Address("10.1.2.3"), 8);
  EXPECT_EQ(p4.family, 4u);
  EXPECT_EQ(p4.v4.address, 0x0A010203u);
  EXPECT_EQ(p4.v4.port, 8);
  std::uint16_t at4;
  // Reads the raw bytes to pin the length at offset 4, right after the 4-byte address. memcpy
  // avoids reading through a pointer of the wrong type.
  std::memcpy(&at4, reinterpret_cast<const char*>(&p4) + 4, sizeof at4);
  EXPECT_EQ(at4, 8);

  const IpPrefix p6 = MakePrefix(Address("fe80::1"), 64);
  EXPECT_EQ(p6.family, 6u);
  EXPECT_EQ(p6.v6.address.high, 0xFE80000000000000ull);
  EXPECT_EQ(p6.v6.address.low, 1u);
  EXPECT_EQ(p6.v6.zone, 0u);
  std::uint16_t at20;
  // In the IPv6 form the length follows the 16-byte address and the zone, hence offset 20.
  std::memcpy(&at20, reinterpret_cast<const char*>(&p6) + 20, sizeof at20);
  EXPECT_EQ(at20, 64);
}

TEST(IpHelpers, MatchesPrefixTable) {
  struct Case {
    const char* network;
    std::uint16_t length;
    const char* address;
    bool match;
  };
  const Case cases[] = {
      {"10.0.0.0", 8, "10.255.1.2", true},
      {"10.0.0.0", 8, "11.0.0.0", false},
      {"172.16.0.0", 12, "172.31.255.255", true},
      {"172.16.0.0", 12, "172.32.0.0", false},
      {"192.168.1.0", 31, "192.168.1.1", true},
      {"192.168.1.0", 32, "192.168.1.1", false},
      {"192.168.1.1", 32, "192.168.1.1", true},
      {"128.0.0.0", 1, "255.0.0.0", true},
      {"128.0.0.0", 1, "127.0.0.0", false},
      {"1.2.3.4", 0, "200.0.0.1", true},
      // Lengths past the width compare the whole address.
      {"192.168.1.1", 33, "192.168.1.1", true},
      {"192.168.1.1", 33, "192.168.1.0", false},
      {"192.168.1.1", 64, "192.168.1.0", false},
      {"192.168.1.1", 65535, "192.168.1.0", false},
      {"2001:db8::", 32, "2001:db8:ffff::1", true},
      {"2001:db8::", 32, "2001:db9::", false},
      {"8000::", 1, "ffff::", true},
      {"8000::", 1, "7fff::", false},
      {"fe80::", 64, "fe80::1:2:3:4", true},
      {"fe80::", 64, "fe80:0:0:1::", false},
      {"fe80::", 63, "fe80:0:0:1::", true},
      {"1:2:3:4:8000::", 65, "1:2:3:4:ffff::", true},
      {"1:2:3:4:8000::", 65, "1:2:3:4:7fff::", false},
      {"1:2:3:4:8000::", 65, "1:2:3:5:8000::", false},
      {"::1", 127, "::", true},
      {"::1", 128, "::", false},
      {"::1", 128, "::1", true},
      {"2001:db8::", 0, "::1", true},
      {"::1", 129, "::1", true},
      {"::1", 129, "::", false},
      {"::1", 65535, "::", false},
      {"::1", 65535, "1::1", false},
      // Families never mix.
      {"0.0.0.0", 0, "::", false},
      {"::", 0, "0.0.0.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.network) + "/" + std::to_string(c.length) + " " + c.address);
    // The address comes first and the prefix second.
    EXPECT_EQ(MatchesPrefix(Address(c.address), MakePrefix(Address(c.network), c.length)), c.match);
  }
  // Family 0 in the prefix matches either family, unlike a length of 0 with a family set, which
  // still refuses the other one.
  IpPrefix none;
  std::memset(&none, 0, sizeof none);
  EXPECT_TRUE(MatchesPrefix(Address("1.2.3.4"), none));
  EXPECT_TRUE(MatchesPrefix(Address("::1"), none));
}

// --- Differential test against the system's inet_pton ---------------------------------------

// The two readings agree except where the module's rules are knowingly different: octal and
// hexadecimal IPv4 parts and leading zeros ("01" is 1 here, an error for inet_pton), more than
// four hex digits in a group (leading zeros pass here), "::" for a single leading or trailing
// group (eight colons, refused here), ":port" after IPv4, and "[", "%" forms (not in the
// alphabet).
bool RulesAgree(const std::string& text) {
  int colons = 0;
  bool dot = false;
  int hex_run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') ++colons;
    if (c == '.') dot = true;
    // Counts hex digits in a row; another character starts the count again. "00001::" reaches five
    // and is left out.
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      if (++hex_run > 4) return false;
    } else {
      hex_run = 0;
    }
    const bool part_start = i == 0 || text[i - 1] == '.' || text[i - 1] == ':';
    if (part_start && c == '0' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
      return false;
    }
  }
  if (colons == 8 || (dot && colons == 7)) return false;
  bool ipv6_candidate = !text.empty() && text[0] == ':';
  for (std::size_t i = 1; i <= 5 && i < text.size(); ++i) ipv6_candidate |= text[i] == ':';
  if (!ipv6_candidate && colons > 0) return false;
  return true;
}

void Compare(const std::string& text) {
  if (!RulesAgree(text)) return;
  const IpAddress want = SystemParse(text);
  const std::optional<IpAddress> got = Parse(text);
  // When the system refuses the text, the parser must refuse it too; a wrong acceptance is as much
  // a failure as a wrong value.
  if (want.family == 0) {
    EXPECT_FALSE(got.has_value()) << "accepted: " << text;
  } else {
    ExpectSame(got, want, text);
  }
}

// Upper or lower case is drawn once for the whole group.
std::string Hex(std::uint16_t v, std::mt19937& rng) {
  static const char lower[] = "0123456789abcdef";
  static const char upper[] = "0123456789ABCDEF";
  const char* digits = rng() % 2 ? lower : upper;
  std::string s;
  for (int shift = 12; shift >= 0; shift -= 4) {
    // Leading zero digits are dropped, but the last digit is written in any case: 0x00A0 gives
    // "a0" and 0 gives "0".
    if (!s.empty() || ((v >> shift) & 0xF) != 0 || shift == 0) s += digits[(v >> shift) & 0xF];
  }
  // Leading zeros up to four digits.
  while (s.size() < 4 && rng() % 4 == 0) s.insert(s.begin(), '0');
  return s;
}

// Eight groups written out, with zero runs, one run compressed and an optional dotted tail.
std::string RandomIpv6Text(std::mt19937& rng) {
  std::uint16_t g[8];
  for (auto& v : g) {
    // Half of the groups become zero, so that runs worth compressing are common; a quarter are
    // small one-digit values.
    switch (rng() % 4) {
      case 0:
      case 1: v = 0; break;
      case 2: v = static_cast<std::uint16_t>(rng() % 16); break;
      default: v = static_cast<std::uint16_t>(rng()); break;
    }
  }
  const bool tail = rng() % 3 == 0;
  const int written = tail ? 6 : 8;
  std::vector<std::string> parts;
  for (int i = 0; i < written; ++i) parts.push_back(Hex(g[i], rng));
  if (tail) {
    parts.push_back(std::to_string(g[6] >> 8) + "." + std::to_string(g[6] & 0xFF) + "." + std::to_string(g[7] >> 8) +
                    "." + std::to_string(g[7] & 0xFF));
  }
  // Compress some run [from, to) of groups (only zero groups, or any groups to make a wrong text).
  int from = -1, to = -1;
  if (rng() % 4 != 0) {
    // May equal the number of written groups, which puts the "::" behind the last of them.
    from = static_cast<int>(rng() % static_cast<unsigned>(written + 1));
    to = from;
    while (to < written && (g[to] == 0 || rng() % 16 == 0)) ++to;
    // An empty run is stretched to one group half the time, zero or not. Otherwise the "::" stands
    // for no group at all, which tests how both parsers treat a needless one.
    if (to == from && rng() % 2) to = std::min(written, from + 1);
  }
  // A dotted tail is one part, so this is 7 with a tail and 8 without.
  const int n = static_cast<int>(parts.size());
  std::string text;
  int i = 0;
  while (i < n) {
    // The "::" also serves as the separator for the part that follows, so groups 1, 0, 0, 2 with
    // the run from 1 to 3 give "1::2". Jumping to the end of the run skips its groups, and the
    // break covers a run that reaches the end.
    if (i == from) {
      text += "::";
      i = to;
      if (i >= n) break;
    } else if (!text.empty()) {
      text += ':';
    }
    text += parts[i++];
  }
  // The loop stops before it gets to a run that starts behind the last part, so that one is added
  // here.
  if (from == n) text += "::";
  return text;
}

std::string RandomIpv4Text(std::mt19937& rng) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (i) text += '.';
    // A third of the parts are drawn from 0 to 299, which gives some texts with a part above 255.
    text += std::to_string(rng() % 3 == 0 ? rng() % 300 : rng() % 256);
  }
  return text;
}

// Works on its own copy and makes one to three edits.
std::string Mutate(std::string text, std::mt19937& rng) {
  static const char alphabet[] = "0123456789abcdefABCDEFg:.";
  const int edits = 1 + static_cast<int>(rng() % 3);
  for (int e = 0; e < edits; ++e) {
    // May point just past the end: an insertion then appends, while a deletion or replacement
    // changes nothing.
    const std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
    // The subtraction keeps the literal's closing NUL out of the draw.
    const char c = alphabet[rng() % (sizeof alphabet - 1)];
    switch (rng() % 3) {
      case 0: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
      case 1:
        if (at < text.size()) text.erase(at, 1);
        break;
      default:
        if (at < text.size()) text[at] = c;
        break;
    }
  }
  return text;
}

TEST(IpHelpers, MatchesInetPtonWhereTheRulesAgree) {
  // A fixed seed, with plain remainders and no library distributions, so a failing text turns up
  // again on the next run.
  std::mt19937 rng(20240607);
  int accepted = 0, compared = 0;
  for (int i = 0; i < 40000; ++i) {
    std::string text = i % 4 == 0 ? RandomIpv4Text(rng) : RandomIpv6Text(rng);
    // Odd rounds are edited, and those are all IPv6 rounds. Bad IPv4 texts come from the oversized
    // parts instead.
    if (i % 2) text = Mutate(text, rng);
    // Filtered before counting, so that the totals below cover only texts that were really
    // compared.
    if (!RulesAgree(text)) continue;
    ++compared;
    if (SystemParse(text).family != 0) ++accepted;
    Compare(text);
  }
  // Both sides of the comparison were exercised.
  EXPECT_GT(accepted, 1000);
  // The difference is the number of texts the system refused. Without these floors, a change to
  // the generators or the filter could leave the test passing with little compared.
  EXPECT_GT(compared - accepted, 1000);
}

}  // namespace
