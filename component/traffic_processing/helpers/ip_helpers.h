#pragma once
// Text-level tests and parsers for IP addresses and host names, and address classification.
// None of these throws or traces: a malformed text gives false or no address.
#include <cstdint>
#include <optional>
#include <string_view>

#include "component/traffic_processing/helpers/ip_tools.h"

namespace traffic_processing::helpers {

// An address literal as an address: IPv4 with an optional ":port"; IPv6 with an optional
// "%zone"; "[IPv6]" with an optional "%zone" inside and an optional ":port" after. Port and
// zone are checked, not kept. The text ends at its end or at a NUL. Empty when the text is
// no such literal.
std::optional<IpAddress> ParseIpAddress(std::string_view text) noexcept;

// True only for a DNS name that is not an address literal: 1 to 127 labels of 1 to 63
// letters, digits, '-' or '_', each starting and ending with a letter or a digit.
// A null text is false.
bool IsValidHost(const char* text) noexcept;
// The same for a text that is exactly the view (a NUL in it makes it invalid).
bool IsValidHost(std::string_view text) noexcept;

// True for "*." followed by a text for which IsValidHost is true.
bool IsValidWildcardHost(const char* text) noexcept;

// Loopback, private and link-local ranges of both families; false for any other family.
bool IsPrivateOrLocalAddress(const IpAddress& address) noexcept;
bool IsPrivateOrLocalAddress(const IpEndpoint& endpoint) noexcept;

// A prefix is an endpoint record whose port field holds the prefix length in bits; family 0
// stands for no prefix and matches every address.
using IpPrefix = IpEndpoint;

IpPrefix MakePrefix(const IpAddress& address, std::uint16_t length) noexcept;
// A length beyond the address width compares the whole address.
bool MatchesPrefix(const IpAddress& address, const IpPrefix& prefix) noexcept;

namespace detail {

// Each reads from cursor up to end, moves cursor past what it used and answers whether the
// text was well formed; what follows is the caller's business.

// ":digits" (1 to 65535 or leading zeros); no ':' at the cursor is port 0.
bool ParsePort(const char*& cursor, const char* end, std::uint16_t& port) noexcept;
// Four '.'-separated parts, each decimal, octal ("0" prefix) or hexadecimal ("0x" prefix),
// at most 255; the first part lands in the top byte.
bool ParseIpv4(const char*& cursor, const char* end, std::uint32_t& address) noexcept;
// RFC 4291 section 2.2 text forms, with at most one "::" and an optional dotted IPv4 tail.
bool ParseIpv6(const char*& cursor, const char* end, IpValue& address) noexcept;

}  // namespace detail
}  // namespace traffic_processing::helpers
