/*
 * Raises a bag's failed write as an exception, so that a caller cannot overlook a lost value.
 */
#include "component/traffic_processing/wrappers/uvo/property_bag.h"

namespace traffic_processing::wrappers {

void PropertyBagWrapper::SetProperty(uvo::IPropertyBag* bag, std::uint32_t id, const uvo::types::variant_t& value) {
  uvo::check_result(bag->SetProperty(id, value), kFile, kSetPropertyLine);
}

}  // namespace traffic_processing::wrappers
