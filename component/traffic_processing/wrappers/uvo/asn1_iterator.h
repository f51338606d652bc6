#pragma once
// Calls of the framework's ASN.1 element iterator that raise a failed result as
// uvo::CheckResultFailedException ("Expression failed") with a fixed line per call.
#include <cstdint>
#include <span>

#include "component/uvo/types/variant.h"
#include "component/uvo/util/asn1/element_iterator.h"

namespace traffic_processing::wrappers {

struct Asn1IteratorWrapper {
  static constexpr const char* kFile = "component/traffic_processing/wrappers/private_include/detail/wrappers/uvo/asn1_iterator";
  static constexpr std::int32_t kWholeLine = 14;
  static constexpr std::int32_t kEnterLine = 22;
  static constexpr std::int32_t kContentLine = 31;
  static constexpr std::int32_t kObjectIdentifierLine = 39;
  static constexpr std::int32_t kReadValueLine = 65;

  // Identifier, length and content octets of the current element.
  static std::span<const std::uint8_t> Whole(const uvo::asn1::element_iterator& it);
  // An iterator over the current element's content, on its first element (empty when the
  // content holds none).
  static uvo::asn1::element_iterator Enter(const uvo::asn1::element_iterator& it);
  static std::span<const std::uint8_t> Content(const uvo::asn1::element_iterator& it);
  // The content of the current element, which must be a universal OBJECT IDENTIFIER;
  // anything else throws uvo::CheckFailedException.
  static std::span<const std::uint8_t> ObjectIdentifier(const uvo::asn1::element_iterator& it);
  static uvo::types::variant_t ReadValue(const uvo::asn1::element_iterator& it);
};

}  // namespace traffic_processing::wrappers
