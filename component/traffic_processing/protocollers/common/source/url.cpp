/*
 * Creates the filter-facing URL object and forwards its getters to the shared core. Each getter
 * copies inside a try block, because the copy may allocate and an exception leaving a noexcept
 * method would end the process; failures are traced under the getter's name and returned as a
 * result code.
 */
#include "component/traffic_processing/protocollers/common/url.h"

#include <utility>

#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers {

uvo::ref_ptr<IUrl2> Url::Create(uvo::ref_ptr<uvo::ITracer> tracer, std::shared_ptr<const IInternalUrl> url) {
  auto* object = uvo::detail::ObjectImpl<Url, uvo::abi_v2_allocator, uvo::detail::ObjectLifetimeBase>::Create(
      std::move(tracer), std::move(url));
  // Adopting takes over the reference the new object starts with; adding another would leave the
  // count one too high and leak the object.
  return uvo::ref_ptr<IUrl2>::adopt(object);
}

Url::Url(uvo::ref_ptr<uvo::ITracer> tracer, std::shared_ptr<const IInternalUrl> url) noexcept
    : uvo::TracerProvider(tracer.get()), url_(std::move(url)) {}

uvo::result_t Url::GetNative(uvo::types::basic_string_t<char>* url) noexcept {
  try {
    *url = url_->GetNative();
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "GetNative");
  }
}

uvo::result_t Url::GetTechnical(uvo::types::basic_string_t<char>* url) noexcept {
  try {
    *url = url_->GetTechnical();
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "GetTechnical");
  }
}

uvo::result_t Url::GetUserFriendly(uvo::types::basic_string_t<char16_t>* url) noexcept {
  // With InternalUrl the first call also makes the text, which may itself throw; nothing is
  // published then, so a later call tries again.
  try {
    *url = url_->GetUserFriendly();
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "GetUserFriendly");
  }
}

uvo::result_t Url::GetTechnical2(uvo::types::basic_string_t<char>* url) noexcept {
  try {
    *url = url_->GetTechnical2();
    return uvo::sOk;
  } catch (...) {
    return uvo::trace_exception_and_get_result(GetTracer(), "GetTechnical2");
  }
}

}  // namespace traffic_processing::protocollers
