#pragma once
// TLS names and cipher-suite tables, and the process-wide set-up of the TLS utility library.
//
// The cipher enumeration (GetCipherCount, GetCipherByIndex) is the library's own: OpenSSL
// exports no access to its suite tables (neither 1.1.1 nor 3.0), so the first use asks
// SSL_CIPHER_find on one SSL object for every two-byte id, drops the two signalling values
// (0x00FF, 0x5600, which it also answers) and keeps the TLS 1.2-and-older suites in id order,
// then the TLS 1.3 suites in id order. OpenSSL 3.0.x gives 167 + 5 = 172 suites, so the count
// is the library's, not a fixed number; GetCipherCount() - 5 is TLS_AES_128_GCM_SHA256.
//
// IsCipherSupported creates one TLS context per call and so takes the system's OpenSSL
// configuration: its answers depend on the loaded providers (without the legacy provider the
// IDEA, SEED and GOST suites are known but not supported).
#include <cstddef>
#include <cstdint>
#include <span>

#include <openssl/ssl.h>

#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/string.h"
#include "component/uvo/types/vector.h"

namespace traffic_processing::protocollers::ssl {

struct TlsVersion {
  std::uint16_t version;
  const char* name;
  std::uint64_t disable_option;  // the SSL_OP_NO_* option
};

// In this order; the options are 64-bit in 3.0 with 1.1.1's values.
inline constexpr TlsVersion kTlsVersions[] = {
    {0x0300, "SSL 3.0", SSL_OP_NO_SSLv3},  // not built into 3.0; disabling it is harmless
    {0x0301, "TLS 1.0", SSL_OP_NO_TLSv1},
    {0x0302, "TLS 1.1", SSL_OP_NO_TLSv1_1},
    {0x0303, "TLS 1.2", SSL_OP_NO_TLSv1_2},
    {0x0304, "TLS 1.3", SSL_OP_NO_TLSv1_3},
};

// A suite of the cipher map: the library's static name, its length, and whether it is TLS 1.3.
struct CipherInfo {
  const char* name;
  std::size_t length;
  bool is_tls13;
};

// What BuildCipherLists makes of a client's offer.
struct CipherListText {
  uvo::types::string_t cipher_list;   // offered TLS 1.2-and-older suites joined with ":", or "ALL"
  uvo::types::string_t ciphersuites;  // offered TLS 1.3 suites joined with ":"
  uvo::types::string_t unknown_ids;   // "0x" + four hex digits for each unknown id, joined with ":"
  uvo::types::string_t excluded;      // offered suites in the excluded list
  bool fallback_scsv = false;         // the offer held 0x5600 (RFC 7507)
  std::uint16_t count = 0;            // offered suites counted
};

// ---- Cipher enumeration --------------------------------------------------------------------
std::uint32_t GetCipherCount();
// TLS 1.2-and-older suites first, then TLS 1.3; null for an index at or beyond the count.
const SSL_CIPHER* GetCipherByIndex(std::uint32_t index);
bool IsTls13Cipher(const SSL_CIPHER* cipher) noexcept;
// Name of the first suite in index order with these low 16 id bits; empty when none.
uvo::types::string_t GetCipherName(std::uint16_t id);
// A known suite that a client TLS context accepts in its cipher list or, for TLS 1.3, in its
// cipher suites.
bool IsCipherSupported(std::uint16_t id);

// ---- Cipher map (filled by SSLLibrary) -----------------------------------------------------
// Takes no lock: call only while an SSLLibrary object is alive. Empty before the first one.
const CipherInfo* FindCipher(std::uint16_t id) noexcept;
// Entries other than 0x5600, 0x00FF and GREASE values.
std::uint16_t CountCipherSuites(std::span<const std::uint16_t> ids) noexcept;
uvo::types::string_t FormatCipherId(std::uint16_t id);
// Mode 2: "ALL" and nothing else. Otherwise each offered id in order: 0x5600 sets the flag,
// 0x00FF and GREASE values are skipped, a known suite goes to its list (or to excluded, not
// counted), an unknown id to unknown_ids.
CipherListText BuildCipherLists(std::uint16_t mode, std::span<const std::uint16_t> offered,
                                std::span<const std::uint16_t> excluded);

// ---- Names ---------------------------------------------------------------------------------
// RFC 8701: 0x0A0A, 0x1A1A, ..., 0xFAFA.
bool IsGrease(std::uint16_t value) noexcept;
bool IsUnknownExtension(std::uint32_t type) noexcept;
// The extension's name, "GREASE", or the type in decimal.
uvo::types::string_t GetExtensionName(std::uint32_t type);
// The alert description's name (low 8 bits of the code) or the code in decimal.
uvo::types::string_t GetAlertName(std::uint32_t code);

// ---- Versions ------------------------------------------------------------------------------
// Disables every version of the table that is not in the list (all five for an empty list).
void RestrictToVersions(SSL_CTX* context, std::span<const std::uint16_t> versions);
// Disables every version of the table above the highest.
void CapVersion(SSL_CTX* context, std::uint16_t highest);
// Keeps, in order, the entries that are table versions and at least the lowest.
void FilterVersions(std::uint16_t lowest, uvo::types::vector_t<std::uint16_t>& versions);

// ---- Set-up --------------------------------------------------------------------------------
// Reference-counted set-up of the process-wide state: the first live object (of any thread)
// fills the cipher map and traces "SSLLibrary initialized"; the last one to go traces
// "SSLLibrary deinialized". The map stays filled after the last release. Each first set-up
// also takes three ex-data indices (RSA, DSA, EC keys) that nothing uses.
class SSLLibrary {
 public:
  explicit SSLLibrary(uvo::ref_ptr<uvo::ITracer> tracer);
  SSLLibrary(const SSLLibrary&) = delete;
  SSLLibrary& operator=(const SSLLibrary&) = delete;
  ~SSLLibrary();

 private:
  uvo::ref_ptr<uvo::ITracer> tracer_;
};

}  // namespace traffic_processing::protocollers::ssl
