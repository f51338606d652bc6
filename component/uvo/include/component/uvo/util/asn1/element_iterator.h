#pragma once
// BER/DER reader (ITU-T X.690): an iterator over the elements of one level of nesting. It
// never copies the data: contents and whole encodings are ranges inside the caller's bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "component/uvo/rtl/result.h"
#include "component/uvo/types/variant.h"
#include "component/uvo/types/vector.h"

namespace uvo::asn1 {

// Identifier classes.
constexpr std::int32_t kClassUniversal = 0;
constexpr std::int32_t kClassApplication = 1;
constexpr std::int32_t kClassContext = 2;
constexpr std::int32_t kClassPrivate = 3;

class element_iterator {
 public:
  // An empty iterator: no data, no element.
  element_iterator() noexcept = default;
  // Positions on the first element of [first, last); unreadable data give an empty iterator.
  element_iterator(const std::uint8_t* first, const std::uint8_t* last) noexcept;

  // Reads the identifier and length octets at the cursor. 0x8000004C when no element is left;
  // on any failure there is no current element.
  result_t read_header() noexcept;
  // Moves to the element after the current one.
  result_t next() noexcept;
  result_t content(std::span<const std::uint8_t>& out) const noexcept;
  result_t whole(std::span<const std::uint8_t>& out) const noexcept;
  // An iterator over the current element's contents, on their first element.
  result_t enter(element_iterator& inner) const noexcept;
  // Converts the current element of a universal type. Allocation failures throw, and so do
  // time values that the calendar cannot hold (uvo::datetime::TimeSystemError).
  result_t read_value(types::variant_t& value) const;

  bool empty() const noexcept { return begin_ == nullptr; }
  bool has_element() const noexcept { return begin_ != nullptr && element_start_ < end_; }
  std::int32_t tag_class() const noexcept { return tag_class_; }
  std::int32_t tag() const noexcept { return tag_; }
  bool constructed() const noexcept { return constructed_ != 0; }
  std::uint32_t length() const noexcept { return length_; }

 private:
  result_t read_octet_string(types::variant_t& value) const;

  const std::uint8_t* begin_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  const std::uint8_t* cursor_ = nullptr;
  const std::uint8_t* element_start_ = nullptr;
  const std::uint8_t* content_end_ = nullptr;
  std::int32_t tag_class_ = 0;
  std::int32_t tag_ = 0;
  std::uint8_t constructed_ = 0;
  std::uint32_t length_ = 0;
};

static_assert(sizeof(element_iterator) == 56);

// Appends the content octets of an OBJECT IDENTIFIER for dotted decimal text. 0x80000046 for
// a character that is not a digit or a dot, an empty arc, or a first subidentifier above 255;
// 0x80000044 for an arc too long to read. Nothing is appended on failure.
result_t encode_oid(std::string_view text, types::vector_t<std::uint8_t>& out);

namespace detail {

// Dotted decimal text of OBJECT IDENTIFIER contents; 0x80000042 for a subidentifier of more
// than four octets, 0x80000044 for one cut off by the end of the contents.
result_t oid_to_text(std::span<const std::uint8_t> contents, types::string_t& text);

}  // namespace detail
}  // namespace uvo::asn1
