#pragma once
// The filter factories that host components register with the pipeline. The message sessions
// ask each registered factory for one filter per message.
#include "component/traffic_processing/protocollers/http/pipeline/common/http_filter.h"
#include "component/uvo/rtl/object.h"

namespace traffic_processing::protocollers::http::pipeline {

// Declared with the message sessions that implement them.
struct IRequestFilterSession;
struct IResponseFilterSession;

struct IRequestFilterFactory : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x33E592A7;
  // 0: created; 1: skipped (no filter wanted for this message); negative: failure. Whatever
  // the result, a non-null `filter` is the filter. `session` is null for filter kinds that get
  // no session object. The factory may already give verdicts through the session.
  virtual uvo::result_t CreateFilter(IRequestFilterSession* session, IHttpFilter** filter) noexcept = 0;  // 3

 protected:
  ~IRequestFilterFactory() = default;
};

struct IResponseFilterFactory : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x2883E317;
  virtual uvo::result_t CreateFilter(IResponseFilterSession* session, IHttpFilter** filter) noexcept = 0;  // 3

 protected:
  ~IResponseFilterFactory() = default;
};

}  // namespace traffic_processing::protocollers::http::pipeline
