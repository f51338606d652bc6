/*
 * Supplies the table of session constructors from which streams make their ordinary, pushed,
 * upgraded and tunneling sessions.
 */
#include "component/traffic_processing/protocollers/http/pipeline/http2/http2_session.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/session.h"
#include "component/traffic_processing/protocollers/http/pipeline/http2/tunneling_session.h"

namespace traffic_processing::protocollers::http::pipeline {

const Http2SessionFactories& DefaultHttp2SessionFactories() {
  // Built once, on the first call. Entries are matched by position, so keep their order.
  static const Http2SessionFactories factories{
      &Http2Session::Create,
      &Http2Session::CreatePushed,
      &Http2Session::CreateUpgraded,
      &Http2TunnelingSession::Create,
  };
  return factories;
}

}  // namespace traffic_processing::protocollers::http::pipeline
