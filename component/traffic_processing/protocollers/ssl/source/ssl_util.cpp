// DER conversion, certificate loading, digests, validity and the certificate chain carried in
// a Netscape comment.
#include "component/traffic_processing/protocollers/ssl/ssl_util.h"

#include <openssl/sha.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>

#include "component/traffic_processing/protocollers/ssl/source/ssl_util_detail.h"
#include "component/uvo/text/base64.h"
#include "component/uvo/text/base64_decode.h"
#include "component/uvo/text/utf.h"

namespace traffic_processing::protocollers::ssl {

using detail::Fail;

namespace {

// Asks the encoder for the size, then encodes into a vector of exactly that size; the
// caller's vector changes only on success.
template <class T, int (*Encode)(const T*, unsigned char**)>
void EncodeDer(const T* object, Bytes& out) {
  ScopedErrorMark mark;
  const int size = Encode(object, nullptr);
  if (size < 1) Fail(108);
  Bytes der;
  der.resize(static_cast<std::size_t>(size));
  unsigned char* cursor = der.data();
  if (Encode(object, &cursor) != size) Fail(112);
  out = std::move(der);
}

template <class T, T* (*Decode)(T**, const unsigned char**, long), class H>
bool TryDecode(ByteRange der, H& out) noexcept {
  ScopedErrorMark mark;
  if (der.size() > static_cast<std::size_t>(LONG_MAX)) return false;
  const unsigned char* cursor = der.data();
  T* object = Decode(nullptr, &cursor, static_cast<long>(der.size()));
  if (!object) return false;
  out.Reset(object);
  return true;
}

void CertificateDigest(const X509* certificate, const EVP_MD* md, std::span<std::uint8_t> out, std::int32_t line) {
  ScopedErrorMark mark;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(certificate, md, digest, &length) < 1 || length != out.size()) Fail(line);
  std::memcpy(out.data(), digest, out.size());
}

[[noreturn]] void FailWithText(std::int32_t line, const char* text) {
  throw uvo::CheckFailedException(kSslUtilSourceFile, line, uvo::text::to_utf16(text));
}

}  // namespace

void EncodeCertificate(const X509* certificate, Bytes& out) { EncodeDer<X509, i2d_X509>(certificate, out); }
void EncodeCrl(const X509_CRL* list, Bytes& out) { EncodeDer<X509_CRL, i2d_X509_CRL>(list, out); }
void EncodePrivateKey(const EVP_PKEY* key, Bytes& out) { EncodeDer<EVP_PKEY, i2d_PrivateKey>(key, out); }
void EncodePublicKey(const EVP_PKEY* key, Bytes& out) { EncodeDer<EVP_PKEY, i2d_PublicKey>(key, out); }

bool TryDecodeCertificate(ByteRange der, CertificateHandle& out) noexcept {
  return TryDecode<X509, d2i_X509>(der, out);
}

bool TryDecodePrivateKey(ByteRange der, KeyHandle& out) noexcept {
  return TryDecode<EVP_PKEY, d2i_AutoPrivateKey>(der, out);
}

bool TryDecodeName(ByteRange der, NameHandle& out) noexcept { return TryDecode<X509_NAME, d2i_X509_NAME>(der, out); }

CertificateHandle DecodeCertificate(ByteRange der) {
  CertificateHandle certificate;
  if (!TryDecodeCertificate(der, certificate)) Fail(129);
  return certificate;
}

KeyHandle DecodePrivateKey(ByteRange der) {
  KeyHandle key;
  if (!TryDecodePrivateKey(der, key)) Fail(129);
  return key;
}

std::shared_ptr<X509> CopyCertificate(const X509* certificate) {
  ScopedErrorMark mark;
  CertificateHandle copy(X509_dup(certificate));
  return std::shared_ptr<X509>(copy.release(), X509_free);
}

EVP_PKEY* GetPublicKey(EVP_PKEY* key) noexcept { return key; }

bool IsKeyOfCertificate(const X509* certificate, const EVP_PKEY* key) noexcept {
  // A mismatch queues an error even though it is an answer, not a failure.
  ScopedErrorMark mark;
  return X509_check_private_key(certificate, key) == 1;
}

