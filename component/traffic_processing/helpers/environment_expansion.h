#pragma once
// The host's expansion of environment strings ("%NAME%" references).
#include "component/uvo/rtl/object.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::helpers {

struct IEnvironmentExpansion : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x6DD4BCBB;
  // Replaces the references in the NUL-terminated `text`; a failure leaves `expanded` unset.
  virtual uvo::result_t Expand(const char16_t* text, uvo::types::u16string_t* expanded) noexcept = 0;

 protected:
  ~IEnvironmentExpansion() = default;
};

}  // namespace traffic_processing::helpers
