#pragma once
// The URL text forms that the host's URL services make. A failing service never fails the
// caller: the failure is traced at level 300 and a simpler form is returned.
#include "component/traffic_processing/helpers/url_services.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::helpers {

// The technical form; on failure traces "Cannot get technical url <url>" and returns a copy
// of the URL.
uvo::types::string_t GetTechnicalUrl(uvo::ITracer* tracer, UrlFormatterService* formatter,
                                     const uvo::types::string_t& url);

// The second technical form of a technical URL; on failure traces
// "Cannot get technical2 url <url>" and returns a copy of the URL.
uvo::types::string_t GetTechnical2Url(uvo::ITracer* tracer, UrlTechnical2Service* service,
                                      const uvo::types::string_t& url);

// The user-friendly form; on failure traces "Cannot get user friendly url <url>" and returns
// the technical form (made afresh) decoded from the current locale's multibyte text. Text
// that does not decode throws std::bad_cast.
uvo::types::u16string_t GetUserFriendlyUrl(uvo::ITracer* tracer, UrlFormatterService* formatter,
                                           const uvo::types::string_t& url);

}  // namespace traffic_processing::helpers
