/*
 * Carries the texts of a URL core over a reference-counted object interface, where result codes
 * stand in for exceptions. Url holds a shared pointer to a const core, and its getters copy a text
 * into the caller's string, so the caller's copy does not depend on the core's lifetime.
 */
#pragma once
// The URL object handed to filters: four text forms of a request's URL core.
#include <memory>

#include "component/traffic_processing/protocollers/common/internal_url.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::protocollers {

struct IUrl : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x63643518;
  virtual uvo::result_t GetNative(uvo::types::basic_string_t<char>* url) noexcept = 0;
  virtual uvo::result_t GetTechnical(uvo::types::basic_string_t<char>* url) noexcept = 0;
  virtual uvo::result_t GetUserFriendly(uvo::types::basic_string_t<char16_t>* url) noexcept = 0;

 protected:
  // Protected and not virtual: an interface pointer cannot be deleted directly, so the object ends
  // through its reference count.
  ~IUrl() = default;
};

struct IUrl2 : IUrl {
  static constexpr uvo::iid_t iid = 0xB4984F8D;
  virtual uvo::result_t GetTechnical2(uvo::types::basic_string_t<char>* url) noexcept = 0;

 protected:
  ~IUrl2() = default;
};

class Url : public uvo::object::Ifaces<IUrl, IUrl2>, private uvo::TracerProvider {
 public:
  // A new object with one reference; counts in the module's live objects. Throws
  // std::bad_alloc.
  static uvo::ref_ptr<IUrl2> Create(uvo::ref_ptr<uvo::ITracer> tracer, std::shared_ptr<const IInternalUrl> url);

  uvo::result_t GetNative(uvo::types::basic_string_t<char>* url) noexcept override;
  uvo::result_t GetTechnical(uvo::types::basic_string_t<char>* url) noexcept override;
  uvo::result_t GetUserFriendly(uvo::types::basic_string_t<char16_t>* url) noexcept override;
  uvo::result_t GetTechnical2(uvo::types::basic_string_t<char>* url) noexcept override;

 protected:
  Url(uvo::ref_ptr<uvo::ITracer> tracer, std::shared_ptr<const IInternalUrl> url) noexcept;
  ~Url() = default;

 private:
  // Shared ownership keeps the core alive while a filter still holds this object, even after the
  // request's other holders let go.
  std::shared_ptr<const IInternalUrl> url_;
};

}  // namespace traffic_processing::protocollers
