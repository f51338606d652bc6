#pragma once
// Ordered lists of named typed values: the properties of exceptions and of telemetry metrics.
// Their layout is shared with the host. Also the one trace form of a property.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string_view>

#include "component/uvo/serialization/type_record.h"
#include "component/uvo/text/format.h"
#include "component/uvo/types/property_value.h"
#include "component/uvo/types/vector.h"

namespace uvo::types {

struct property_entry_t {
  static constexpr std::size_t max_name = 31;
  char name[max_name + 1] = {};  // NUL-terminated inside the entry
  property_value_t value;
  std::uint32_t type_id = 0;

  std::string_view name_view() const noexcept { return name; }
};

using property_list_t = vector_t<property_entry_t>;

// The first entry with that name, or null.
const property_entry_t* find_property(const property_list_t& list, std::string_view name) noexcept;

// Replaces the value and type id of the first entry with that name, else appends an entry. A
// name longer than max_name, or a failed allocation, throws std::bad_alloc.
void set_property(property_list_t& list, std::string_view name, property_value_t value, std::uint32_t type_id);

namespace detail {
// "0x" and the value in lower-case hex, zero-filled to `digits`.
template <class Target>
void append_property_hex(Target& target, std::uint64_t value, std::uint32_t digits) {
  uvo::detail::format_spec_t spec;
  spec.width = digits;
  spec.fill = L'0';
  target.append("0x", 2);
  uvo::detail::format_integer(target, spec, value, 16);
}
}  // namespace detail

// The value's trace form, by type code: 7 the text; 8 the UTF-16 text in the multibyte encoding;
// 20 and 21 "0x" and eight lower-case hex digits; 22 and 23 "0x" and sixteen; any other code
// "<typeid=", the code, ">". Target is a text that format.h writes to.
template <class Target>
void append_property_value(Target& target, const property_value_t& value) {
  switch (value.type_code) {
    case serialization::kPrimResult:
    case serialization::kPrimErrno:
      detail::append_property_hex(target, value.as_u32(), 8);
      break;
    case serialization::kPrimU64:
    case serialization::kPrimI64:
      detail::append_property_hex(target, value.as_u64(), 16);
      break;
    case serialization::kPrimString:
      if (const string_t* s = value.as_string()) target.append(s->data(), s->size());
      break;
    case serialization::kPrimU16String:
      if (const u16string_t* s = value.as_u16string()) {
        std::mbstate_t state{};
        for (char16_t unit : *s) {
          char buffer[MB_LEN_MAX];
          const std::size_t n = std::wcrtomb(buffer, static_cast<wchar_t>(unit), &state);
          if (n != static_cast<std::size_t>(-1)) target.append(buffer, n);
        }
      }
      break;
    default:
      target.append("<typeid=", 8);
      uvo::detail::format_integer(target, uvo::detail::format_spec_t{}, static_cast<std::uint64_t>(value.type_code),
                                  10);
      target.append(">", 1);
      break;
  }
}

// "name=value" in the trace form.
template <class Target>
void append_property(Target& target, const property_entry_t& entry) {
  const std::string_view name = entry.name_view();
  target.append(name.data(), name.size());
  target.append("=", 1);
  append_property_value(target, entry.value);
}

}  // namespace uvo::types
