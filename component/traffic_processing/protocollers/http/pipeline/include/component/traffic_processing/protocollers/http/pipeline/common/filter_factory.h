#pragma once
// The filter factories that host components register with the pipeline. The message sessions
// ask each registered factory for one filter per message.
#include "component/uvo/rtl/object.h"

namespace traffic_processing::protocollers::http::pipeline {

// Declared with the message sessions that implement or call them.
struct IHttpFilter;
struct IRequestFilterSession;
struct IResponseFilterSession;

struct IRequestFilterFactory : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x33E592A7;
  // 0: `filter` holds a new filter; 1: no filter for this message; negative: failure.
  // `session` is null for filter kinds that get no session object.
  virtual uvo::result_t CreateFilter(IRequestFilterSession* session, IHttpFilter** filter) noexcept = 0;

 protected:
  ~IRequestFilterFactory() = default;
};

struct IResponseFilterFactory : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x2883E317;
  virtual uvo::result_t CreateFilter(IResponseFilterSession* session, IHttpFilter** filter) noexcept = 0;

 protected:
  ~IResponseFilterFactory() = default;
};

}  // namespace traffic_processing::protocollers::http::pipeline
