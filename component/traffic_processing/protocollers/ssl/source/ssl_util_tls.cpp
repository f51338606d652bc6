// TLS names, the cipher enumeration and map, version options, and SSLLibrary.
#include "component/traffic_processing/protocollers/ssl/ssl_util_tls.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "component/traffic_processing/helpers/handle.h"
#include "component/traffic_processing/protocollers/ssl/ssl_util.h"

namespace traffic_processing::protocollers::ssl {

using uvo::types::string_t;

static_assert(SSL_OP_NO_SSLv3 == 0x02000000 && SSL_OP_NO_TLSv1 == 0x04000000 && SSL_OP_NO_TLSv1_1 == 0x10000000 &&
                  SSL_OP_NO_TLSv1_2 == 0x08000000 && SSL_OP_NO_TLSv1_3 == 0x20000000,
              "the version options keep their 1.1.1 values");

namespace {

constexpr std::uint16_t kRenegotiationScsv = 0x00FF;  // RFC 5746 section 3.3
constexpr std::uint16_t kFallbackScsv = 0x5600;       // RFC 7507 section 2
constexpr std::uint16_t kAllCiphersMode = 2;

struct Named {
  std::uint32_t value;
  const char* name;
};

// Searched from the top; the first match wins.
constexpr Named kExtensions[] = {
    {0, "server name"},
    {1, "max fragment length"},
    {2, "client certificate URL"},
    {3, "trusted CA keys"},
    {4, "truncated HMAC"},
    {5, "status request"},
    {10, "elliptic curves"},
    {11, "EC point formats"},
    {35, "session ticket"},
    {0xFF01, "server renegotiation info"},
    {0x3374, "NPN"},
    {15, "heartbeat"},
    {13, "signature algorithms"},
    {21, "padding"},
    {16, "ALPN"},
    {23, "extended master secret"},
    {22, "encrypt then mac"},
    {51, "key share"},
    {41, "psk"},
    {42, "early data"},
    {43, "supported versions"},
    {44, "cookie"},
    {45, "psk key modes"},
    {47, "certificate authorities"},
    {18, "signed certificate timestamp"},
    {49, "post handshake auth"},
    {24, "token binding"},
    {0xFFCE, "encrypted server name"},
    {0xFE0D, "encrypted client hello"},
    {27, "certificate compression"},
    {28, "record size limit"},
    {34, "delegated credentials"},
    {0x4469, "application settings"},
    {0x44CD, "application settings"},
    {17, "status request v2"},
    {20, "server certificate type"},
};

// RFC 5246 section 7.2 and its successors.
constexpr Named kAlerts[] = {
    {0, "close_notify"},
    {10, "unexpected_message"},
    {20, "bad_record_mac"},
    {21, "decryption_failed"},
    {22, "record_overflow"},
    {30, "decompression_failure"},
    {40, "handshake_failure"},
    {41, "no_certificate"},
    {42, "bad_certificate"},
    {43, "unsupported_certificate"},
    {44, "certificate_revoked"},
    {45, "certificate_expired"},
    {46, "certificate_unknown"},
    {47, "illegal_parameter"},
    {48, "unknown_ca"},
    {49, "access_denied"},
    {50, "decode_error"},
    {51, "decrypt_error"},
    {60, "export_restriction"},
    {70, "protocol_version"},
    {71, "insufficient_security"},
    {80, "internal_error"},
    {86, "inappropriate_fallback"},
    {90, "user_canceled"},
    {100, "no_renegotiation"},
    {110, "unsupported_extension"},
    {111, "certificate_unobtainable"},
    {112, "unrecognized_name"},
    {113, "bad_certificate_status_response"},
    {114, "bad_certificate_hash_value"},
    {115, "unknown_psk_identity"},
};

template <std::size_t N>
const char* FindName(const Named (&table)[N], std::uint32_t value) noexcept {
  for (const Named& row : table) {
    if (row.value == value) return row.name;
  }
  return nullptr;
}

string_t Decimal(std::uint32_t value) {
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%u", value);
  return string_t(text, static_cast<std::size_t>(n));
}

void AppendItem(string_t& list, std::string_view item) {
  if (!list.empty()) list += ':';
  list.append(item);
}

bool Contains(std::span<const std::uint16_t> ids, std::uint16_t id) noexcept {
  for (std::uint16_t entry : ids) {
    if (entry == id) return true;
  }
  return false;
}

void FreeSsl(SSL* ssl) { SSL_free(ssl); }
using SslHandle = helpers::Handle<SSL, FreeSsl>;

std::vector<const SSL_CIPHER*> EnumerateCiphers() {
  ScopedErrorMark mark;
  helpers::TlsContextHandle context(SSL_CTX_new(TLS_method()));
  SslHandle ssl(SSL_new(context.get()));
  std::vector<const SSL_CIPHER*> legacy;
  std::vector<const SSL_CIPHER*> tls13;
  for (std::uint32_t id = 0; id <= 0xFFFF; ++id) {
    if (id == kRenegotiationScsv || id == kFallbackScsv) continue;
    const unsigned char bytes[2] = {static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id)};
    // The suites are the library's static tables: the pointers outlive the SSL object.
    const SSL_CIPHER* cipher = SSL_CIPHER_find(ssl.get(), bytes);
    if (cipher) (IsTls13Cipher(cipher) ? tls13 : legacy).push_back(cipher);
  }
  legacy.insert(legacy.end(), tls13.begin(), tls13.end());
  return legacy;
}

const std::vector<const SSL_CIPHER*>& Ciphers() {
  static const std::vector<const SSL_CIPHER*> ciphers = EnumerateCiphers();
  return ciphers;
}

std::uint16_t LowId(const SSL_CIPHER* cipher) noexcept {
  return static_cast<std::uint16_t>(SSL_CIPHER_get_id(cipher) & 0xFFFF);
}

// ---- Process-wide state ----
// Never destroyed: an SSLLibrary that outlives static destruction still finds a live mutex.
pthread_mutex_t g_setup_mutex = PTHREAD_MUTEX_INITIALIZER;
std::uint32_t g_users = 0;
std::unordered_map<std::uint16_t, CipherInfo> g_cipher_map;
int g_rsa_ex_index = -1;
int g_dsa_ex_index = -1;
int g_ec_key_ex_index = -1;

class SetupLock {
 public:
  SetupLock() noexcept { pthread_mutex_lock(&g_setup_mutex); }
  SetupLock(const SetupLock&) = delete;
  SetupLock& operator=(const SetupLock&) = delete;
  ~SetupLock() { pthread_mutex_unlock(&g_setup_mutex); }
};

void FillCipherMap() {
  for (std::uint32_t i = 0, count = GetCipherCount(); i < count; ++i) {
    const SSL_CIPHER* cipher = GetCipherByIndex(i);
    const char* name = SSL_CIPHER_get_name(cipher);
    g_cipher_map.insert_or_assign(LowId(cipher), CipherInfo{name, std::strlen(name), IsTls13Cipher(cipher)});
  }
}

}  // namespace

