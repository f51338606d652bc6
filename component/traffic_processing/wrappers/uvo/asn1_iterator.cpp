/*
 * Turns the iterator's result codes into exceptions, so that callers get spans, iterators and
 * values directly.
 */
#include "component/traffic_processing/wrappers/uvo/asn1_iterator.h"

#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::wrappers {

namespace {
// Universal tag of OBJECT IDENTIFIER (X.680 section 8.4).
constexpr std::int32_t kObjectIdentifierTag = 6;
}  // namespace

// The span owns nothing: the encoded bytes must outlive it.
std::span<const std::uint8_t> Asn1IteratorWrapper::Whole(const uvo::asn1::element_iterator& it) {
  std::span<const std::uint8_t> out;
  uvo::check_result(it.whole(out), kFile, kWholeLine);
  return out;
}

uvo::asn1::element_iterator Asn1IteratorWrapper::Enter(const uvo::asn1::element_iterator& it) {
  uvo::asn1::element_iterator inner;
  uvo::check_result(it.enter(inner), kFile, kEnterLine);
  return inner;
}

std::span<const std::uint8_t> Asn1IteratorWrapper::Content(const uvo::asn1::element_iterator& it) {
  std::span<const std::uint8_t> out;
  uvo::check_result(it.content(out), kFile, kContentLine);
  return out;
}

std::span<const std::uint8_t> Asn1IteratorWrapper::ObjectIdentifier(const uvo::asn1::element_iterator& it) {
  // The presence of an element is tested before its tag is read. The class matters as much as the
  // number: the identifier octet 0x06 passes, while 0x86 has tag number 6 too but is
  // context-specific and throws.
  if (!it.has_element() || it.tag_class() != uvo::asn1::kClassUniversal || it.tag() != kObjectIdentifierTag) {
    throw uvo::CheckFailedException(kFile, kObjectIdentifierLine);
  }
  // A failure to read the content is raised with Content's line, not with this method's.
  return Content(it);
}

uvo::types::variant_t Asn1IteratorWrapper::ReadValue(const uvo::asn1::element_iterator& it) {
  uvo::types::variant_t value;
  uvo::check_result(it.read_value(value), kFile, kReadValueLine);
  return value;
}

}  // namespace traffic_processing::wrappers
