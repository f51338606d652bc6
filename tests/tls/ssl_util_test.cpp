// DER conversion, keys, loading, digests, validity and the certificate chain in a comment.
// The RSA-typed key operations take the RSA objects that OpenSSL 3.0 deprecates.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "component/traffic_processing/protocollers/ssl/ssl_util.h"

#include <gtest/gtest.h>
#include <openssl/md5.h>
#include <sys/mman.h>

#include <cstring>
#include <ctime>

#include "component/traffic_processing/protocollers/ssl/ssl_util_generate.h"
#include "testhost/tracer.h"
#include "tests/tls/tls_test_util.h"

namespace {

using namespace traffic_processing::protocollers::ssl;
using tls_test::Der;
using tls_test::ErrorQueueEmpty;
using tls_test::FailureLine;
using tls_test::Hex;
using tls_test::SharedAuthority;
using tls_test::Text;
using traffic_processing::helpers::TimeHandle;
using Vector = std::vector<std::uint8_t>;

Vector V(const Bytes& bytes) { return Vector(bytes.begin(), bytes.end()); }
Vector V(std::string_view text) { return Vector(text.begin(), text.end()); }
// Only a view: the vector has to outlive it. In R(V(x)) the temporary lives until the end of the
// full expression, long enough for a call but not for a stored range.
ByteRange R(const Vector& bytes) { return ByteRange(bytes.data(), bytes.size()); }

// A bare certificate with the given bounds; Signed makes it encodable.
CertificateHandle Bare(std::int64_t not_before, std::int64_t not_after) {
  // No key and no signature are set here, which is enough for the validity checks. The bounds are
  // absolute Unix seconds.
  CertificateHandle certificate(X509_new());
  SetValidity(certificate.get(), not_before, not_after);
  return certificate;
}
// Changes the certificate in place and returns the same pointer; ownership stays with the caller.
// The key is set first because the signature covers it, and extensions have to be added before
// this call for the same reason.
X509* Signed(X509* certificate) {
  X509_set_pubkey(certificate, SharedAuthority().key.get());
  X509_sign(certificate, SharedAuthority().key.get(), EVP_sha256());
  return certificate;
}

TEST(Der, EncodersReplaceTheVectorAndDecodersReadBack) {
  const auto& authority = SharedAuthority();
  Bytes out;
  // Stale content of 100 bytes: an encoder that appended would give a longer result than the
  // reference below.
  out.resize(100);
  EncodeCertificate(authority.certificate.get(), out);
  // Given a null pointer, i2d_X509 allocates the buffer itself, and it has to go back through
  // OPENSSL_free.
  unsigned char* raw = nullptr;
  const int size = i2d_X509(authority.certificate.get(), &raw);
  EXPECT_EQ(V(out), Vector(raw, raw + size));
  OPENSSL_free(raw);

  CertificateHandle decoded = DecodeCertificate(R(V(out)));
  EXPECT_EQ(X509_cmp(decoded.get(), authority.certificate.get()), 0);

  Bytes key_der;
  EncodePrivateKey(authority.key.get(), key_der);
  KeyHandle key = DecodePrivateKey(R(V(key_der)));
  EXPECT_EQ(EVP_PKEY_eq(key.get(), authority.key.get()), 1);
  Bytes public_der;
  EncodePublicKey(authority.key.get(), public_der);
  // The size tells the two public key formats apart: 4 bytes of sequence header, 4 + 257 for the
  // modulus with its leading zero and 2 + 3 for the exponent 65537 make 270. A
  // SubjectPublicKeyInfo would wrap this in an algorithm identifier and be longer.
  EXPECT_EQ(public_der.size(), 270u);  // PKCS#1 RSAPublicKey of a 2048-bit key

  // Any key type: an EC key decodes the same way.
  KeyHandle ec = tls_test::ForeignKey();
  // Reuses key_der, which still holds the RSA key; the decode below would give an RSA key again if
  // the old bytes were not replaced.
  EncodePrivateKey(ec.get(), key_der);
  EXPECT_EQ(EVP_PKEY_get_base_id(DecodePrivateKey(R(V(key_der))).get()), EVP_PKEY_EC);

  NameHandle name;
  unsigned char* name_der = nullptr;
  const int name_size = i2d_X509_NAME(X509_get_subject_name(authority.certificate.get()), &name_der);
  EXPECT_TRUE(TryDecodeName(ByteRange(name_der, static_cast<std::size_t>(name_size)), name));
  OPENSSL_free(name_der);
  EXPECT_EQ(X509_NAME_cmp(name.get(), X509_get_subject_name(authority.certificate.get())), 0);

  X509_CRL* list = nullptr;
  CreateRevocationList(authority.certificate.get(), authority.key.get(), 1700000000, 86400, &list);
  // The list comes back through a raw out-parameter, so the handle takes it over at once; list
  // stays usable as a plain pointer.
  CrlHandle held(list);
  EncodeCrl(list, out);
  EXPECT_GT(out.size(), 100u);
  EXPECT_TRUE(ErrorQueueEmpty());
}

// The two families differ in how they fail: the Decode functions throw, and FailureLine answers
// the line the exception carries, while the Try functions return false and leave the target as it
// was. Both have to clear what OpenSSL queued, or a later, unrelated call would find the stale
// error.
TEST(Der, BadInputFailsAndLeavesNoQueuedError) {
  const Vector empty;
  const Vector garbage = V("\x30\x82\x01\x00 not a certificate");
  for (const Vector* bytes : {&empty, &garbage}) {
    EXPECT_EQ(FailureLine([&] { DecodeCertificate(R(*bytes)); }), 129);
    EXPECT_EQ(FailureLine([&] { DecodePrivateKey(R(*bytes)); }), 129);
    CertificateHandle certificate(X509_new());
    // The holder starts with a real object, since a null one could not show whether a failed
    // decode had reset it.
    X509* before = certificate.get();
    EXPECT_FALSE(TryDecodeCertificate(R(*bytes), certificate));
    EXPECT_EQ(certificate.get(), before);  // unchanged
    KeyHandle key;
    EXPECT_FALSE(TryDecodePrivateKey(R(*bytes), key));
    NameHandle name;
    EXPECT_FALSE(TryDecodeName(R(*bytes), name));
    EXPECT_TRUE(ErrorQueueEmpty());
  }
  // Entries queued before an operation stay.
  ERR_raise(ERR_LIB_USER, 1);
  CertificateHandle unused;
  EXPECT_FALSE(TryDecodeCertificate(R(garbage), unused));
  // ERR_get_error removes the oldest entry. It has to be the one raised above, and the queue has
  // to be empty afterwards: the failed decode dropped its own entries and nothing else.
  EXPECT_EQ(ERR_GET_LIB(ERR_get_error()), ERR_LIB_USER);
  EXPECT_TRUE(ErrorQueueEmpty());

  // A key without its private half has no private DER.
  Bytes out;
  // get1 adds a reference, which the handle releases; the RSA object stays shared with the
  // authority's key.
  RsaKeyHandle rsa(EVP_PKEY_get1_RSA(SharedAuthority().key.get()));
  KeyHandle public_only = MakePublicKey(rsa.get());
  EXPECT_EQ(FailureLine([&] { EncodePrivateKey(public_only.get(), out); }), 108);
  // The failure comes before anything is written to the output.
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(ErrorQueueEmpty());
}

TEST(Keys, CopiesAndMatches) {
  const auto& authority = SharedAuthority();
  std::shared_ptr<X509> copy = CopyCertificate(authority.certificate.get());
  // A new object with the same encoding, not one more reference to the old one.
  EXPECT_NE(copy.get(), authority.certificate.get());
  EXPECT_EQ(Der(copy.get()), Der(authority.certificate.get()));

  // The very same pointer comes back, so the result is not put into a handle; freeing it would
  // release the authority's key.
  EXPECT_EQ(GetPublicKey(authority.key.get()), authority.key.get());
  EXPECT_TRUE(IsKeyOfCertificate(authority.certificate.get(), authority.key.get()));
  // An EC key against an RSA certificate: the answer is a plain false, not an exception.
  KeyHandle foreign = tls_test::ForeignKey();
  EXPECT_FALSE(IsKeyOfCertificate(authority.certificate.get(), foreign.get()));
  EXPECT_TRUE(ErrorQueueEmpty());  // the mismatch queued one; it is gone

  RsaKeyHandle rsa(EVP_PKEY_get1_RSA(authority.key.get()));
  KeyHandle private_key = MakePrivateKey(rsa.get());
  KeyHandle public_key = MakePublicKey(rsa.get());
  KeyHandle shared = MakeKey(rsa.get());
  // EVP_PKEY_eq compares the public parts only, so it holds for the public-only key too. The two
  // encodings further down are what tell them apart: the private key has a private DER and the
  // public one fails.
  EXPECT_EQ(EVP_PKEY_eq(private_key.get(), authority.key.get()), 1);
  EXPECT_EQ(EVP_PKEY_eq(public_key.get(), authority.key.get()), 1);
  EXPECT_EQ(EVP_PKEY_get0_RSA(shared.get()), rsa.get());  // one more reference, no copy
  EXPECT_NE(EVP_PKEY_get0_RSA(private_key.get()), rsa.get());
  Bytes der;
  EncodePrivateKey(private_key.get(), der);
  EXPECT_EQ(FailureLine([&] { EncodePrivateKey(public_key.get(), der); }), 108);
  EXPECT_TRUE(ErrorQueueEmpty());
}

TEST(Keys, LoadCertificateAndKey) {
  const auto& authority = SharedAuthority();
  const Vector certificate_der = Der(authority.certificate.get());
  Bytes key_der;
  EncodePrivateKey(authority.key.get(), key_der);
  // Copied out before key_der is reused for the foreign key, which replaces its content.
  const Vector key = V(key_der);
  KeyHandle foreign = tls_test::ForeignKey();
  EncodePrivateKey(foreign.get(), key_der);
  const Vector foreign_key = V(key_der);
  const Vector junk = V("junk");
  // Not yet valid: the bounds run from now + 1 day back to now - 1 day.
  X509* not_yet = nullptr;
  CreateAuthorityForKey("O", "expired", -86400, false, authority.key.get(), &not_yet);
  CertificateHandle held(not_yet);
  const Vector invalid_date = Der(not_yet);

  // The rows follow the order of the checks: decode the certificate, check its dates, decode the
  // key, match the two. Each row passes all the checks before its own, so the outdated certificate
  // comes with its right key and only the date can fail. The rows hold references, so the vectors
  // above have to outlive the table.
  const struct {
    const Vector& certificate;
    const Vector& key;
    int line;
    const char16_t* message;
  } failures[] = {
      {junk, key, 1292, u"Failed to decode certificate"},
      {invalid_date, key, 1293, u"Certificate has invalid date"},
      {certificate_der, junk, 1296, u"Failed to decode private key"},
      {certificate_der, foreign_key, 1297, u"Certificate not matched with private key"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.line);
    // Both holders start with real objects, so the pointer comparisons after the failure show that
    // neither was replaced. This matters most for the last row, where both inputs decode well and
    // only the match fails.
    CertificateHandle certificate(X509_new());
    KeyHandle key_holder(EVP_PKEY_new());
    X509* old_certificate = certificate.get();
    EVP_PKEY* old_key = key_holder.get();
    try {
      LoadCertificateAndKey(R(f.certificate), R(f.key), certificate, key_holder);
      ADD_FAILURE() << "no exception";
    } catch (const uvo::CheckFailedException& e) {
      // The exception's line, file and message are all compared; the file is given without an
      // extension.
      EXPECT_EQ(e.line(), f.line);
      EXPECT_STREQ(e.file(), "component/traffic_processing/protocollers/ssl/source/ssl_util");
      EXPECT_EQ(std::u16string_view(e.message().data(), e.message().size()), f.message);
    }
    EXPECT_EQ(certificate.get(), old_certificate);
    EXPECT_EQ(key_holder.get(), old_key);
    EXPECT_TRUE(ErrorQueueEmpty());
  }
  // The success case covers both kinds of holder: one with an object to replace and one that is
  // empty.
  CertificateHandle certificate(X509_new());
  KeyHandle key_holder;
  LoadCertificateAndKey(R(certificate_der), R(key), certificate, key_holder);
  EXPECT_EQ(X509_cmp(certificate.get(), authority.certificate.get()), 0);
  EXPECT_EQ(EVP_PKEY_eq(key_holder.get(), authority.key.get()), 1);
}

// The reference is the openssl tool run over the same DER bytes from a file, so a certificate
// digest has to equal the plain digest of the whole encoding, signature included.
TEST(Digests, CertificateDigestsMatchTheTool) {
  tls_test::TempDir dir;
  const auto& authority = SharedAuthority();
  const Vector der = Der(authority.certificate.get());
  {
    std::FILE* file = std::fopen((dir / "cert.der").c_str(), "wb");
    std::fwrite(der.data(), 1, der.size(), file);
    std::fclose(file);
  }
  const auto tool = [&](const char* name) {
    std::string out = tls_test::RunOk("openssl dgst -" + std::string(name) + " -r " + (dir / "cert.der"));
    return out.substr(0, out.find(' '));
  };
  // Each buffer has exactly the size of its digest, for example 160 / 8 = 20 bytes for SHA-1.
  std::uint8_t d1[20], d256[32], d384[48], d512[64];
  GetCertificateDigestSha1(authority.certificate.get(), d1);
  GetCertificateDigestSha256(authority.certificate.get(), d256);
  GetCertificateDigestSha384(authority.certificate.get(), d384);
  GetCertificateDigestSha512(authority.certificate.get(), d512);
  EXPECT_EQ(Hex(d1), tool("sha1"));
  EXPECT_EQ(Hex(d256), tool("sha256"));
  EXPECT_EQ(Hex(d384), tool("sha384"));
  EXPECT_EQ(Hex(d512), tool("sha512"));

  std::uint8_t plain[32];
  Sha256Digest(R(V("abc")), plain);
  EXPECT_EQ(Hex(plain), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");  // FIPS 180-2
  Sha256Digest(R(der), plain);
  EXPECT_EQ(Hex(plain), tool("sha256"));
  // An empty range is valid input and gives the digest of the empty message.
  Sha256Digest({}, plain);
  EXPECT_EQ(Hex(plain), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Three references in turn: the published vectors, a null range, and OpenSSL's own MD5 over
// lengths chosen around the padding limits.
TEST(Md5, Rfc1321SuiteAndTheLibrary) {
  const struct {
    const char* input;
    const char* digest;
  } suite[] = {  // RFC 1321 appendix A.5
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  std::uint8_t digest[16];
  for (const auto& row : suite) {
    // An exact-size heap copy, so that a read past the end shows under the sanitizers.
    const std::size_t n = std::strlen(row.input);
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[n]);
    // The terminating zero is left out. For the empty row this is an array of no elements, whose
    // pointer must not be read.
    std::memcpy(copy.get(), row.input, n);
    Md5Digest(ByteRange(copy.get(), n), digest);
    EXPECT_EQ(Hex(digest), row.digest) << row.input;
  }
  // A null pointer with length 0 has to give the same digest as the empty string in the first row.
  Md5Digest(ByteRange(static_cast<const std::uint8_t*>(nullptr), 0), digest);
  EXPECT_EQ(Hex(digest), "d41d8cd98f00b204e9800998ecf8427e");

  Vector data(1 << 20);
  // i * 131 alone repeats every 256 bytes, so many 64-byte blocks would be equal and mixing them
  // up would not show. The second term shifts the pattern every 512 bytes: i = 0 gives 0, i = 512
  // gives 1.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  // MD5 pads with one marker byte and an 8-byte length to a multiple of 64. 55 + 9 = 64 still fits
  // one block while 56 needs a second; 119 + 9 = 128 fits two while 120 needs a third. 63, 64 and
  // 65 lie around a full data block, and 1 << 20 is a long run of whole blocks.
  for (std::size_t n : {0u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1u << 20}) {
    std::uint8_t expected[16];
    unsigned int length = 0;
    ASSERT_EQ(EVP_Digest(data.data(), n, expected, &length, EVP_md5(), nullptr), 1);
    Md5Digest(ByteRange(data.data(), n), digest);
    EXPECT_EQ(Hex(digest), Hex(expected)) << n;
  }
}

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
TEST(Md5, MoreThanFourGibibytes) {
  // Zero pages of a sparse mapping: 4 GiB + 1 bytes without using the memory. A 32-bit
  // length would hash a single byte.
  const std::size_t size = (std::size_t{1} << 32) + 1;
  void* zeros = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(zeros, MAP_FAILED);
  std::uint8_t digest[16];
  Md5Digest(ByteRange(static_cast<const std::uint8_t*>(zeros), size), digest);
  munmap(zeros, size);
  EXPECT_EQ(Hex(digest), "f18c798ff5d450dfe4d3acdc12b621ff");  // head -c 4294967297 /dev/zero | openssl md5
}
#endif

// The pairs lie around one day because OpenSSL reports a time difference as days and seconds.
// 1700086400 - 1700000000 is one day and 0 seconds, so looking at the seconds alone would miss it;
// 86399 is 0 days and only seconds. Equal times are not before each other. The pair 0 and
// 4102444800 (the start of 2100) also mixes the two ASN.1 time formats, as years from 2050 on need
// the longer one.
TEST(Validity, IsBeforeOnFixedTimes) {
  // With a null first argument ASN1_TIME_set allocates the time, and the handle frees it.
  const auto time = [](std::int64_t t) { return TimeHandle(ASN1_TIME_set(nullptr, static_cast<time_t>(t))); };
  const struct {
    std::int64_t a, b;
    bool before;
  } cases[] = {
      {1700000000, 1700000001, true},  {1700000001, 1700000000, false}, {1700000000, 1700000000, false},
      {1700000000, 1700086400, true},  {1700086400, 1700000000, false}, {0, 4102444800, true},
      {1700000000, 1700086399, true},  {1700086401, 1700000000, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsBefore(time(c.a).get(), time(c.b).get()), c.before) << c.a << " " << c.b;
  }
  ASN1_TIME* broken = ASN1_TIME_new();
  ASN1_STRING_set(broken, "not a time", 10);
  TimeHandle held(broken);
  // A time that cannot be parsed has no order, so the call throws instead of answering false.
  EXPECT_EQ(FailureLine([&] { IsBefore(broken, time(0).get()); }), 310);
  EXPECT_TRUE(ErrorQueueEmpty());
}

// IsValidAt takes an offset from the current time, so a fixed instant t is passed as t - now. With
// now = 1750000000 the lower bound becomes -50000000, which leads back to 1700000000. Exactly on
// either bound the certificate counts as not valid; one second inside it does.
TEST(Validity, IsValidAtIsStrictOnBothBounds) {
  const std::int64_t not_before = 1700000000;
  const std::int64_t not_after = 1700000100;
  CertificateHandle certificate = Bare(not_before, not_after);
  // The offsets are relative to now: repeat when the second changed during a check.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::int64_t now = std::time(nullptr);
    const bool at_start = IsValidAt(certificate.get(), not_before - now);
    const bool inside = IsValidAt(certificate.get(), not_before + 1 - now);
    const bool before_end = IsValidAt(certificate.get(), not_after - 1 - now);
    const bool at_end = IsValidAt(certificate.get(), not_after - now);
    const bool later = IsValidAt(certificate.get(), not_after + 1 - now);
    // The results are kept in variables and judged only after this check, so a second that ticked
    // over in between discards them instead of failing the test.
    if (std::time(nullptr) != now) continue;
    EXPECT_FALSE(at_start);
    EXPECT_TRUE(inside);
    EXPECT_TRUE(before_end);
    EXPECT_FALSE(at_end);
    EXPECT_FALSE(later);
    break;
  }
  // The shared authority is valid now, with both of its bounds less than two days away.
  EXPECT_TRUE(IsValidAt(SharedAuthority().certificate.get(), 0));
  EXPECT_FALSE(IsValidAt(SharedAuthority().certificate.get(), 2 * 86400));
  EXPECT_FALSE(IsValidAt(SharedAuthority().certificate.get(), -2 * 86400));
}

// The text form is Base64 per certificate with a semicolon between items. Three input bytes give
// four characters without padding, so "ABC" is QUJD and "DEF" is REVG.
TEST(Chain, JoinAndSplit) {
  const auto chain = [](std::initializer_list<const char*> items) {
    CertificateChain c;
    for (const char* item : items) {
      Bytes bytes;
      // The range ends before the terminating zero, so an empty string gives an empty item.
      bytes.append_copy(reinterpret_cast<const std::uint8_t*>(item),
                        reinterpret_cast<const std::uint8_t*>(item) + std::strlen(item));
      c.push_back(std::move(bytes));
    }
    return c;
  };
  const struct {
    CertificateChain items;
    const char* text;
  } joins[] = {
      {chain({}), ""},
      {chain({"ABC"}), "QUJD"},
      {chain({"ABC", "DEF"}), "QUJD;REVG"},
      {chain({"ABC", "", "DEF"}), "QUJD;;REVG"},
      {chain({"", "", "ABC"}), "QUJD"},  // leading empty items leave no separator
      {chain({"ABC", ""}), "QUJD;"},
  };
  // Joining is not fully reversible: {"", "", "ABC"} and {"ABC"} give the same text. Empty items
  // in the middle or at the end do keep their separator.
  for (const auto& j : joins) EXPECT_EQ(Text(JoinCertificateChain(j.items)), j.text);

  const CertificateChain split = SplitCertificateChain("QUJD;;REVG");
  ASSERT_EQ(split.size(), 3u);
  EXPECT_EQ(V(split[0]), V("ABC"));
  EXPECT_TRUE(split[1].empty());
  EXPECT_EQ(V(split[2]), V("DEF"));
  // A trailing separator counts as one more, empty item, the counterpart of the last join above.
  EXPECT_EQ(SplitCertificateChain("QUJD;").size(), 2u);
  // The asterisk is not in the Base64 alphabet. One bad item fails the whole split, even though
  // the first one is good.
  EXPECT_THROW(SplitCertificateChain("QUJD;RE*G"), uvo::exception);
}

// GetOriginalCertificateChain reads the joined text back from a certificate's nsComment extension.
// Unlike SplitCertificateChain it does not throw on bad text: it traces an error and answers an
// empty chain.
TEST(Chain, OriginalChainFromTheComment) {
  auto tracer = testhost::make<testhost::TracerImpl>();
  const auto chain_of = [&](const char* comment) {
    CertificateHandle certificate = Bare(1700000000, 1800000000);
    // Added before Signed runs, so that the signature and the encoding include the extension. A
    // null comment leaves the certificate without one.
    if (comment) AddExtension("nsComment", comment, certificate.get(), certificate.get());
    return GetOriginalCertificateChain(tracer.get(), R(Der(Signed(certificate.get()))));
  };
  EXPECT_TRUE(chain_of(nullptr).empty());
  // A certificate without a comment is a normal case: an empty chain and no error trace. The trace
  // is what separates it from the failures below.
  EXPECT_TRUE(tracer->texts(uvo::kTraceError).empty());

  const CertificateChain chain = chain_of("QUJD;;REVG");
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(V(chain[0]), V("ABC"));
  EXPECT_TRUE(chain[1].empty());
  EXPECT_EQ(V(chain[2]), V("DEF"));

  EXPECT_TRUE(chain_of("QUJD;RE*G").empty());
  EXPECT_TRUE(GetOriginalCertificateChain(tracer.get(), R(V("no certificate"))).empty());
  const auto errors = tracer->texts(uvo::kTraceError);
  // One error for the bad Base64 and one for the input that is no certificate; the good chain
  // before them added none.
  ASSERT_EQ(errors.size(), 2u);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  for (const auto& text : errors) EXPECT_EQ(text.rfind("GetOriginalCertificateChain", 0), 0u) << text;
  EXPECT_TRUE(ErrorQueueEmpty());
}

}  // namespace
