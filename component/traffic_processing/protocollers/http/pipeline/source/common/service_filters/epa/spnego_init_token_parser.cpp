#include "component/traffic_processing/protocollers/http/pipeline/common/service_filters/epa/spnego_init_token_parser.h"

#include <algorithm>
#include <iterator>

#include "component/traffic_processing/wrappers/uvo/asn1_iterator.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::pipeline::service_filters::epa {

namespace {

using traffic_processing::wrappers::Asn1IteratorWrapper;
using uvo::asn1::element_iterator;

constexpr const char* kFile =
    "component/traffic_processing/protocollers/http/pipeline/source/common/service_filters/epa/spnego_init_token_parser";
constexpr std::int32_t kSpnegoOidLine = 16;
constexpr std::int32_t kNegTokenInitLine = 19;
constexpr std::int32_t kKerberosOidLine = 32;
constexpr std::int32_t kTokenIdLine = 36;
constexpr std::int32_t kTokenIdValueLine = 38;
constexpr std::int32_t kApReqLine = 41;
constexpr std::int32_t kNameTextLine = 58;
constexpr std::int32_t kSecondNameLine = 62;

// 1.3.6.1.5.5.2 (RFC 4178 section 3).
constexpr std::uint8_t kSpnegoOid[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x02};
// 1.2.840.113554.1.2.2 (RFC 1964 section 1).
constexpr std::uint8_t kKerberosOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x12, 0x01, 0x02, 0x02};
// TOK_ID of a KRB_AP_REQ (RFC 4121 section 4.1); read as an element it is a BOOLEAN of length 0.
constexpr std::uint8_t kApReqTokenId[] = {0x01, 0x00};

constexpr std::uint8_t kInitialContextTokenTag = 0x60;  // [APPLICATION 0] constructed
constexpr std::uint8_t kObjectIdentifierTag = 0x06;
constexpr std::uint8_t kLongLength = 0x80;

// Context tags of the fields on the way to the service name.
constexpr std::int32_t kMechTokenTag = 2;   // NegTokenInit.mechToken (RFC 4178 section 4.2.1)
constexpr std::int32_t kTicketTag = 3;      // AP-REQ.ticket (RFC 4120 section 5.5.1)
constexpr std::int32_t kSnameTag = 2;       // Ticket.sname (RFC 4120 section 5.3)
constexpr std::int32_t kNameStringTag = 1;  // PrincipalName.name-string (RFC 4120 section 5.2.2)

template <std::size_t N>
bool Equals(std::span<const std::uint8_t> bytes, const std::uint8_t (&expected)[N]) noexcept {
  return std::equal(bytes.begin(), bytes.end(), std::begin(expected), std::end(expected));
}

// Moves past one DER length; false when any of its octets is missing. The value is not read.
bool SkipLength(std::span<const std::uint8_t>& bytes) noexcept {
  if (bytes.empty()) return false;
  const std::uint8_t first = bytes[0];
  const std::size_t octets = first < kLongLength ? 1 : 1 + static_cast<std::size_t>(first - kLongLength);
  if (bytes.size() < octets) return false;
  bytes = bytes.subspan(octets);
  return true;
}

bool SkipOctet(std::span<const std::uint8_t>& bytes, std::uint8_t expected) noexcept {
  if (bytes.empty() || bytes[0] != expected) return false;
  bytes = bytes.subspan(1);
  return true;
}

void Next(element_iterator& it, std::int32_t line) { uvo::check_result(it.next(), kFile, line); }

// From the current element on, to the first context-specific one with the tag. Stops at the
// end of the elements or at one that cannot be read, leaving no current element.
void WalkToContextTag(element_iterator& it, std::int32_t tag) noexcept {
  while (it.has_element() && !(it.tag_class() == uvo::asn1::kClassContext && it.tag() == tag)) {
    if (it.next() != uvo::sOk) break;
  }
}

// A KerberosString (GeneralString) and the like; a value of another type is no name.
uvo::types::string_t ReadText(const element_iterator& it) {
  uvo::types::variant_t value = Asn1IteratorWrapper::ReadValue(it);
  if (value.kind() != uvo::types::variant_kind::string) throw uvo::CheckFailedException(kFile, kNameTextLine);
  return value.string();
}

}  // namespace

bool IsSpnegoInitToken(std::span<const std::uint8_t> bytes) noexcept {
  return SkipOctet(bytes, kInitialContextTokenTag) && SkipLength(bytes) && SkipOctet(bytes, kObjectIdentifierTag) &&
         SkipLength(bytes) && bytes.size() >= sizeof(kSpnegoOid) && Equals(bytes.first(sizeof(kSpnegoOid)), kSpnegoOid);
}

uvo::types::string_t GetKerberosServicePrincipal(std::span<const std::uint8_t> token) {
  // InitialContextToken ::= [APPLICATION 0] IMPLICIT SEQUENCE { thisMech, innerToken }
  // with innerToken a NegotiationToken whose negTokenInit [0] holds a NegTokenInit.
  const element_iterator outer(token.data(), token.data() + token.size());
  element_iterator spnego = Asn1IteratorWrapper::Enter(outer);
  if (!Equals(Asn1IteratorWrapper::ObjectIdentifier(spnego), kSpnegoOid)) {
    throw uvo::CheckFailedException(kFile, kSpnegoOidLine);
  }
  Next(spnego, kNegTokenInitLine);
  element_iterator init = Asn1IteratorWrapper::Enter(Asn1IteratorWrapper::Enter(spnego));
  WalkToContextTag(init, kMechTokenTag);
  const std::span<const std::uint8_t> mech_token = Asn1IteratorWrapper::Content(Asn1IteratorWrapper::Enter(init));

  // The Kerberos InitialContextToken: thisMech, TOK_ID, then the KRB_AP_REQ.
  const element_iterator krb_outer(mech_token.data(), mech_token.data() + mech_token.size());
  element_iterator krb = Asn1IteratorWrapper::Enter(krb_outer);
  if (!Equals(Asn1IteratorWrapper::ObjectIdentifier(krb), kKerberosOid)) {
    throw uvo::CheckFailedException(kFile, kKerberosOidLine);
  }
  Next(krb, kTokenIdLine);
  if (!Equals(Asn1IteratorWrapper::Whole(krb), kApReqTokenId)) throw uvo::CheckFailedException(kFile, kTokenIdValueLine);
  Next(krb, kApReqLine);
  element_iterator ap_req = Asn1IteratorWrapper::Enter(Asn1IteratorWrapper::Enter(krb));
  WalkToContextTag(ap_req, kTicketTag);
  const element_iterator ticket = Asn1IteratorWrapper::Enter(ap_req);

  // Ticket ::= [APPLICATION 1] SEQUENCE { tkt-vno [0], realm [1], sname [2], enc-part [3] }
  element_iterator ticket_fields = Asn1IteratorWrapper::Enter(Asn1IteratorWrapper::Enter(ticket));
  WalkToContextTag(ticket_fields, kSnameTag);
  element_iterator name_fields = Asn1IteratorWrapper::Enter(Asn1IteratorWrapper::Enter(ticket_fields));
  WalkToContextTag(name_fields, kNameStringTag);
  element_iterator names = Asn1IteratorWrapper::Enter(Asn1IteratorWrapper::Enter(name_fields));
  uvo::types::string_t principal = ReadText(names);
  Next(names, kSecondNameLine);
  const uvo::types::string_t host = ReadText(names);
  principal.push_back('/');
  principal.append(host);
  return principal;
}

}  // namespace traffic_processing::protocollers::http::pipeline::service_filters::epa
