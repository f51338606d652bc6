/*
 * Blocks requests by URL and holds the URL and note helpers that the answer filter uses as well. A
 * request passes untouched when its URL does not match; otherwise the outcome is noted, then the
 * controller is told to block.
 */
#include "testhost/filters/block_filter.h"

namespace testhost::filters {

namespace pl = traffic_processing::protocollers::http::pipeline;

bool UrlMatches(pl::IRequestFilterSession* session, const std::string& pattern,
                uvo::ref_ptr<traffic_processing::protocollers::IUrl>& url) {
  // A URL that cannot be fetched counts as no match, so the request goes on. The search is a
  // case-sensitive substring test, and an empty pattern would match every URL.
  if (uvo::failed(session->GetUrl(url.put())) || !url) return false;
  return NativeUrl(url.get()).find(pattern) != std::string::npos;
}

void NoteOutcome(FlowBook* book, pl::IRequestFilterSession* session, traffic_processing::protocollers::IUrl* url,
                 const char* outcome) {
  // Only an exchange the log filter follows: its request filter takes the note when it goes.
  if (book && book->Find(url)) book->Note(session, outcome);
}

void ForgetOutcome(FlowBook* book, pl::IRequestFilterSession* session) {
  // Only the removal matters here; TakeNote returns an empty string when there was no note.
  if (book) book->TakeNote(session);
}

uvo::result_t BlockFilterImpl::CreateFilter(pl::IRequestFilterSession* session, pl::IHttpFilter**) noexcept {
  if (!session) return uvo::eInvalidArgument;
  try {
    uvo::ref_ptr<traffic_processing::protocollers::IUrl> url;
    if (!UrlMatches(session, pattern_, url)) return uvo::sFalse;
    uvo::ref_ptr<pl::IRequestSessionController> controller;
    uvo::result_t r = session->GetController(controller.put());
    // The controller is secured before the note is made, so a failure here leaves nothing to take
    // back.
    if (uvo::failed(r) || !controller) return uvo::failed(r) ? r : uvo::eNoInterface;
    NoteOutcome(book_.get(), session, url.get(), "blocked");
    std::int32_t partial = 0;
    r = controller->Block(&partial);
    if (uvo::failed(r)) {
      ForgetOutcome(book_.get(), session);
      return r;
    }
    return uvo::sFalse;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

}  // namespace testhost::filters
