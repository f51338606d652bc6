#pragma once
// The record of one exchange (a request and its response), shared by the request and response
// sessions, their data sessions and the processor. The processor's request session owns it;
// everything else reads it through plain pointers. An h2c upgrade moves it whole.
#include <cstdint>
#include <memory>
#include <utility>

#include "component/traffic_processing/protocollers/common/internal_url.h"
#include "component/traffic_processing/protocollers/common/url.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"
#include "component/traffic_processing/protocollers/http/message_header.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/types/vector.h"

namespace traffic_processing::protocollers::http::pipeline {

// A filter's own answer to a request, kept until the processor sends it.
class FilterResponseHolder {
 public:
  // While armed, takes the caller's reference (leaving `response` null), releases any response
  // held before and answers true. Once disarmed, answers false and leaves `response` alone.
  template <class I>
  bool Set(uvo::ref_ptr<I>& response) noexcept {
    if (!armed_) return false;
    response_ = uvo::ref_ptr<uvo::IObject>(std::move(response));
    return true;
  }
  // No reference added.
  uvo::IObject* Get() const noexcept { return response_.get(); }
  // The server's response has started: no filter answer is taken from now on.
  void Disarm() noexcept { armed_ = 0; }
  bool armed() const noexcept { return armed_ != 0; }

 private:
  std::uint8_t armed_ = 1;
  uvo::ref_ptr<uvo::IObject> response_;
};

enum ExchangeState : std::uint32_t {
  kExchangeNormal = 0,
  kExchangeBlocked = 1,  // a filter blocked the exchange
  kExchangeTunnel = 2,   // a filter answered a CONNECT request with 200
};

// An object a request filter passed to its linked response filter.
struct LinkedFilterObject {
  std::uint32_t registration_id = 0;
  uvo::ref_ptr<uvo::IObject> object;
};

struct ExchangeContext {
  std::shared_ptr<http_parser::IRequestHeader> request_head;          // 1
  uvo::ref_ptr<IRequestMessageHeader> guarded_request_header;          // 2: refuses every change
  uvo::ref_ptr<IRequestMessageHeader> request_header_with_access;      // 3: changes checked
  std::shared_ptr<const protocollers::IInternalUrl> request_url;       // 4
  uvo::ref_ptr<protocollers::IUrl> filter_url;                         // 5: over member 4
  std::uint32_t flags = 0;                                             // 6: bit 0 trusted URL
  std::uint8_t exclusive = 0;                                          // 7: a filter holds it alone
  FilterResponseHolder response_holder;                                // 8
  std::uint32_t state = kExchangeNormal;                               // 9: ExchangeState
  uvo::ref_ptr<uvo::IShutdown> async_responder;                        // 10: null when none
  std::uint8_t pass_through = 0;                                       // 11: not to be processed
  std::uint8_t request_incomplete_at_response = 0;                     // 12
  uvo::types::vector_t<LinkedFilterObject> linked_objects;             // 13
};

}  // namespace traffic_processing::protocollers::http::pipeline
