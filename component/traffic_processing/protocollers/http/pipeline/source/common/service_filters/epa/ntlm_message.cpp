#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/ntlm_message.h"

#include <algorithm>
#include <iterator>

#include "component/uvo/text/utf.h"

namespace traffic_processing::protocollers::http::pipeline::service_filters::epa {

namespace {

// "NTLMSSP\0" followed by the message type 1 (NtLmNegotiate), little-endian.
constexpr std::uint8_t kNegotiatePrefix[] = {0x4E, 0x54, 0x4C, 0x4D, 0x53, 0x53, 0x50, 0x00, 0x01, 0x00, 0x00, 0x00};
constexpr std::size_t kMessageTypeOffset = 8;
constexpr std::uint32_t kAuthenticateType = 3;
// Signature and message type.
constexpr std::size_t kMessageHeaderSize = 12;
// {length u16, maximum length u16, offset u32}.
constexpr std::size_t kSecurityBufferSize = 8;
// The fixed fields up to and including NegotiateFlags.
constexpr std::size_t kAuthenticateFixedSize = 64;
constexpr std::uint32_t kNegotiateUnicode = 0x00000001;
// NTLMv2_RESPONSE: the 16-byte NTProofStr, then NTLMv2_CLIENT_CHALLENGE's 28 fixed bytes up to
// its AV pairs (MS-NLMP sections 2.2.2.8 and 2.2.2.7).
constexpr std::size_t kNtlmV2AvPairsOffset = 44;
constexpr std::size_t kAvPairHeaderSize = 4;
constexpr std::uint16_t kMsvAvEol = 0;
constexpr std::uint16_t kMsvAvTargetName = 9;
constexpr char16_t kReplacement = 0xFFFD;

std::uint16_t ReadU16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t ReadU32(const std::uint8_t* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

uvo::types::u16string_t Utf16LeUnits(std::span<const std::uint8_t> bytes) {
  uvo::types::u16string_t units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(ReadU16(bytes.data() + 2 * i));
  return units;
}

// One code point starting at p; a malformed sequence (its longest valid beginning, at least
// one byte) becomes U+FFFD (Unicode 15 section 3.9, "U+FFFD substitution of maximal subparts").
char32_t DecodeUtf8(const std::uint8_t*& p, const std::uint8_t* end) noexcept {
  const std::uint8_t lead = *p++;
  if (lead < 0x80) return lead;
  std::size_t more = 0;
  char32_t cp = 0;
  std::uint8_t low = 0x80;  // range of the second byte
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return kReplacement;
  }
  for (std::size_t i = 0; i < more; ++i) {
    if (p == end || *p < low || *p > high) return kReplacement;
    cp = (cp << 6) | (*p++ & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return cp;
}

uvo::types::u16string_t Utf8ToUtf16(std::span<const std::uint8_t> bytes) {
  uvo::types::u16string_t out;
  const std::uint8_t* end = bytes.data() + bytes.size();
  for (const std::uint8_t* p = bytes.data(); p != end;) {
    const char32_t cp = DecodeUtf8(p, end);
    if (cp > 0xFFFF) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace

bool IsNtlmNegotiateMessage(std::span<const std::uint8_t> bytes) noexcept {
  return bytes.size() >= sizeof(kNegotiatePrefix) && std::equal(std::begin(kNegotiatePrefix), std::end(kNegotiatePrefix), bytes.begin());
}

bool IsNtlmAuthenticateMessage(std::span<const std::uint8_t> message) noexcept {
  return message.size() >= kMessageHeaderSize && ReadU32(message.data() + kMessageTypeOffset) == kAuthenticateType;
}

std::span<const std::uint8_t> GetSecurityBuffer(std::span<const std::uint8_t> message,
                                                std::size_t descriptor_offset) noexcept {
  if (descriptor_offset > message.size() || message.size() - descriptor_offset < kSecurityBufferSize) return {};
  const std::uint8_t* descriptor = message.data() + descriptor_offset;
  const std::size_t length = ReadU16(descriptor);
  const std::size_t offset = ReadU32(descriptor + 4);
  // Compared against what remains, so a peer's offset plus length cannot wrap.
  if (offset > message.size() || length > message.size() - offset) return {};
  return message.subspan(offset, length);
}

uvo::types::u16string_t DecodeNtlmString(std::span<const std::uint8_t> bytes, bool unicode) {
  return unicode ? Utf16LeUnits(bytes) : Utf8ToUtf16(bytes);
}

uvo::types::string_t GetNtlmV2TargetName(std::span<const std::uint8_t> message) {
  const std::span<const std::uint8_t> response = GetSecurityBuffer(message, kNtChallengeResponseFields);
  // An NTLMv1 response (24 bytes) holds no AV pairs.
  if (response.size() < kNtlmV2AvPairsOffset) return {};
  std::size_t pos = kNtlmV2AvPairsOffset;
  while (response.size() - pos >= kAvPairHeaderSize) {
    const std::uint16_t id = ReadU16(response.data() + pos);
    const std::size_t length = ReadU16(response.data() + pos + 2);
    if (id == kMsvAvEol) break;
    if (length > response.size() - pos - kAvPairHeaderSize) break;
    if (id == kMsvAvTargetName) {
      const uvo::types::u16string_t units = Utf16LeUnits(response.subspan(pos + kAvPairHeaderSize, length));
      return uvo::text::utf16_to_utf8(units);
    }
    pos += kAvPairHeaderSize + length;
  }
  return {};
}

uvo::types::string_t GetNtlmUserName(std::span<const std::uint8_t> message) {
  if (message.size() < kAuthenticateFixedSize) return {};
  const bool unicode = (ReadU32(message.data() + kNegotiateFlagsOffset) & kNegotiateUnicode) != 0;
  // Whole strings, without the locale: a unit-by-unit conversion would cut a name at its first
  // non-ASCII letter, and "D\J" would then stand for both "D\Jörg" and "D\Jürgen".
  const uvo::types::string_t domain =
      uvo::text::utf16_to_utf8(DecodeNtlmString(GetSecurityBuffer(message, kDomainNameFields), unicode));
  const uvo::types::string_t user =
      uvo::text::utf16_to_utf8(DecodeNtlmString(GetSecurityBuffer(message, kUserNameFields), unicode));
  if (domain.empty()) return user;
  uvo::types::string_t name = domain;
  name.push_back('\\');
  name.append(user);
  return name;
}

NtlmUser SplitDomainUser(std::string_view name) noexcept {
  const std::size_t slash = name.find('\\');
  if (slash == std::string_view::npos) return {name, {}};
  return {name.substr(slash + 1), name.substr(0, slash)};
}

bool IsSameNtlmUser(std::string_view client, std::string_view generated) noexcept {
  const NtlmUser c = SplitDomainUser(client);
  const NtlmUser g = SplitDomainUser(generated);
  if (!c.domain.empty()) return c.domain == g.domain && c.user == g.user;
  return c.user == g.user;
}

}  // namespace traffic_processing::protocollers::http::pipeline::service_filters::epa
