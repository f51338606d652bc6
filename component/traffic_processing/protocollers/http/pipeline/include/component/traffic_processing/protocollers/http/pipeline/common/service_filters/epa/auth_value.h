#pragma once
// Readers of "Authorization" and "WWW-Authenticate" values of the NTLM and Negotiate schemes
// (RFC 4559): the value split into scheme and token, the token decoded, and which opening
// message it carries. Views point into the caller's text, which must outlive them. Nothing
// here traces: the tokens are credentials.
#include <cstdint>
#include <span>
#include <string_view>

#include "component/uvo/types/vector.h"

namespace traffic_processing::protocollers::http::pipeline::service_filters::epa {

// The opening message a token carries.
enum class NegotiateType : std::int32_t {
  kNone = 0,
  kNtlmNegotiate = 1,  // an NTLM NEGOTIATE_MESSAGE (MS-NLMP section 2.2.1.1)
  kSpnegoInit = 2,     // a SPNEGO initial context token (RFC 4178 section 4.2)
};

struct AuthValueSplit {
  std::string_view scheme;
  std::string_view separator;  // the blanks and tabs between scheme and token
  std::string_view token;
  bool valid = false;
};

struct ParsedAuthValue {
  std::string_view scheme;
  std::string_view separator;
  std::string_view token;
  uvo::types::vector_t<std::uint8_t> decoded;
  bool valid = false;

  std::span<const std::uint8_t> decoded_bytes() const noexcept { return {decoded.data(), decoded.size()}; }
};

// Splits at runs of blanks and tabs; a run at the start or the end gives an empty part. Valid
// with at least two parts: the scheme is the first, the token the second (a third is ignored).
AuthValueSplit SplitAuthValue(std::string_view value) noexcept;

// The split with the token base64-decoded (standard alphabet, padding required). Valid only
// for the NTLM and Negotiate schemes; for others nothing is decoded. Raises the framework's
// base64 failures.
ParsedAuthValue ParseAuthValue(std::string_view value);

// Exactly "NTLM" or "Negotiate", case-sensitive.
bool IsNtlmOrNegotiate(std::string_view scheme) noexcept;

// Decided by the decoded token alone: a Negotiate value may carry a raw NTLM NEGOTIATE.
NegotiateType GetNegotiateType(const ParsedAuthValue& parsed) noexcept;
NegotiateType GetNegotiateTypeOfValue(std::string_view value);

}  // namespace traffic_processing::protocollers::http::pipeline::service_filters::epa