std::uint32_t GetCipherCount() { return static_cast<std::uint32_t>(Ciphers().size()); }

const SSL_CIPHER* GetCipherByIndex(std::uint32_t index) {
  const auto& ciphers = Ciphers();
  return index < ciphers.size() ? ciphers[index] : nullptr;
}

bool IsTls13Cipher(const SSL_CIPHER* cipher) noexcept {
  return std::strcmp(SSL_CIPHER_get_version(cipher), "TLSv1.3") == 0;
}

string_t GetCipherName(std::uint16_t id) {
  for (const SSL_CIPHER* cipher : Ciphers()) {
    if (LowId(cipher) == id) {
      const char* name = SSL_CIPHER_get_name(cipher);
      return string_t(name, std::strlen(name));
    }
  }
  return {};
}

bool IsCipherSupported(std::uint16_t id) {
  const string_t name = GetCipherName(id);
  if (name.empty()) return false;
  ScopedErrorMark mark;  // a refused name queues an error
  helpers::TlsContextHandle context(SSL_CTX_new(TLS_client_method()));
  return SSL_CTX_set_cipher_list(context.get(), name.c_str()) == 1 ||
         SSL_CTX_set_ciphersuites(context.get(), name.c_str()) == 1;
}

const CipherInfo* FindCipher(std::uint16_t id) noexcept {
  auto it = g_cipher_map.find(id);
  return it == g_cipher_map.end() ? nullptr : &it->second;
}

