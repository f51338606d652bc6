// Channel binding of the server certificate for the EPA handler.
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/channel_binding.h"

#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>

#include "component/traffic_processing/helpers/handle.h"
#include "component/traffic_processing/protocollers/ssl/ssl_util.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::pipeline {

namespace {

// The EPA handler's source file: these checks are its steps.
constexpr const char* kSourceFile =
    "component/traffic_processing/protocollers/http/pipeline/source/common/service_filters/epa/http_epa_handler";

using PssParametersHandle = helpers::Handle<RSA_PSS_PARAMS, RSA_PSS_PARAMS_free>;

bool Listed(std::span<const std::int32_t> nids, int nid) noexcept {
  return std::find(nids.begin(), nids.end(), nid) != nids.end();
}

template <std::size_t N, void (*Digest)(const X509*, std::span<std::uint8_t, N>)>
ChannelBinding Bind(uvo::ITracer* tracer, const X509* certificate) {
  std::uint8_t digest[N];
  Digest(certificate, std::span<std::uint8_t, N>(digest));
  uvo::trace::record_handle_t handle;
  if (auto record = uvo::trace::begin_record(handle, tracer, uvo::kTraceInfo)) {
    static constexpr char kHex[] = "0123456789abcdef";
    char hex[2 * N];
    for (std::size_t i = 0; i < N; ++i) {
      hex[2 * i] = kHex[digest[i] >> 4];
      hex[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    *record << "Certificate digest: " << std::string_view(hex, sizeof hex);
    record->commit();
  }
  ChannelBinding binding;
  binding.reserve(kTlsServerEndPointPrefix.size() + N);
  binding.append_copy(reinterpret_cast<const std::uint8_t*>(kTlsServerEndPointPrefix.data()),
                      reinterpret_cast<const std::uint8_t*>(kTlsServerEndPointPrefix.data()) + kTlsServerEndPointPrefix.size());
  binding.append_copy(digest, digest + N);
  return binding;
}

}  // namespace

int GetPssHashNid(const X509* certificate) {
  const X509_ALGOR* algorithm = nullptr;
  X509_get0_signature(nullptr, &algorithm, certificate);
  if (!algorithm) throw uvo::CheckFailedException(kSourceFile, 160);
  int type = 0;
  const void* value = nullptr;
  X509_ALGOR_get0(nullptr, &type, &value, algorithm);
  if (type != V_ASN1_SEQUENCE) throw uvo::CheckFailedException(kSourceFile, 166);
  ssl::ScopedErrorMark mark;
  PssParametersHandle parameters(static_cast<RSA_PSS_PARAMS*>(
      ASN1_item_unpack(static_cast<const ASN1_STRING*>(value), ASN1_ITEM_rptr(RSA_PSS_PARAMS))));
  // RFC 4055 section 3.1: the hash defaults to SHA-1.
  if (!parameters.get()->hashAlgorithm) return NID_sha1;
  const ASN1_OBJECT* hash = nullptr;
  X509_ALGOR_get0(&hash, nullptr, nullptr, parameters.get()->hashAlgorithm);
  if (!hash) throw uvo::CheckFailedException(kSourceFile, 176);
  return OBJ_obj2nid(hash);
}

ChannelBindingHash ChooseChannelBindingHash(const X509* certificate, std::span<const std::int32_t> sha384_nids,
                                            std::span<const std::int32_t> sha512_nids) {
  const int signature_nid = X509_get_signature_nid(certificate);
  if (signature_nid == NID_rsassaPss) {
    switch (GetPssHashNid(certificate)) {
      case NID_sha384: return ChannelBindingHash::kSha384;
      case NID_sha512: return ChannelBindingHash::kSha512;
      default: return ChannelBindingHash::kSha256;
    }
  }
  if (Listed(sha384_nids, signature_nid)) return ChannelBindingHash::kSha384;
  if (Listed(sha512_nids, signature_nid)) return ChannelBindingHash::kSha512;
  return ChannelBindingHash::kSha256;
}

ChannelBinding GetSha256ChannelBinding(uvo::ITracer* tracer, const X509* certificate) {
  return Bind<32, ssl::GetCertificateDigestSha256>(tracer, certificate);
}
ChannelBinding GetSha384ChannelBinding(uvo::ITracer* tracer, const X509* certificate) {
  return Bind<48, ssl::GetCertificateDigestSha384>(tracer, certificate);
}
ChannelBinding GetSha512ChannelBinding(uvo::ITracer* tracer, const X509* certificate) {
  return Bind<64, ssl::GetCertificateDigestSha512>(tracer, certificate);
}

ChannelBinding GetChannelBinding(uvo::ITracer* tracer, const X509* certificate, ChannelBindingHash hash) {
  switch (hash) {
    case ChannelBindingHash::kSha384: return GetSha384ChannelBinding(tracer, certificate);
    case ChannelBindingHash::kSha512: return GetSha512ChannelBinding(tracer, certificate);
    default: return GetSha256ChannelBinding(tracer, certificate);
  }
}

}  // namespace traffic_processing::protocollers::http::pipeline
