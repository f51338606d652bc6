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

namespace detail {
// What the request start leaves for the filter-facing members 2, 3 and 5 (defined with the
// request data session).
struct RequestViews;
uvo::ref_ptr<IRequestMessageHeader> MakeGuardedRequestHeader(const std::shared_ptr<RequestViews>& views);
uvo::ref_ptr<IRequestMessageHeader> MakeRequestHeaderWithAccess(const std::shared_ptr<RequestViews>& views);
uvo::ref_ptr<protocollers::IUrl> MakeFilterUrl(const std::shared_ptr<RequestViews>& views);
}  // namespace detail

// A filter-facing member of the exchange. The request start plans it; it is made on first use,
// so that a message nobody filters makes none. Set directly, it holds what it was given.
template <class I, uvo::ref_ptr<I> (*Make)(const std::shared_ptr<detail::RequestViews>&)>
class ExchangeView {
 public:
  ExchangeView() noexcept = default;
  ExchangeView& operator=(uvo::ref_ptr<I> made) noexcept {
    made_ = std::move(made);
    views_.reset();
    return *this;
  }
  void reset() noexcept {
    made_.reset();
    views_.reset();
  }
  // Replaces what the member held by a plan.
  void Plan(std::shared_ptr<detail::RequestViews> views) noexcept {
    made_.reset();
    views_ = std::move(views);
  }

  // Makes a planned object (allocation failures throw). Not thread-safe while planned: the
  // sessions make the members before anything can reach them from another thread.
  I* get() const {
    if (!made_ && views_) made_ = Make(views_);
    return made_.get();
  }
  I* operator->() const { return get(); }
  I& operator*() const { return *get(); }
  explicit operator bool() const noexcept { return made_ || views_; }

 private:
  mutable uvo::ref_ptr<I> made_;
  std::shared_ptr<detail::RequestViews> views_;
};

struct ExchangeContext {
  std::shared_ptr<http_parser::IRequestHeader> request_head;          // 1
  ExchangeView<IRequestMessageHeader, detail::MakeGuardedRequestHeader>
      guarded_request_header;                                          // 2: refuses every change
  ExchangeView<IRequestMessageHeader, detail::MakeRequestHeaderWithAccess>
      request_header_with_access;                                      // 3: changes checked
  std::shared_ptr<const protocollers::IInternalUrl> request_url;       // 4
  ExchangeView<protocollers::IUrl, detail::MakeFilterUrl> filter_url;  // 5: over member 4
  std::uint32_t flags = 0;                                             // 6: bit 0 trusted URL
  std::uint8_t exclusive = 0;                                          // 7: a filter holds it alone
  FilterResponseHolder response_holder;                                // 8
  std::uint32_t state = kExchangeNormal;                               // 9: ExchangeState
  uvo::ref_ptr<uvo::IShutdown> async_responder;                        // 10: null when none
  std::uint8_t pass_through = 0;                                       // 11: not to be processed
  std::uint8_t request_incomplete_at_response = 0;                     // 12
  uvo::types::vector_t<LinkedFilterObject> linked_objects;             // 13
};

// Members 2, 3 and 5 made now, on the data thread, before the filters' access proxies that
// read them are handed out.
inline void MakeRequestViews(const ExchangeContext& exchange) {
  exchange.guarded_request_header.get();
  exchange.request_header_with_access.get();
  exchange.filter_url.get();
}

}  // namespace traffic_processing::protocollers::http::pipeline
