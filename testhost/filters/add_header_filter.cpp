/*
 * Sets one configured field on a message's head at the moment the pipeline asks for a filter, then
 * returns sFalse without writing the out parameter, since the body needs no handling.
 */
#include "testhost/filters/add_header_filter.h"

namespace testhost::filters {

namespace http = traffic_processing::protocollers::http;
namespace pl = http::pipeline;

// The size test comes first because both index reads depend on it: "x-trace" and the bare "X-"
// pass, "Xa" does not.
bool AddHeaderFilterImpl::on_responses() const noexcept {
  return name_.size() >= 2 && (name_[0] == 'X' || name_[0] == 'x') && name_[1] == '-';
}

uvo::result_t AddHeaderFilterImpl::CreateFilter(pl::IRequestFilterSession* session, pl::IHttpFilter**) noexcept {
  if (!session) return uvo::eInvalidArgument;
  uvo::ref_ptr<http::IRequestMessageHeader> header;
  uvo::result_t r = session->GetRequestHeader(header.put());
  // A call that succeeds but yields no header becomes eNoInterface, so SetField is not reached
  // through a null pointer.
  if (uvo::failed(r) || !header) return uvo::failed(r) ? r : uvo::eNoInterface;
  r = header->SetField(name_.c_str(), value_.c_str());
  return uvo::failed(r) ? r : uvo::sFalse;
}

uvo::result_t AddHeaderFilterImpl::CreateFilter(pl::IResponseFilterSession* session, pl::IHttpFilter**) noexcept {
  if (!session) return uvo::eInvalidArgument;
  if (!on_responses()) return uvo::sFalse;
  uvo::ref_ptr<http::IResponseMessageHeader> header;
  uvo::result_t r = session->GetResponseHeader(header.put());
  if (uvo::failed(r) || !header) return uvo::failed(r) ? r : uvo::eNoInterface;
  r = header->SetField(name_.c_str(), value_.c_str());
  return uvo::failed(r) ? r : uvo::sFalse;
}

}  // namespace testhost::filters
