#include "component/traffic_processing/protocollers/web_socket/fields_info.h"
#include "component/traffic_processing/traffic_monitor/connection_info_wrapper.h"
#include "component/traffic_processing/wrappers/uvo/property_bag.h"
#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/types/variant.h"

namespace traffic_processing::protocollers::web_socket {
namespace {

constexpr const char kFile[] = "component/traffic_processing/protocollers/web_socket/source/next_proto_context";
constexpr std::int32_t kLineSetProperty = 43;
constexpr std::int32_t kLineGetProperty = 54;

}  // namespace

void StoreFieldsInfo(traffic_monitor::IConnectionInfoEx* connection, FieldsInfo& info) {
  const uvo::ref_ptr<uvo::IPropertyBag> bag = traffic_monitor::ConnectionInfoWrapper::GetPropertyBag(connection);
  uvo::types::variant_t value;
  value.set_object(static_cast<IFieldsInfo*>(&info));
  uvo::check_result(bag->SetProperty(kFieldsInfoProperty, value), kFile, kLineSetProperty);
}

uvo::ref_ptr<IFieldsInfo> GetFieldsInfo(traffic_monitor::IConnectionInfoEx* connection) {
  const uvo::ref_ptr<uvo::IPropertyBag> bag = traffic_monitor::ConnectionInfoWrapper::GetPropertyBag(connection);
  uvo::types::variant_t value;
  const uvo::result_t r = bag->GetProperty(kFieldsInfoProperty, value);
  if (r == uvo::eNotFound) return nullptr;
  uvo::check_result(r, kFile, kLineGetProperty);
  uvo::ref_ptr<IFieldsInfo> info;
  if (value.kind() == uvo::types::variant_kind::object && value.object()) {
    // Not offered: no record of ours, as if there were none.
    if (uvo::failed(value.object()->QueryInterface(IFieldsInfo::iid, info.put_void()))) info.reset();
  }
  return info;
}

}  // namespace traffic_processing::protocollers::web_socket
