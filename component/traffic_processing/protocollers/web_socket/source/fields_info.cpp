#include "component/traffic_processing/protocollers/web_socket/fields_info.h"

#include <utility>

namespace traffic_processing::protocollers::web_socket {

uvo::ref_ptr<FieldsInfo> FieldsInfo::Create(uvo::ref_ptr<IUrl> url, std::uint32_t trusted_flags,
                                            uvo::types::string_t& protocol, Extensions& extensions) {
  return uvo::ref_ptr<FieldsInfo>::adopt(
      uvo::detail::ObjectImpl<FieldsInfo>::Create(std::move(url), trusted_flags, protocol, extensions));
}

FieldsInfo::FieldsInfo(uvo::ref_ptr<IUrl> url, std::uint32_t trusted_flags, uvo::types::string_t& protocol,
                       Extensions& extensions) noexcept
    : url_(std::move(url)),
      trusted_flags_(trusted_flags),
      protocol_(std::move(protocol)),
      extensions_(std::move(extensions)) {
  // A short string's move may leave its text behind: the sources end empty either way.
  protocol.clear();
  extensions.clear();
}

uvo::result_t FieldsInfo::GetProtocol(uvo::types::string_t* out) noexcept {
  try {
    *out = protocol_;
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(nullptr, "GetProtocol");
  }
}

uvo::result_t FieldsInfo::GetExtensions(Extensions* out) noexcept {
  try {
    *out = extensions_;
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(nullptr, "GetExtensions");
  }
}

}  // namespace traffic_processing::protocollers::web_socket
