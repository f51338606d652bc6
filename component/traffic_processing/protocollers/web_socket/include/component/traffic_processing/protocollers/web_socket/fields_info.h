#pragma once
// What a successful web-socket upgrade leaves in the connection's property bag for whoever
// handles the web-socket traffic afterwards: the web-socket URL, whether it is trusted, the
// negotiated subprotocol and the offered extensions. The module only writes it.
#include <cstdint>

#include "component/traffic_processing/protocollers/common/url.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/types/string.h"
#include "component/uvo/types/vector.h"

namespace traffic_processing::protocollers::web_socket {

using Extensions = uvo::types::vector_t<uvo::types::string_t>;

// The property under which the record is stored, as a counted object.
constexpr std::uint32_t kFieldsInfoProperty = 0x61ADA549;

struct IFieldsInfo : uvo::IObject {
  static constexpr uvo::iid_t iid = 0xE7D08285;
  // The "ws" or "wss" URL; no reference added.
  virtual IUrl* GetUrl() noexcept = 0;                                   // 3
  // The trusted-URL service's flags for that URL (bit 0: trusted).
  virtual std::uint32_t GetTrustedFlags() noexcept = 0;                  // 4
  // The response's first "sec-websocket-protocol" value; empty when absent.
  virtual uvo::result_t GetProtocol(uvo::types::string_t* out) noexcept = 0;  // 5
  // The response's "sec-websocket-extensions" tokens in header order, each with its parameters;
  // the copy keeps the list's allocator.
  virtual uvo::result_t GetExtensions(Extensions* out) noexcept = 0;    // 6

 protected:
  ~IFieldsInfo() = default;
};

class FieldsInfo : public uvo::object::Ifaces<IFieldsInfo> {
 public:
  // Takes over the URL reference, the string and the list (the sources are left empty); counts
  // in the module's live objects. Throws std::bad_alloc.
  static uvo::ref_ptr<FieldsInfo> Create(uvo::ref_ptr<IUrl> url, std::uint32_t trusted_flags,
                                         uvo::types::string_t& protocol, Extensions& extensions);

  IUrl* GetUrl() noexcept override { return url_.get(); }
  std::uint32_t GetTrustedFlags() noexcept override { return trusted_flags_; }
  uvo::result_t GetProtocol(uvo::types::string_t* out) noexcept override;
  uvo::result_t GetExtensions(Extensions* out) noexcept override;

 protected:
  FieldsInfo(uvo::ref_ptr<IUrl> url, std::uint32_t trusted_flags, uvo::types::string_t& protocol,
             Extensions& extensions) noexcept;
  ~FieldsInfo() = default;

 private:
  uvo::ref_ptr<IUrl> url_;
  std::uint32_t trusted_flags_;
  uvo::types::string_t protocol_;
  Extensions extensions_;
};

// Sets the connection's property kFieldsInfoProperty to the record, replacing an earlier one.
// A failing property bag throws uvo::CheckResultFailedException.
void StoreFieldsInfo(traffic_monitor::IConnectionInfoEx* connection, FieldsInfo& info);
// The stored record, or null when there is none (or what is stored is not one).
uvo::ref_ptr<IFieldsInfo> GetFieldsInfo(traffic_monitor::IConnectionInfoEx* connection);

}  // namespace traffic_processing::protocollers::web_socket