void LoadCertificateAndKey(ByteRange certificate_der, ByteRange key_der, CertificateHandle& certificate,
                           KeyHandle& key) {
  CertificateHandle decoded_certificate;
  if (!TryDecodeCertificate(certificate_der, decoded_certificate)) FailWithText(1292, "Failed to decode certificate");
  if (!IsValidAt(decoded_certificate.get(), 0)) FailWithText(1293, "Certificate has invalid date");
  KeyHandle decoded_key;
  if (!TryDecodePrivateKey(key_der, decoded_key)) FailWithText(1296, "Failed to decode private key");
  if (!IsKeyOfCertificate(decoded_certificate.get(), decoded_key.get())) {
    FailWithText(1297, "Certificate not matched with private key");
  }
  certificate.Reset(decoded_certificate.release());
  key.Reset(decoded_key.release());
}

void GetCertificateDigestSha1(const X509* certificate, std::span<std::uint8_t, 20> out) {
  CertificateDigest(certificate, EVP_sha1(), out, 828);
}
void GetCertificateDigestSha256(const X509* certificate, std::span<std::uint8_t, 32> out) {
  CertificateDigest(certificate, EVP_sha256(), out, 835);
}
void GetCertificateDigestSha384(const X509* certificate, std::span<std::uint8_t, 48> out) {
  CertificateDigest(certificate, EVP_sha384(), out, 842);
}
void GetCertificateDigestSha512(const X509* certificate, std::span<std::uint8_t, 64> out) {
  CertificateDigest(certificate, EVP_sha512(), out, 849);
}

void Sha256Digest(ByteRange data, std::span<std::uint8_t, 32> out) {
  ScopedErrorMark mark;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // SHA256() fetches the digest from a provider in 3.0 and answers null when none has it.
  if (!SHA256(data.data(), data.size(), digest)) Fail(detail::kSha256DigestFailedLine);
  std::memcpy(out.data(), digest, sizeof digest);
}

bool IsBefore(const ASN1_TIME* a, const ASN1_TIME* b) {
  ScopedErrorMark mark;
  int days = 0;
  int seconds = 0;
  if (!ASN1_TIME_diff(&days, &seconds, a, b)) Fail(310);
  return static_cast<std::int64_t>(days) * 86400 + seconds > 0;
}

bool IsValidAt(const X509* certificate, std::int64_t seconds_from_now) {
  std::int64_t at = 0;
  if (__builtin_add_overflow(static_cast<std::int64_t>(std::time(nullptr)), seconds_from_now, &at)) {
    at = seconds_from_now < 0 ? INT64_MIN : INT64_MAX;
  }
  ScopedErrorMark mark;
  helpers::TimeHandle moment(ASN1_TIME_set(nullptr, static_cast<time_t>(at)));
  return IsBefore(X509_get0_notBefore(certificate), moment.get()) &&
         IsBefore(moment.get(), X509_get0_notAfter(certificate));
}

uvo::types::string_t JoinCertificateChain(const CertificateChain& chain) {
  uvo::types::string_t text;
  bool first = true;
  for (const Bytes& item : chain) {
    if (!first && !text.empty()) text += ';';
    first = false;
    text.append(uvo::text::base64_encode(item.data(), item.size()));
  }
  return text;
}

