// The NTLM and SPNEGO token readers on fixtures built and proved by the scripts in
// tests/data/epa_tokens, and on curl's real messages captured there; every input is an
// exact-size heap copy.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/auth_value.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/ntlm_message.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/spnego_init_token_parser.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/text/base64.h"
#include "component/uvo/text/base64_decode.h"
#include "tests/epa_tokens/token_fixtures.h"

namespace {

namespace epa = traffic_processing::protocollers::http::pipeline::service_filters::epa;
using epa::NegotiateType;
using epa_test::ExactBytes;
using epa_test::Fixture;
using epa_test::ReadFixture;
using epa_test::Text;

// "<scheme> <base64 of the fixture's first `keep` bytes>".
std::string ValueOf(const std::string& scheme, const std::string& fixture, std::size_t keep = SIZE_MAX) {
  // The cut is made on the raw bytes, before encoding, so a shortened token is still well-formed
  // base64 and the reader under test sees a short message instead of a decoding error.
  std::vector<std::uint8_t> bytes = ReadFixture(fixture);
  if (keep < bytes.size()) bytes.resize(keep);
  return scheme + " " + std::string(uvo::text::base64_encode(bytes.data(), bytes.size()).view());
}

// The curl captures already hold a complete value, scheme and base64 included, so their bytes are
// taken as they stand and are not encoded again as in ValueOf.
std::string CurlValue(const std::string& fixture) {
  std::vector<std::uint8_t> bytes = ReadFixture(fixture);
  return std::string(bytes.begin(), bytes.end());
}

// In C++20 a u8 literal consists of char8_t and does not convert to std::string, hence the copy
// unit by unit.
std::string Utf8(std::u8string_view s) { return std::string(s.begin(), s.end()); }

// A value is valid once it contains a separator, even if nothing follows: "NTLM" fails but "NTLM "
// gives an empty token. Text after a second run of blanks is dropped, so "Negotiate \t abc def"
// yields "abc". A leading blank makes the scheme empty and moves "NTLM" into the token.
TEST(SplitAuthValue, PartsAtRunsOfBlanksAndTabs) {
  struct Row {
    std::string value;
    bool valid;
    std::string scheme, separator, token;
  };
  const Row rows[] = {
      {"", false, "", "", ""},
      {"NTLM", false, "", "", ""},
      {"NTLM ", true, "NTLM", " ", ""},
      {"NTLM abc", true, "NTLM", " ", "abc"},
      {"Negotiate \t abc def", true, "Negotiate", " \t ", "abc"},
      {"NTLM abc \t", true, "NTLM", " ", "abc"},
      {" NTLM abc", true, "", " ", "NTLM"},
      {"\t", true, "", "\t", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    // The copy has no terminating NUL, so a splitter that relied on one would read past the block.
    const ExactBytes value = Text(row.value);
    const epa::AuthValueSplit split = epa::SplitAuthValue(value.text());
    EXPECT_EQ(split.valid, row.valid);
    // The parts are compared for invalid rows too: "NTLM" without a separator must leave the
    // scheme empty as well.
    EXPECT_EQ(split.scheme, row.scheme);
    EXPECT_EQ(split.separator, row.separator);
    EXPECT_EQ(split.token, row.token);
  }
}

// The scheme decides whether the token is decoded, and the decoded bytes alone decide the type, so
// an NTLM message under "Negotiate" is still kNtlmNegotiate. An authenticate message is valid but
// has type kNone. The cuts mark the shortest input recognised: 12 bytes for NTLM, the 8-byte
// signature plus the 4-byte message type, and 12 for SPNEGO, where the OID ends at offset 11.
TEST(ParseAuthValue, ClassifiesTheTokenNotTheScheme) {
  struct Row {
    std::string value;
    bool valid;
    NegotiateType type;
  };
  const Row rows[] = {
      {ValueOf("NTLM", "ntlm_negotiate.bin"), true, NegotiateType::kNtlmNegotiate},
      {ValueOf("Negotiate", "ntlm_negotiate.bin"), true, NegotiateType::kNtlmNegotiate},
      {ValueOf("ntlm", "ntlm_negotiate.bin"), false, NegotiateType::kNone},
      {ValueOf("Negotiate", "spnego_krb5.der"), true, NegotiateType::kSpnegoInit},  // 60 82 ...
      {ValueOf("NTLM", "spnego_krb5.der"), true, NegotiateType::kSpnegoInit},
      {ValueOf("NTLM", "ntlm_auth_v2.bin"), true, NegotiateType::kNone},
      {ValueOf("NTLM", "ntlm_negotiate.bin", 11), true, NegotiateType::kNone},
      {ValueOf("NTLM", "ntlm_negotiate.bin", 12), true, NegotiateType::kNtlmNegotiate},
      {ValueOf("Negotiate", "spnego_krb5.der", 10), true, NegotiateType::kNone},  // cut inside the OID
      {ValueOf("Negotiate", "spnego_krb5.der", 12), true, NegotiateType::kSpnegoInit},
      {"NTLM ", true, NegotiateType::kNone},
      {"Basic dXNlcjpwYXNz", false, NegotiateType::kNone},
      {CurlValue("curl_ntlm_negotiate.txt"), true, NegotiateType::kNtlmNegotiate},
      {CurlValue("curl_ntlm_v2_authenticate.txt"), true, NegotiateType::kNone},
      {CurlValue("curl_spnego_krb5.txt"), true, NegotiateType::kSpnegoInit},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    const ExactBytes value = Text(row.value);
    const epa::ParsedAuthValue parsed = epa::ParseAuthValue(value.text());
    EXPECT_EQ(parsed.valid, row.valid);
    // A value rejected for its scheme must not leave decoded bytes behind for a caller to pick up.
    if (!row.valid) {
      EXPECT_EQ(parsed.decoded.size(), 0u);
    }
    EXPECT_EQ(epa::GetNegotiateType(parsed), row.type);
    // The one-step function has to agree with parsing first and classifying afterwards, also for
    // values whose scheme is rejected.
    EXPECT_EQ(epa::GetNegotiateTypeOfValue(value.text()), row.type);
  }
}

TEST(ParseAuthValue, RaisesBase64Failures) {
  // The '!' lies outside the base64 alphabet. The next value has seven characters, so its last
  // group of four is incomplete, and that is reported with a different exception type.
  EXPECT_THROW(epa::ParseAuthValue("NTLM TlRM!1NTUAAB"), uvo::text::bad_base64_character_exception);
  EXPECT_THROW(epa::ParseAuthValue("Negotiate TlRMTVN"), std::out_of_range);
  // Other schemes are not decoded at all.
  EXPECT_NO_THROW(epa::ParseAuthValue("Basic !!!"));
}

TEST(IsNtlmOrNegotiate, ExactAndCaseSensitive) {
  EXPECT_TRUE(epa::IsNtlmOrNegotiate("NTLM"));
  EXPECT_TRUE(epa::IsNtlmOrNegotiate("Negotiate"));
  // "NTLM " and "Negotiate2" show that the whole scheme is compared, not a prefix.
  for (std::string_view scheme : {"ntlm", "negotiate", "NTLM ", "Negotiate2", "", "Basic"}) {
    EXPECT_FALSE(epa::IsNtlmOrNegotiate(scheme)) << scheme;
  }
}

// Only the framing up to the end of the OID counts. The second row announces 0x0100 = 256 content
// bytes but supplies 8 and is still accepted, so the outer length is not held against the bytes
// present. A wrong outer tag, a wrong inner tag, and a short or different OID are refused.
TEST(IsSpnegoInitToken, DerFraming) {
  struct Row {
    std::vector<std::uint8_t> bytes;
    bool expected;
  };
  // These are the OID's content octets alone; the head of a row supplies the tags and lengths,
  // which lets rows vary the length encoding over the same OID.
  const std::vector<std::uint8_t> oid = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x02};
  auto token = [&](std::vector<std::uint8_t> head, std::vector<std::uint8_t> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const Row rows[] = {
      {token({0x60, 0x08, 0x06, 0x06}, oid), true},
      {token({0x60, 0x82, 0x01, 0x00, 0x06, 0x06}, oid), true},
      {token({0x60, 0x81, 0x7F, 0x06, 0x81, 0x06}, oid), true},  // long form of the OID length
      {token({0x60, 0x08, 0x06, 0x06}, {0x2B, 0x06, 0x01, 0x05, 0x05}), false},
      {token({0x60, 0x08, 0x06, 0x06}, {0x2B, 0x06, 0x01, 0x05, 0x05, 0x03}), false},
      {token({0x61, 0x08, 0x06, 0x06}, oid), false},
      {token({0x60, 0x08, 0x04, 0x06}, oid), false},
      {{0x60, 0x84, 0x00, 0x00}, false},  // length octets missing
      {{0x60}, false},
      {{}, false},
  };
  for (const Row& row : rows) {
    const ExactBytes bytes(row.bytes);
    EXPECT_EQ(epa::IsSpnegoInitToken(bytes.span()), row.expected) << ::testing::PrintToString(row.bytes);
  }
}

// The second argument is the position of an 8-byte descriptor inside the message, from which the
// payload's length and offset are read. A descriptor or payload that does not fit yields an empty
// span, not an exception.
TEST(GetSecurityBuffer, PayloadOnlyWhollyInsideTheMessage) {
  const ExactBytes message = Fixture("ntlm_auth_v2.bin");
  const std::span<const std::uint8_t> m = message.span();
  const std::span<const std::uint8_t> user = epa::GetSecurityBuffer(m, epa::kUserNameFields);
  EXPECT_EQ(user.size(), 10u);  // "alice" in UTF-16LE
  // Seven bytes are left from here, one too few for a descriptor. The SIZE_MAX case below guards
  // the same check against wrapping, since SIZE_MAX + 8 is 7 in std::size_t arithmetic.
  EXPECT_TRUE(epa::GetSecurityBuffer(m, m.size() - 7).empty());
  EXPECT_TRUE(epa::GetSecurityBuffer(m, m.size()).empty());
  EXPECT_TRUE(epa::GetSecurityBuffer(m, SIZE_MAX).empty());
  EXPECT_TRUE(epa::GetSecurityBuffer(m.first(64), epa::kUserNameFields).empty());  // payload cut off

  // Offset 0xFFFFFFF0 plus length 0x20 is 0x10 in 32 bits, which would lie inside the message.
  const ExactBytes wrap = Fixture("ntlm_auth_wrap.bin");
  EXPECT_TRUE(epa::GetSecurityBuffer(wrap.span(), epa::kUserNameFields).empty());
  // A bad user name descriptor does not spoil the others: the domain "DOM" is still returned, as
  // three UTF-16 units or 6 bytes.
  EXPECT_EQ(epa::GetSecurityBuffer(wrap.span(), epa::kDomainNameFields).size(), 6u);
}

// The readers answer unusable fields with empty strings, so a message may count as authenticate
// and still name nobody. Recognition needs 12 bytes: with 11 it fails, with 12 it succeeds
// although no field is present. The user name is joined as domain, backslash, user. An absent
// domain drops the backslash ("U"), whereas an unreadable user keeps it ("DOM\").
TEST(NtlmAuthenticate, FieldsOfEachFixture) {
  struct Row {
    std::string fixture;
    std::size_t keep;
    bool authenticate;
    std::string target;
    std::string user;
  };
  const Row rows[] = {
      {"ntlm_auth_v2.bin", SIZE_MAX, true, "HTTP/host.example", "DOM\\alice"},
      {"ntlm_auth_v2_eol_first.bin", SIZE_MAX, true, "", "DOM\\alice"},
      {"ntlm_auth_v2_avlen_past.bin", SIZE_MAX, true, "", "DOM\\alice"},
      {"ntlm_auth_v1.bin", SIZE_MAX, true, "", "DOM\\bob"},  // 24-byte NtChallengeResponse at the end
      {"ntlm_auth_oem.bin", SIZE_MAX, true, "HTTP/host.example", Utf8(u8"Dom\\Jörg")},
      {"ntlm_auth_jorg.bin", SIZE_MAX, true, "HTTP/host.example", Utf8(u8"D\\Jörg")},
      {"ntlm_auth_jurgen.bin", SIZE_MAX, true, "HTTP/host.example", Utf8(u8"D\\Jürgen")},
      {"ntlm_auth_no_domain.bin", SIZE_MAX, true, "HTTP/host.example", "U"},
      {"ntlm_auth_wrap.bin", SIZE_MAX, true, "HTTP/host.example", "DOM\\"},
      {"ntlm_auth_v2.bin", 64, true, "", ""},  // fixed fields only: every buffer lies outside
      {"ntlm_auth_v2.bin", 63, true, "", ""},
      {"ntlm_auth_v2.bin", 12, true, "", ""},
      {"ntlm_auth_v2.bin", 11, false, "", ""},
      {"ntlm_negotiate.bin", SIZE_MAX, false, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fixture + " " + std::to_string(row.keep));
    const ExactBytes message = Fixture(row.fixture, row.keep);
    // The two getters below are called whatever this returns, so they must also cope with a
    // negotiate message and with one cut to 11 bytes.
    EXPECT_EQ(epa::IsNtlmAuthenticateMessage(message.span()), row.authenticate);
    EXPECT_EQ(std::string(epa::GetNtlmV2TargetName(message.span()).view()), row.target);
    EXPECT_EQ(std::string(epa::GetNtlmUserName(message.span()).view()), row.user);
  }
}

// curl widens each byte of the UTF-8 user name to a 16-bit unit: the message carries "JÃ¶rg".
TEST(NtlmAuthenticate, CurlMessages) {
  // Both response versions must give the same user, and neither capture yields a target name.
  for (const char* fixture : {"curl_ntlm_v2_authenticate.txt", "curl_ntlm_v1_authenticate.txt"}) {
    SCOPED_TRACE(fixture);
    const ExactBytes value = Text(CurlValue(fixture));
    const epa::ParsedAuthValue parsed = epa::ParseAuthValue(value.text());
    ASSERT_TRUE(parsed.valid);
    // The decoded bytes are copied once more into a block of exactly their size, so a read past
    // the message is caught here and not hidden by spare room in the decoder's buffer.
    const ExactBytes message(parsed.decoded_bytes());
    EXPECT_TRUE(epa::IsNtlmAuthenticateMessage(message.span()));
    EXPECT_EQ(std::string(epa::GetNtlmV2TargetName(message.span()).view()), "");  // no MsvAvTargetName
    EXPECT_EQ(std::string(epa::GetNtlmUserName(message.span()).view()), Utf8(u8"Dom\\JÃ¶rg"));
  }
}

// With unicode set, byte pairs are little-endian units: 3D D8 00 DE becomes D83D DE00, the
// surrogate pair of U+1F600. Otherwise the bytes are UTF-8, and malformed input is replaced
// without raising. A sequence cut after a valid start costs one U+FFFD in total, so F0 9F 98 61
// gives one and then "a", while overlong, surrogate and out-of-range forms cost one per byte.
TEST(DecodeNtlmString, UnicodeUnitsAndUtf8WithReplacement) {
  struct Row {
    std::vector<std::uint8_t> bytes;
    bool unicode;
    std::u16string expected;
  };
  const Row rows[] = {
      {{0x41, 0x00, 0xF6, 0x00, 0x3D, 0xD8, 0x00, 0xDE}, true, u"A\u00F6\U0001F600"},
      {{0x41, 0x00, 0x42}, true, u"A"},  // odd last byte ignored
      {{0x00, 0x00}, true, std::u16string(1, u'\0')},
      {{}, true, u""},
      {{0x4A, 0xC3, 0xB6, 0x72, 0x67}, false, u"J\u00F6rg"},
      {{0xF0, 0x9F, 0x98, 0x80}, false, u"\U0001F600"},
      {{0x61, 0xC3}, false, u"a\uFFFD"},              // cut inside a sequence
      {{0xFF, 0x61}, false, u"\uFFFDa"},
      {{0x80, 0x80}, false, u"\uFFFD\uFFFD"},         // lone continuation bytes
      {{0xC0, 0xAF}, false, u"\uFFFD\uFFFD"},         // overlong
      {{0xE0, 0x80, 0xAF}, false, u"\uFFFD\uFFFD\uFFFD"},
      {{0xED, 0xA0, 0x80}, false, u"\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {{0xF0, 0x9F, 0x98, 0x61}, false, u"\uFFFDa"},  // one replacement for the cut sequence
      {{0xF4, 0x90, 0x80, 0x80}, false, u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const Row& row : rows) {
    const ExactBytes bytes(row.bytes);
    const uvo::types::u16string_t decoded = epa::DecodeNtlmString(bytes.span(), row.unicode);
    // Building the string from iterators keeps an embedded NUL, which the 00 00 row needs: one
    // zero unit is not the same as an empty string.
    EXPECT_EQ(std::u16string(decoded.begin(), decoded.end()), row.expected) << ::testing::PrintToString(row.bytes);
  }
}

// The split is made at the first backslash, so later ones stay in the user part, and a name
// without one is all user.
TEST(NtlmUser, SplitAndCompare) {
  EXPECT_EQ(epa::SplitDomainUser("D\\U").user, "U");
  EXPECT_EQ(epa::SplitDomainUser("D\\U").domain, "D");
  EXPECT_EQ(epa::SplitDomainUser("D\\U\\V").user, "U\\V");
  EXPECT_EQ(epa::SplitDomainUser("U").user, "U");
  EXPECT_EQ(epa::SplitDomainUser("U").domain, "");

  // The comparison is not symmetric. A client name without a domain matches the user in whatever
  // domain was generated ("U" against "E\U"), but a client that states a domain needs that same
  // domain on the other side, so "D\U" against "U" fails. Case matters in both parts.
  struct Row {
    std::string client, generated;
    bool same;
  };
  const Row rows[] = {
      {"D\\U", "D\\U", true},
      {"D\\U", "E\\U", false},
      {"D\\U", "U", false},
      {"U", "E\\U", true},
      {"U", "U", true},
      {"D\\U", "D\\u", false},
      {"d\\U", "D\\U", false},
      {Utf8(u8"D\\Jörg"), Utf8(u8"D\\Jürgen"), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(epa::IsSameNtlmUser(row.client, row.generated), row.same) << row.client << " / " << row.generated;
  }
}

// Two users who differ only after their first non-ASCII letter stay two users.
TEST(NtlmUser, NonAsciiNamesAreNotCut) {
  // Both names begin with "D\J" and then differ in a non-ASCII letter. A conversion that stopped
  // at that letter would return "D\J" twice and make the two users equal.
  const ExactBytes jorg = Fixture("ntlm_auth_jorg.bin");
  const ExactBytes jurgen = Fixture("ntlm_auth_jurgen.bin");
  const uvo::types::string_t a = epa::GetNtlmUserName(jorg.span());
  const uvo::types::string_t b = epa::GetNtlmUserName(jurgen.span());
  EXPECT_FALSE(epa::IsSameNtlmUser(a.view(), b.view()));
  // Comparing a name with itself shows that the refusal above comes from the difference and not
  // from non-ASCII names failing in general.
  EXPECT_TRUE(epa::IsSameNtlmUser(a.view(), a.view()));
}

// The result joins the ticket's name strings with a slash, as in "HTTP" and "host.example". The
// built fixture is read directly, while the captured value first goes through ParseAuthValue,
// which covers the path from header value to principal.
TEST(GetKerberosServicePrincipal, NameOfTheTicket) {
  const ExactBytes built = Fixture("spnego_krb5.der");
  EXPECT_EQ(std::string(epa::GetKerberosServicePrincipal(built.span()).view()), "HTTP/host.example");

  const ExactBytes value = Text(CurlValue("curl_spnego_krb5.txt"));
  const epa::ParsedAuthValue parsed = epa::ParseAuthValue(value.text());
  const ExactBytes real(parsed.decoded_bytes());
  EXPECT_EQ(std::string(epa::GetKerberosServicePrincipal(real.span()).view()), "HTTP/www.test.example");
}

// These must equal the text the exceptions report, which has no file extension.
constexpr const char* kParserFile =
    "component/traffic_processing/protocollers/http/pipeline/source/common/service_filters/epa/spnego_init_token_parser";
constexpr const char* kIteratorFile = "component/traffic_processing/wrappers/private_include/detail/wrappers/uvo/asn1_iterator";

// Offsets in spnego_krb5.der (see `openssl asn1parse -i` of it): the last octet of the SPNEGO
// OID, the last octet of the inner Kerberos OID and the TOK_ID.
constexpr std::size_t kSpnegoOidLast = 11;
// The inner OID ends here with nine content octets at 61 to 69, after its length at 60 and its tag
// at 59. That is why the row "inner token no OID" patches kKerberosOidLast - 10.
constexpr std::size_t kKerberosOidLast = 69;
constexpr std::size_t kTokenId = 70;

// Each row breaks the token at one stage and expects the failure to come from the check for that
// stage: outer OID, inner OID, TOK_ID, then the name strings. Empty, non-DER and cut input end at
// the same iterator call with the same result, so a truncated token is refused at the start and
// not halfway through.
TEST(GetKerberosServicePrincipal, EachFailureWithItsSourceLine) {
  enum class Kind { kCheck, kCheckResult };
  struct Row {
    const char* name;
    std::string fixture;
    std::size_t keep;
    std::size_t patch_at;  // SIZE_MAX: unchanged
    // The first is the value the fixture must hold at patch_at, the second the one written over
    // it. Changing 0x06 to 0x04, for example, turns an OID tag into an OCTET STRING tag.
    std::uint8_t expect_byte, patch;
    Kind kind;
    const char* file;
    std::int32_t line;
    // Compared only for kCheckResult rows; the 0 in the other rows is a filler.
    uvo::result_t result;  // of a failed iterator call
  };
  // Iterator results: 0x8000006A for a call without a current element (an empty iterator),
  // 0x8000004C for a move past the last element.
  const Row rows[] = {
      {"empty", "spnego_krb5.der", 0, SIZE_MAX, 0, 0, Kind::kCheckResult, kIteratorFile, 22, uvo::eInvalidState},
      {"not DER", "ntlm_negotiate.bin", SIZE_MAX, SIZE_MAX, 0, 0, Kind::kCheckResult, kIteratorFile, 22, uvo::eInvalidState},
      {"cut token", "spnego_krb5.der", 100, SIZE_MAX, 0, 0, Kind::kCheckResult, kIteratorFile, 22, uvo::eInvalidState},
      {"first child no OID", "spnego_krb5.der", SIZE_MAX, 4, 0x06, 0x04, Kind::kCheck, kIteratorFile, 39, 0},
      {"other mechanism", "spnego_krb5.der", SIZE_MAX, kSpnegoOidLast, 0x02, 0x03, Kind::kCheck, kParserFile, 16, 0},
      {"other inner mechanism", "spnego_krb5.der", SIZE_MAX, kKerberosOidLast, 0x02, 0x03, Kind::kCheck, kParserFile, 32, 0},
      {"inner token no OID", "spnego_krb5.der", SIZE_MAX, kKerberosOidLast - 10, 0x06, 0x04, Kind::kCheck, kIteratorFile, 39, 0},
      {"other TOK_ID", "spnego_krb5.der", SIZE_MAX, kTokenId, 0x01, 0x02, Kind::kCheck, kParserFile, 38, 0},
      {"one name-string", "spnego_one_name.der", SIZE_MAX, SIZE_MAX, 0, 0, Kind::kCheckResult, kParserFile, 62, uvo::eNotFound},
      {"name-string INTEGER", "spnego_integer_name.der", SIZE_MAX, SIZE_MAX, 0, 0, Kind::kCheck, kParserFile, 58, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExactBytes token = Fixture(row.fixture, row.keep);
    if (row.patch_at != SIZE_MAX) {
      // If a rebuilt fixture shifts the offsets, the test stops here instead of patching an
      // unrelated byte and failing for a misleading reason. ASSERT leaves the whole test, so later
      // rows are not run.
      ASSERT_EQ(token.data()[row.patch_at], row.expect_byte);
      token.data()[row.patch_at] = row.patch;
    }
    try {
      epa::GetKerberosServicePrincipal(token.span());
      ADD_FAILURE() << "no exception";
    } catch (const uvo::CheckResultFailedException& e) {
      // Both handlers check the kind, so a row that raises the other exception type fails even
      // where file and line happen to agree.
      EXPECT_EQ(row.kind, Kind::kCheckResult);
      EXPECT_STREQ(e.file(), row.file);
      EXPECT_EQ(e.line(), row.line);
      EXPECT_EQ(e.result(), row.result);
    } catch (const uvo::CheckFailedException& e) {
      // This exception type is checked without a result code, so kind, file and line identify the
      // failed check.
      EXPECT_EQ(row.kind, Kind::kCheck);
      EXPECT_STREQ(e.file(), row.file);
      EXPECT_EQ(e.line(), row.line);
    }
  }
}

}  // namespace
