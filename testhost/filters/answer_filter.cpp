/*
 * Answers matching requests from inside the proxy. CreateFilter tests the URL, builds a complete
 * response in memory, notes "answered" for the flow line, and hands the response over either at
 * once through the session's controller or later through a sender on the scheduler's thread. The
 * matching and the notes come from the helpers shared with the block filter. The body is never
 * filtered, so success ends in sFalse.
 */
#include "testhost/filters/answer_filter.h"

#include <string_view>

#include "component/traffic_processing/protocollers/http/http_parser/common/response_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/header_parser.h"
#include "component/uvo/rtl/query_interface_cast.h"
#include "testhost/filters/block_filter.h"
#include "testhost/fixed_message.h"

namespace testhost::filters {

namespace http = traffic_processing::protocollers::http;
namespace hp = http::http_parser;
namespace pl = http::pipeline;

namespace {

// The request may end before the answer went out; the scheduled send still comes.
class CompletionImpl : public uvo::object::Ifaces<pl::IAsyncResponseCompletion> {
 public:
  uvo::result_t OnRequestEnded(pl::IAsyncResponseSender*) noexcept override { return uvo::sOk; }
};

}  // namespace

uvo::ref_ptr<http::IResponseMessage> AnswerFilterImpl::MakeAnswer(const std::string& url, bool close) {
  // Content-Length is taken from the finished body, so the text can change freely: a 20-byte URL
  // gives 25 + 20 + 1 = 46. Both endings of the head supply the blank line that closes it.
  const std::string body = "Answered by tp_proxy for " + url + "\n";
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nCache-Control: no-store\r\n" +
                           (close ? "Connection: close\r\n\r\n" : "\r\n");
  std::string_view input = head;
  auto parsed = hp::Http1HeaderParser::CreateForResponse()->Parse(input);
  auto header = uvo::ref_ptr<http::IResponseMessageHeader>::adopt(
      http::ResponseMessageHeader::Create(nullptr, hp::ResponseHeader::Create(std::move(parsed))));
  return make<FixedResponseMessageImpl>(header.get(), body);
}

uvo::result_t AnswerFilterImpl::CreateFilter(pl::IRequestFilterSession* session, pl::IHttpFilter**) noexcept {
  if (!session) return uvo::eInvalidArgument;
  try {
    uvo::ref_ptr<traffic_processing::protocollers::IUrl> url;
    if (!UrlMatches(session, pattern_, url)) return uvo::sFalse;
    auto answer = MakeAnswer(NativeUrl(url.get()), close_);
    NoteOutcome(book_.get(), session, url.get(), "answered");
    uvo::result_t r = uvo::sOk;
    // Without a scheduler even an async filter answers here, synchronously.
    if (!async_ || !scheduler_) {
      uvo::ref_ptr<pl::IRequestSessionController> controller;
      r = session->GetController(controller.put());
      if (uvo::succeeded(r) && !controller) r = uvo::eNoInterface;
      if (uvo::succeeded(r)) r = controller->ResponseWith(answer.get());
    } else {
      auto exclusive = uvo::try_query_interface<pl::IRequestSessionExclusiveController>(session);
      if (!exclusive) return uvo::eNoInterface;
      uvo::ref_ptr<pl::IAsyncResponseSender> sender;
      auto completion = make<CompletionImpl>();
      r = exclusive->ResponseAsync(completion.get(), sender.put());
      if (uvo::succeeded(r) && sender) {
        // The task holds its own references to the sender and the answer, because both locals are
        // gone long before the delay has passed.
        scheduler_->After(kAsyncDelay, [sender, answer] { sender->Send(answer.get()); });
      }
    }
    if (uvo::failed(r)) {
      // Takes the note back, or the flow line would claim an answer that was refused.
      ForgetOutcome(book_.get(), session);
      return r;
    }
    return uvo::sFalse;
  } catch (...) {
    return uvo::eOutOfMemory;
  }
}

}  // namespace testhost::filters
