#pragma once
// Readers of NTLM messages (MS-NLMP section 2.2.1): the NEGOTIATE prefix, security buffers
// of an AUTHENTICATE message, the target name among the NTLMv2 AV pairs and the user name.
// Every read is bounds-checked against the message: malformed bytes give an empty result,
// never an exception. Nothing here traces: the messages are credentials.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "component/uvo/types/string.h"

namespace traffic_processing::protocollers::http::pipeline::service_filters::epa {

// Offsets of the AUTHENTICATE_MESSAGE fields read here (MS-NLMP section 2.2.1.3).
constexpr std::size_t kNtChallengeResponseFields = 20;
constexpr std::size_t kDomainNameFields = 28;
constexpr std::size_t kUserNameFields = 36;
constexpr std::size_t kNegotiateFlagsOffset = 60;

// The 8-byte signature and the message type 1, little-endian.
bool IsNtlmNegotiateMessage(std::span<const std::uint8_t> bytes) noexcept;

// Message type 3; the signature is not compared.
bool IsNtlmAuthenticateMessage(std::span<const std::uint8_t> message) noexcept;

// The payload that the 8-byte descriptor {length u16, maximum length u16, offset u32} at
// `descriptor_offset` points at; empty unless descriptor and payload lie inside the message.
std::span<const std::uint8_t> GetSecurityBuffer(std::span<const std::uint8_t> message,
                                                std::size_t descriptor_offset) noexcept;

// Unicode: UTF-16LE units as they are (an odd last byte ignored). Otherwise the bytes read
// as UTF-8, each malformed sequence becoming U+FFFD.
uvo::types::u16string_t DecodeNtlmString(std::span<const std::uint8_t> bytes, bool unicode);

// The MsvAvTargetName AV pair of the NTLMv2 response, as UTF-8; empty when absent.
uvo::types::string_t GetNtlmV2TargetName(std::span<const std::uint8_t> message);

// "domain\user" (or the user alone without a domain) as UTF-8; empty for a message shorter
// than the fixed fields.
uvo::types::string_t GetNtlmUserName(std::span<const std::uint8_t> message);

struct NtlmUser {
  std::string_view user;
  std::string_view domain;
};

// At the first backslash; without one the whole text is the user.
NtlmUser SplitDomainUser(std::string_view name) noexcept;

// Byte-exact and case-sensitive. A client's name without a domain matches the generated
// user of any domain.
bool IsSameNtlmUser(std::string_view client, std::string_view generated) noexcept;

}  // namespace traffic_processing::protocollers::http::pipeline::service_filters::epa