CertificateChain SplitCertificateChain(std::string_view text) {
  CertificateChain chain;
  for (;;) {
    const std::size_t end = text.find(';');
    chain.push_back(uvo::text::base64_decode<uvo::text::standard_alphabet>(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return chain;
}

CertificateChain GetOriginalCertificateChain(uvo::ITracer* tracer, ByteRange certificate_der) noexcept {
  try {
    CertificateHandle certificate = DecodeCertificate(certificate_der);
    ScopedErrorMark mark;
    auto* comment =
        static_cast<ASN1_IA5STRING*>(X509_get_ext_d2i(certificate.get(), NID_netscape_comment, nullptr, nullptr));
    if (!comment) return {};
    helpers::LibraryStringHandle held(comment);
    const int length = ASN1_STRING_length(comment);
    if (length <= 0) return {};
    return SplitCertificateChain(
        std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(comment)), static_cast<std::size_t>(length)));
  } catch (...) {
    uvo::trace_exception_and_get_result(tracer, "GetOriginalCertificateChain");
    return {};
  }
}

// RFC 1321. The length is counted in 64 bits (the message length modulo 2^64, section 3.2).
namespace {

class Md5 {
 public:
  void Update(const std::uint8_t* data, std::size_t size) noexcept {
    std::size_t used = static_cast<std::size_t>(length_ % 64);
    length_ += size;
    if (used) {
      const std::size_t take = std::min(size, 64 - used);
      std::memcpy(block_ + used, data, take);
      data += take;
      size -= take;
      if (used + take < 64) return;
      Transform(block_);
    }
    for (; size >= 64; data += 64, size -= 64) Transform(data);
    if (size) std::memcpy(block_, data, size);
  }

  void Final(std::uint8_t* out) noexcept {
    const std::uint64_t bits = length_ * 8;
    static constexpr std::uint8_t kPadding[64] = {0x80};
    const std::size_t used = static_cast<std::size_t>(length_ % 64);
    Update(kPadding, used < 56 ? 56 - used : 120 - used);
    std::uint8_t tail[8];
    for (int i = 0; i < 8; ++i) tail[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    Update(tail, 8);
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (8 * j));
    }
  }

 private:
  static std::uint32_t Rotate(std::uint32_t x, int n) noexcept { return (x << n) | (x >> (32 - n)); }

  // Section 3.4, unrolled: each step is a = b + ((a + f(b, c, d) + X[k] + T[i]) <<< s).
  void Transform(const std::uint8_t* block) noexcept {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
      x[i] = static_cast<std::uint32_t>(block[4 * i]) | static_cast<std::uint32_t>(block[4 * i + 1]) << 8 |
             static_cast<std::uint32_t>(block[4 * i + 2]) << 16 | static_cast<std::uint32_t>(block[4 * i + 3]) << 24;
    }
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    const auto f = [](std::uint32_t b, std::uint32_t c, std::uint32_t d) { return (b & c) | (~b & d); };
    const auto g = [](std::uint32_t b, std::uint32_t c, std::uint32_t d) { return (b & d) | (c & ~d); };
    const auto h = [](std::uint32_t b, std::uint32_t c, std::uint32_t d) { return b ^ c ^ d; };
    const auto i = [](std::uint32_t b, std::uint32_t c, std::uint32_t d) { return c ^ (b | ~d); };
#define TP_MD5_STEP(fn, a, b, c, d, k, s, t) a = b + Rotate(a + fn(b, c, d) + x[k] + (t), s)
    TP_MD5_STEP(f, a, b, c, d, 0, 7, 0xd76aa478);
    TP_MD5_STEP(f, d, a, b, c, 1, 12, 0xe8c7b756);
    TP_MD5_STEP(f, c, d, a, b, 2, 17, 0x242070db);
    TP_MD5_STEP(f, b, c, d, a, 3, 22, 0xc1bdceee);
    TP_MD5_STEP(f, a, b, c, d, 4, 7, 0xf57c0faf);
    TP_MD5_STEP(f, d, a, b, c, 5, 12, 0x4787c62a);
    TP_MD5_STEP(f, c, d, a, b, 6, 17, 0xa8304613);
    TP_MD5_STEP(f, b, c, d, a, 7, 22, 0xfd469501);
    TP_MD5_STEP(f, a, b, c, d, 8, 7, 0x698098d8);
    TP_MD5_STEP(f, d, a, b, c, 9, 12, 0x8b44f7af);
    TP_MD5_STEP(f, c, d, a, b, 10, 17, 0xffff5bb1);
    TP_MD5_STEP(f, b, c, d, a, 11, 22, 0x895cd7be);
    TP_MD5_STEP(f, a, b, c, d, 12, 7, 0x6b901122);
    TP_MD5_STEP(f, d, a, b, c, 13, 12, 0xfd987193);
    TP_MD5_STEP(f, c, d, a, b, 14, 17, 0xa679438e);
    TP_MD5_STEP(f, b, c, d, a, 15, 22, 0x49b40821);
    TP_MD5_STEP(g, a, b, c, d, 1, 5, 0xf61e2562);
    TP_MD5_STEP(g, d, a, b, c, 6, 9, 0xc040b340);
    TP_MD5_STEP(g, c, d, a, b, 11, 14, 0x265e5a51);
    TP_MD5_STEP(g, b, c, d, a, 0, 20, 0xe9b6c7aa);
    TP_MD5_STEP(g, a, b, c, d, 5, 5, 0xd62f105d);
    TP_MD5_STEP(g, d, a, b, c, 10, 9, 0x02441453);
    TP_MD5_STEP(g, c, d, a, b, 15, 14, 0xd8a1e681);
    TP_MD5_STEP(g, b, c, d, a, 4, 20, 0xe7d3fbc8);
    TP_MD5_STEP(g, a, b, c, d, 9, 5, 0x21e1cde6);
    TP_MD5_STEP(g, d, a, b, c, 14, 9, 0xc33707d6);
    TP_MD5_STEP(g, c, d, a, b, 3, 14, 0xf4d50d87);
    TP_MD5_STEP(g, b, c, d, a, 8, 20, 0x455a14ed);
    TP_MD5_STEP(g, a, b, c, d, 13, 5, 0xa9e3e905);
    TP_MD5_STEP(g, d, a, b, c, 2, 9, 0xfcefa3f8);
    TP_MD5_STEP(g, c, d, a, b, 7, 14, 0x676f02d9);
    TP_MD5_STEP(g, b, c, d, a, 12, 20, 0x8d2a4c8a);
    TP_MD5_STEP(h, a, b, c, d, 5, 4, 0xfffa3942);
    TP_MD5_STEP(h, d, a, b, c, 8, 11, 0x8771f681);
    TP_MD5_STEP(h, c, d, a, b, 11, 16, 0x6d9d6122);
    TP_MD5_STEP(h, b, c, d, a, 14, 23, 0xfde5380c);
    TP_MD5_STEP(h, a, b, c, d, 1, 4, 0xa4beea44);
    TP_MD5_STEP(h, d, a, b, c, 4, 11, 0x4bdecfa9);
    TP_MD5_STEP(h, c, d, a, b, 7, 16, 0xf6bb4b60);
    TP_MD5_STEP(h, b, c, d, a, 10, 23, 0xbebfbc70);
    TP_MD5_STEP(h, a, b, c, d, 13, 4, 0x289b7ec6);
    TP_MD5_STEP(h, d, a, b, c, 0, 11, 0xeaa127fa);
    TP_MD5_STEP(h, c, d, a, b, 3, 16, 0xd4ef3085);
    TP_MD5_STEP(h, b, c, d, a, 6, 23, 0x04881d05);
    TP_MD5_STEP(h, a, b, c, d, 9, 4, 0xd9d4d039);
    TP_MD5_STEP(h, d, a, b, c, 12, 11, 0xe6db99e5);
    TP_MD5_STEP(h, c, d, a, b, 15, 16, 0x1fa27cf8);
    TP_MD5_STEP(h, b, c, d, a, 2, 23, 0xc4ac5665);
    TP_MD5_STEP(i, a, b, c, d, 0, 6, 0xf4292244);
    TP_MD5_STEP(i, d, a, b, c, 7, 10, 0x432aff97);
    TP_MD5_STEP(i, c, d, a, b, 14, 15, 0xab9423a7);
    TP_MD5_STEP(i, b, c, d, a, 5, 21, 0xfc93a039);
    TP_MD5_STEP(i, a, b, c, d, 12, 6, 0x655b59c3);
    TP_MD5_STEP(i, d, a, b, c, 3, 10, 0x8f0ccc92);
    TP_MD5_STEP(i, c, d, a, b, 10, 15, 0xffeff47d);
    TP_MD5_STEP(i, b, c, d, a, 1, 21, 0x85845dd1);
    TP_MD5_STEP(i, a, b, c, d, 8, 6, 0x6fa87e4f);
    TP_MD5_STEP(i, d, a, b, c, 15, 10, 0xfe2ce6e0);
    TP_MD5_STEP(i, c, d, a, b, 6, 15, 0xa3014314);
    TP_MD5_STEP(i, b, c, d, a, 13, 21, 0x4e0811a1);
    TP_MD5_STEP(i, a, b, c, d, 4, 6, 0xf7537e82);
    TP_MD5_STEP(i, d, a, b, c, 11, 10, 0xbd3af235);
    TP_MD5_STEP(i, c, d, a, b, 2, 15, 0x2ad7d2bb);
    TP_MD5_STEP(i, b, c, d, a, 9, 21, 0xeb86d391);
#undef TP_MD5_STEP
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
  }

  std::uint32_t state_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  std::uint64_t length_ = 0;
  std::uint8_t block_[64] = {};
};

}  // namespace

void Md5Digest(ByteRange data, std::span<std::uint8_t, 16> out) noexcept {
  Md5 md5;
  if (!data.empty()) md5.Update(data.data(), data.size());
  md5.Final(out.data());
}

}  // namespace traffic_processing::protocollers::ssl
