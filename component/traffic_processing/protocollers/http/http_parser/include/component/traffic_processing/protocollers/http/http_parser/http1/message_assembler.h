#pragma once
// Turns one HTTP/1 message that passed the filters back into bytes to send: the head, with
// framing fields that fit the body actually sent, and the body in pieces.
#include <cstdint>
#include <memory>
#include <string_view>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/header_helpers.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/response_header.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::protocollers::http::http_parser {

// What content decoding did to the body that the assembler is given; the message session
// fills it in once it knows. Content-Encoding is rewritten only when `decoded` is set, and then
// lists exactly the codings still on the body (none: the field is removed).
struct ContentCodingState {
  bool decoded = false;
  FieldStrings kept;
};

// Writes the kept codings back as Content-Encoding (removing it when none is kept) when the
// body was decoded; otherwise, or without a state, the field stays as received.
void RewriteContentEncoding(IHeader& head, const ContentCodingState* codings);

class IMessageAssembler {
 public:
  virtual ~IMessageAssembler() = default;
  // `data` is replaced by the bytes to send now (valid until the next call).
  virtual void AddBody(std::string_view& data) = 0;
  // The last piece; `data` is replaced by the bytes that complete the message. `trailers` is a
  // chunked trailer section, used by the chunked assembler only.
  virtual void AddLastBody(std::string_view& data, std::string_view trailers) = 0;
  // The bytes still to send before the caller passes the received bytes on unchanged. Throws
  // MalformedMessageError where no well-framed message can result (what was sent or held
  // differs from the received bytes that would follow): the direction must then be closed.
  virtual std::string_view Flush() = 0;
};

class IAssemblerFactory {
 public:
  // Chooses the assembler for the first body write: `modified` = the filters changed the
  // body, `last` = this write ends the message.
  virtual std::unique_ptr<IMessageAssembler> Create(bool modified, bool last) = 0;
  // Sends the head unchanged and passes the body through; a chunked body goes with its
  // framing lines ending in CR LF (ChunkedLineEnds).
  virtual std::unique_ptr<IMessageAssembler> CreateForMessage() = 0;
  virtual ~IAssemblerFactory() = default;
};

// The request's version is "HTTP/1.1", ASCII case folded.
bool IsHttp11Version(const IRequestHeader& request) noexcept;

class RequestAssemblerFactory final : public IAssemblerFactory, public uvo::WeakTracerProvider {
  struct Key {};

 public:
  // `limit`: a body declared longer is passed through unless a filter changed it.
  static std::unique_ptr<IAssemblerFactory> Create(uvo::ITracer* tracer, std::shared_ptr<IRequestHeader> request,
                                                   std::uint64_t limit,
                                                   std::shared_ptr<const ContentCodingState> codings = {});
  RequestAssemblerFactory(Key, uvo::ITracer* tracer, std::shared_ptr<IRequestHeader> request, std::uint64_t limit,
                          std::shared_ptr<const ContentCodingState> codings);

  std::unique_ptr<IMessageAssembler> Create(bool modified, bool last) override;
  std::unique_ptr<IMessageAssembler> CreateForMessage() override;

 private:
  std::shared_ptr<IRequestHeader> request_;
  std::uint64_t limit_;
  std::shared_ptr<const ContentCodingState> codings_;
  bool chunked_body_;  // the received body is chunked
};

class ResponseAssemblerFactory final : public IAssemblerFactory, public uvo::WeakTracerProvider {
  struct Key {};

 public:
  // `request` is the head of the request answered; it must outlive the factory.
  static std::unique_ptr<IAssemblerFactory> Create(uvo::ITracer* tracer, std::shared_ptr<IResponseHeader> response,
                                                   const IRequestHeader& request, std::uint64_t limit,
                                                   std::shared_ptr<const ContentCodingState> codings = {});
  ResponseAssemblerFactory(Key, uvo::ITracer* tracer, std::shared_ptr<IResponseHeader> response,
                           const IRequestHeader& request, std::uint64_t limit,
                           std::shared_ptr<const ContentCodingState> codings);

  std::unique_ptr<IMessageAssembler> Create(bool modified, bool last) override;
  std::unique_ptr<IMessageAssembler> CreateForMessage() override;

 private:
  std::shared_ptr<IResponseHeader> response_;
  const IRequestHeader& request_;
  std::uint64_t limit_;
  std::shared_ptr<const ContentCodingState> codings_;
  bool chunked_body_;  // the received body is chunked
};

}  // namespace traffic_processing::protocollers::http::http_parser
