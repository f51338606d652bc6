#pragma once
// Readers of a SPNEGO initial context token (RFC 2743 section 3.1, RFC 4178 section 4.2) and
// of the Kerberos AP-REQ it may carry (RFC 4121 section 4.1, RFC 4120 section 5.5.1). Nothing
// here traces: the tokens are credentials.
#include <cstdint>
#include <span>

#include "component/uvo/types/string.h"

namespace traffic_processing::protocollers::http::pipeline::service_filters::epa {

// [APPLICATION 0] followed by the SPNEGO mechanism OID; only the framing is looked at.
bool IsSpnegoInitToken(std::span<const std::uint8_t> bytes) noexcept;

// The two name-string parts of the ticket's sname joined by "/" ("HTTP/host.example").
// A token that does not hold a Kerberos AP-REQ with such a ticket raises
// uvo::CheckFailedException or uvo::CheckResultFailedException.
uvo::types::string_t GetKerberosServicePrincipal(std::span<const std::uint8_t> token);

}  // namespace traffic_processing::protocollers::http::pipeline::service_filters::epa
