#pragma once
// The "tls-server-end-point" channel binding (RFC 5929 section 4.1) of a server certificate:
// "tls-server-end-point:" followed by a hash of the certificate's DER.
//
// The hash: an RSASSA-PSS signature by the hash in its parameters (SHA-384 and SHA-512 as
// such, anything else SHA-256); any other signature NID by the two configured lists (the
// SHA-384 list asked first), else SHA-256. RFC 5929 would take SHA-256 for MD5 and SHA-1 and
// the signature's own hash otherwise, so with lists that name every SHA-384 and SHA-512
// signature NID both agree, except where the RFC defines nothing (SHA-224 signatures and
// Ed25519 give SHA-256 here).
#include <cstdint>
#include <span>
#include <string_view>

#include <openssl/x509.h>

#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/vector.h"

namespace traffic_processing::protocollers::http::pipeline {

using ChannelBinding = uvo::types::vector_t<std::uint8_t>;

inline constexpr std::string_view kTlsServerEndPointPrefix = "tls-server-end-point:";

enum class ChannelBindingHash { kSha256, kSha384, kSha512 };

// The NID of the hash in the certificate's RSASSA-PSS parameters; 64 (SHA-1, the default)
// when they name none. Fails (uvo::CheckFailedException) without a signature algorithm, with
// parameters that are no SEQUENCE, with parameters that do not decode (handle line 40) or a
// hash algorithm without an object.
int GetPssHashNid(const X509* certificate);

// The hash for the certificate's signature algorithm and the configured signature NID lists.
ChannelBindingHash ChooseChannelBindingHash(const X509* certificate, std::span<const std::int32_t> sha384_nids,
                                            std::span<const std::int32_t> sha512_nids);

// The binding (53, 69 or 85 bytes); traces "Certificate digest: " and the digest in lower-case
// hexadecimal at level 700. A failing digest throws the TLS utilities' exception.
ChannelBinding GetSha256ChannelBinding(uvo::ITracer* tracer, const X509* certificate);
ChannelBinding GetSha384ChannelBinding(uvo::ITracer* tracer, const X509* certificate);
ChannelBinding GetSha512ChannelBinding(uvo::ITracer* tracer, const X509* certificate);
ChannelBinding GetChannelBinding(uvo::ITracer* tracer, const X509* certificate, ChannelBindingHash hash);

}  // namespace traffic_processing::protocollers::http::pipeline
