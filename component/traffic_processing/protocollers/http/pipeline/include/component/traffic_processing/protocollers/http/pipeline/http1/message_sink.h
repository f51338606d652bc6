#pragma once
// Where an HTTP/1 session's data session writes: the bytes go to one peer through the
// connection controller, either as received (original output) or re-framed by an assembler
// when a filter changed the body, or as a filter's replacement message. The session owns its
// sink and hands it the raw bytes its transfer decoder consumed before each data-session step.
#include <cstdint>
#include <memory>
#include <string_view>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/message_assembler.h"
#include "component/traffic_processing/protocollers/http/message_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_accumulator.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/message_sink.h"
#include "component/traffic_processing/traffic_monitor/connection_controller_interface.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::pipeline {

// H is IRequestMessageHeader (direction 0, to the server) or IResponseMessageHeader (direction
// 1, to the client). Send failures throw ConnectionControllerException; a message that cannot
// go out well framed throws http_parser::MalformedMessageError, after which the direction
// must be ended rather than detached.
template <class H>
class Http1MessageSink final : public IMessageSink<H>, public ICommitable, private uvo::WeakTracerProvider {
 public:
  // `answered`: for a response sink, the head of the request answered (it decides whether a
  // replacement carries a body); it must outlive the sink. Null for a request sink.
  Http1MessageSink(uvo::ITracer* tracer, std::uint32_t direction, traffic_monitor::IConnectionController* controller,
                   std::unique_ptr<http_parser::IAssemblerFactory> factory,
                   const http_parser::IRequestHeader* answered = nullptr);
  Http1MessageSink(const Http1MessageSink&) = delete;
  Http1MessageSink& operator=(const Http1MessageSink&) = delete;

  bool IsDataSent() override { return data_sent_ != 0; }
  // Before anything was sent or framed: from now on the received bytes go out. Later: ignored.
  void SwitchToOriginalDataOutput() override;
  void WriteData(const std::uint8_t* begin, const std::uint8_t* end, bool modified, bool last) override;
  // Sends the replacement as one message framed by its body: Content-Length is the body's
  // length and Transfer-Encoding goes (a request with an empty body and neither field goes as it
  // is); a response that has no body by its status or the request's method goes with its fields
  // as they are and no body. A head that does not parse as HTTP/1 throws
  // http_parser::MalformedMessageError and nothing is sent. The received message is dropped.
  void WriteMessage(H* header, const std::uint8_t* body_begin, const std::uint8_t* body_end) override;
  // Sends what is pending: the assembler's held output and the received bytes not sent yet.
  void Flush() override;
  void Commit() override { accumulator_.Commit(); }

  // The raw bytes that the session's transfer decoder consumed in this step (valid for the step;
  // the session commits through ScopedCommiter). Ignored once the received message was dropped.
  void AddOriginal(const std::uint8_t* first, const std::uint8_t* last);
  // The chunked trailer section that completes the body (the transfer decoder's TakeRest), kept
  // for the last write of a re-framed body.
  void SetTrailers(std::string_view trailers);
  // The received message can no longer go out (a filter blocked, replaced or answered it): what
  // is held of it is freed, later raw bytes are not kept, and WriteData, Flush and Detach send
  // nothing of it.
  void DiscardOriginal() noexcept;
  bool IsOriginalDiscarded() const noexcept { return discarded_ != 0; }
  // The message passes unchanged from here on: flushes what is pending. Refused (0x8000004B)
  // once a re-framed byte went out or the received message was dropped.
  void Detach();

  // Raw bytes held, not yet sent or taken.
  std::size_t held_original_bytes() const noexcept { return accumulator_.buffer_size(); }

 private:
  void Send(const std::uint8_t* begin, const std::uint8_t* end);
  void Send(std::string_view bytes);

  std::uint32_t direction_;
  traffic_monitor::IConnectionController* controller_;
  std::unique_ptr<http_parser::IAssemblerFactory> factory_;
  const http_parser::IRequestHeader* answered_;
  DataAccumulator accumulator_;
  std::uint8_t original_output_ = 0;
  std::uint8_t data_sent_ = 0;
  std::uint8_t discarded_ = 0;
  std::unique_ptr<http_parser::IMessageAssembler> assembler_;
  helpers::Buffer trailers_;
  helpers::Buffer out_;  // a message put together from several parts
};

using Http1RequestSink = Http1MessageSink<IRequestMessageHeader>;
using Http1ResponseSink = Http1MessageSink<IResponseMessageHeader>;

extern template class Http1MessageSink<IRequestMessageHeader>;
extern template class Http1MessageSink<IResponseMessageHeader>;

}  // namespace traffic_processing::protocollers::http::pipeline