std::uint16_t CountCipherSuites(std::span<const std::uint16_t> ids) noexcept {
  std::uint16_t count = 0;
  for (std::uint16_t id : ids) {
    if (id != kFallbackScsv && id != kRenegotiationScsv && !IsGrease(id)) ++count;
  }
  return count;
}

string_t FormatCipherId(std::uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", id);
  return string_t(text, 6);
}

CipherListText BuildCipherLists(std::uint16_t mode, std::span<const std::uint16_t> offered,
                                std::span<const std::uint16_t> excluded) {
  CipherListText text;
  if (mode == kAllCiphersMode) {
    text.cipher_list = string_t(std::string_view("ALL"));
    return text;
  }
  for (std::uint16_t id : offered) {
    if (id == kFallbackScsv) {
      text.fallback_scsv = true;
      continue;
    }
    if (id == kRenegotiationScsv || IsGrease(id)) continue;
    ++text.count;
    const CipherInfo* cipher = FindCipher(id);
    if (!cipher) {
      AppendItem(text.unknown_ids, FormatCipherId(id));
      continue;
    }
    const std::string_view name(cipher->name, cipher->length);
    if (Contains(excluded, id)) {
      AppendItem(text.excluded, name);
      --text.count;
    } else {
      AppendItem(cipher->is_tls13 ? text.ciphersuites : text.cipher_list, name);
    }
  }
  return text;
}

bool IsGrease(std::uint16_t value) noexcept { return (value >> 8) == (value & 0xFF) && (value & 0x0F) == 0x0A; }

bool IsUnknownExtension(std::uint32_t type) noexcept {
  if (type <= 0xFFFF && IsGrease(static_cast<std::uint16_t>(type))) return false;
  return FindName(kExtensions, type) == nullptr;
}

string_t GetExtensionName(std::uint32_t type) {
  if (const char* name = FindName(kExtensions, type)) return string_t(name, std::strlen(name));
  if (type <= 0xFFFF && IsGrease(static_cast<std::uint16_t>(type))) return string_t("GREASE", 6);
  return Decimal(type);
}

string_t GetAlertName(std::uint32_t code) {
  if (const char* name = FindName(kAlerts, code & 0xFF)) return string_t(name, std::strlen(name));
  return Decimal(code);
}

void RestrictToVersions(SSL_CTX* context, std::span<const std::uint16_t> versions) {
  for (const TlsVersion& row : kTlsVersions) {
    if (!Contains(versions, row.version)) SSL_CTX_set_options(context, row.disable_option);
  }
}

void CapVersion(SSL_CTX* context, std::uint16_t highest) {
  for (const TlsVersion& row : kTlsVersions) {
    if (row.version > highest) SSL_CTX_set_options(context, row.disable_option);
  }
}

void FilterVersions(std::uint16_t lowest, uvo::types::vector_t<std::uint16_t>& versions) {
  uvo::types::vector_t<std::uint16_t> kept;
  for (std::uint16_t version : versions) {
    if (version < lowest) continue;
    for (const TlsVersion& row : kTlsVersions) {
      if (row.version == version) {
        kept.push_back(version);
        break;
      }
    }
  }
  versions = std::move(kept);
}

SSLLibrary::SSLLibrary(uvo::ref_ptr<uvo::ITracer> tracer) : tracer_(std::move(tracer)) {
  SetupLock lock;
  if (g_users++ != 0) return;
  try {
    g_rsa_ex_index = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_RSA, 0, nullptr, nullptr, nullptr, nullptr);
    g_dsa_ex_index = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_DSA, 0, nullptr, nullptr, nullptr, nullptr);
    g_ec_key_ex_index = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_EC_KEY, 0, nullptr, nullptr, nullptr, nullptr);
    FillCipherMap();
    uvo::trace::write(tracer_.get(), uvo::kTraceInfo, "SSLLibrary initialized");
  } catch (...) {
    --g_users;
    throw;
  }
}

SSLLibrary::~SSLLibrary() {
  SetupLock lock;
  if (g_users-- == 1) uvo::trace::write(tracer_.get(), uvo::kTraceInfo, "SSLLibrary deinialized");
}

}  // namespace traffic_processing::protocollers::ssl
