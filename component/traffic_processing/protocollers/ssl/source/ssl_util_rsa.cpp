// The RSA-typed key operations. They keep OpenSSL 1.1.1's RSA functions and types, which 3.0
// deprecates but still has; this is the one file that uses them. The 3.0 forms of the same
// keys: EVP_RSA_gen(2048) for GenerateRsaKey, EVP_PKEY_dup for the copies (same key type and
// DER).
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <openssl/rsa.h>

#include "component/traffic_processing/protocollers/ssl/source/ssl_util_detail.h"
#include "component/traffic_processing/protocollers/ssl/ssl_util.h"
#include "component/traffic_processing/protocollers/ssl/ssl_util_generate.h"

namespace traffic_processing::protocollers::ssl {

using detail::Fail;

KeyHandle MakeKey(RSA* rsa) {
  ScopedErrorMark mark;
  KeyHandle key(EVP_PKEY_new());
  if (EVP_PKEY_set1_RSA(key.get(), rsa) != 1) Fail(190);
  return key;
}

KeyHandle MakePrivateKey(const RSA* rsa) {
  ScopedErrorMark mark;
  RsaKeyHandle copy(RSAPrivateKey_dup(rsa));
  return MakeKey(copy.get());
}

KeyHandle MakePublicKey(const RSA* rsa) {
  ScopedErrorMark mark;
  RsaKeyHandle copy(RSAPublicKey_dup(rsa));
  return MakeKey(copy.get());
}

RsaKeyHandle GenerateRsaKey() {
  ScopedErrorMark mark;
  RSA* rsa = RSA_generate_key(2048, RSA_F4, nullptr, nullptr);
  if (!rsa) Fail(182);
  return RsaKeyHandle(rsa);
}

}  // namespace traffic_processing::protocollers::ssl
