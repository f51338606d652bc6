/*
 * Looks up and updates named values by a linear scan from the front, so with duplicate names the
 * first entry wins in both functions.
 */
#include "component/uvo/types/property_list.h"

#include <cstring>
#include <new>
#include <utility>

namespace uvo::types {

const property_entry_t* find_property(const property_list_t& list, std::string_view name) noexcept {
  for (const property_entry_t& entry : list) {
    if (entry.name_view() == name) return &entry;
  }
  return nullptr;
}

void set_property(property_list_t& list, std::string_view name, property_value_t value, std::uint32_t type_id) {
  if (name.size() > property_entry_t::max_name) throw std::bad_alloc();
  for (property_entry_t& entry : list) {
    if (entry.name_view() == name) {
      entry.value = std::move(value);
      entry.type_id = type_id;
      return;
    }
  }
  property_entry_t entry;
  // The entry's name starts zero-filled and at most 31 of its 32 bytes are written here, so a
  // terminator always remains.
  std::memcpy(entry.name, name.data(), name.size());
  entry.value = std::move(value);
  entry.type_id = type_id;
  list.push_back(std::move(entry));
}

}  // namespace uvo::types
