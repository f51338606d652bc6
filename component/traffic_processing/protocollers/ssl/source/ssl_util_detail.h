#pragma once
// What the files of the TLS utility library share and callers do not need.
#include <openssl/crypto.h>

#include <cstdint>
#include <string_view>

#include "component/traffic_processing/protocollers/ssl/ssl_util.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::ssl::detail {

// Lines of failures the library's design has no line for.
inline constexpr std::int32_t kSha256DigestFailedLine = 853;
// A host, mirrored or re-issued certificate signed with another key than the authority's
// would never verify.
inline constexpr std::int32_t kMirroredKeyNotAuthorityLine = 579;
inline constexpr std::int32_t kHostKeyNotAuthorityLine = 622;
inline constexpr std::int32_t kReissueKeyNotAuthorityLine = 695;
inline constexpr std::int32_t kReissueEncodingLine = 705;

[[noreturn]] inline void Fail(std::int32_t line) { throw uvo::CheckFailedException(kSslUtilSourceFile, line); }

// Throws the failure of the line unless the library answered success (1).
inline void Check(int library_result, std::int32_t line) {
  if (library_result != 1) Fail(line);
}

// Text the library allocated for the caller (BN_bn2hex, ASN1_STRING_to_UTF8).
inline void FreeLibraryText(char* text) { OPENSSL_free(text); }
using LibraryTextHandle = helpers::Handle<char, FreeLibraryText>;

// The OpenSSL name forms take NUL-terminated texts.
inline uvo::types::string_t Terminated(std::string_view text) { return uvo::types::string_t(text.data(), text.size()); }

}  // namespace traffic_processing::protocollers::ssl::detail
