#pragma once
// The parsed head of an HTTP/2 request or response: the field list of its header block seen
// as any other head, with an HTTP/1-style start line built from the pseudo-header fields.
#include <cstdint>
#include <memory>
#include <string_view>

#include "component/traffic_processing/protocollers/http/http_parser/common/header.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/response_header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::protocollers::http {
struct IRequestMessageHeader;
struct IResponseMessageHeader;
}  // namespace traffic_processing::protocollers::http

namespace traffic_processing::protocollers::http::http_parser {

class IHttp2Header : public IHeader, public hpack::IHeaderCoder {
 public:
  // The field list, shared with whoever made the head.
  virtual const std::shared_ptr<hpack::IHeader>& GetFields() const noexcept = 0;
};

class Http2Header final : public IHttp2Header {
  struct Key {};

 public:
  static constexpr std::uint32_t kRequest = 0;
  static constexpr std::uint32_t kResponse = 1;

  // The start line is built from the fields; missing pseudo-header fields throw
  // uvo::CheckFailedException.
  static std::shared_ptr<IHttp2Header> Create(std::uint32_t kind, std::shared_ptr<hpack::IHeader> fields);

  Http2Header(Key, std::uint32_t kind, std::shared_ptr<hpack::IHeader> fields) noexcept
      : kind_(kind), fields_(std::move(fields)) {}

  std::string_view GetStartLine() const override { return StartLine(); }
  bool HasField(std::string_view name) const override { return fields_->HasField(name); }
  std::string_view GetField(std::string_view name) const override { return fields_->GetField(name); }
  // Empties `values` first, as every head does.
  void GetFieldValues(std::string_view name, FieldValues& values) const override;
  std::size_t GetFieldCount() const override { return fields_->GetFieldCount(); }
  void GetFieldByIndex(std::size_t index, std::string_view& name, std::string_view& value) const override {
    fields_->GetFieldByIndex(index, name, value);
  }
  void SetStartLine(std::string_view text) override;
  // An edit of a pseudo-header field (or of Host, which stands for ":authority") rebuilds
  // the start line, so that it and the serialised text show the edit; while the fields make
  // no start line (a missing ":path", say) the line stays as it was.
  void SetField(std::string_view name, std::string_view value) override;
  void SetFieldValues(std::string_view name, const FieldValues& values) override;
  void RemoveField(std::string_view name) override;
  // The exact length Serialize writes.
  std::size_t GetSerializedSize() const override;
  // Replaces the buffer's content with the start line and the fields as HTTP/1 text.
  void Serialize(traffic_processing::helpers::Buffer& out) const override;
  std::shared_ptr<IHeader> Clone() const override;
  // Never with a connection-specific field, whether it was received, converted or added by a
  // filter (RFC 9113 section 8.2.2).
  void Encode(hpack::IEncoder& encoder, traffic_processing::helpers::Buffer& out) const override {
    fields_->EncodeMessage(encoder, out);
  }
  const std::shared_ptr<hpack::IHeader>& GetFields() const noexcept override { return fields_; }
  // The parts the line was built from, while it is so built and they split back as they are
  // (no space inside a method or target; a status of digits only, not zero).
  bool GetRequestLineParts(std::string_view& method, std::string_view& target,
                           std::string_view& version) const noexcept override;
  bool GetStatusLineParts(std::string_view& version, std::uint16_t& code,
                          std::string_view& reason) const noexcept override;

  std::uint32_t kind() const noexcept { return kind_; }

 private:
  void BuildStartLine();
  void AfterEdit(std::string_view name);
  std::string_view StartLine() const noexcept {
    return short_size_ <= kShortLine ? std::string_view(short_line_, short_size_) : long_line_.view();
  }
  void SetStartLineText(std::string_view text);

  // Nearly every start line fits in the object itself.
  static constexpr std::size_t kShortLine = 48;

  std::uint32_t kind_;
  // The sizes of the line's first two parts while it is built from them, first_size_ 0 once
  // the line was set as text.
  std::uint32_t first_size_ = 0;
  std::shared_ptr<hpack::IHeader> fields_;
  std::uint32_t second_size_ = 0;
  // The line is in short_line_ while short_size_ is at most kShortLine, else in long_line_.
  std::uint32_t short_size_ = 0;
  char short_line_[kShortLine];
  uvo::types::string_t long_line_;
};

// The parts of the start line of a head of that kind over those fields, joined by single
// spaces: for a request the method, target and version, for a response the version and status.
struct Http2StartLineParts {
  std::string_view parts[3];
  std::size_t count = 0;
  std::size_t joined_size() const noexcept;
  // Writes the joined line to `out`, which has room for joined_size() characters.
  void Join(char* out) const noexcept;
};
Http2StartLineParts GetHttp2StartLineParts(std::uint32_t kind, const hpack::IHeader& fields);

// The start line of a head of that kind over those fields.
uvo::types::string_t BuildHttp2StartLine(std::uint32_t kind, const hpack::IHeader& fields);

std::shared_ptr<IRequestHeader> CreateHttp2RequestHeader(std::shared_ptr<hpack::IHeader> fields);
std::shared_ptr<IResponseHeader> CreateHttp2ResponseHeader(std::shared_ptr<hpack::IHeader> fields);

// A received header list that RFC 9113 section 8.2.1 calls malformed throws StreamError
// PROTOCOL_ERROR on that stream: a name that is empty or holds anything but lower-case token
// characters (a ':' only to open a pseudo-header field), a value with CR, LF or NUL or with
// SP or HTAB at either end, a pseudo-header field after a regular one. Called on the whole
// decoded block, outside the decoder, so that the HPACK tables stay in step with the peer's.
void CheckReceivedFields(const hpack::IHeader& fields, std::uint32_t stream_id);

// What a received header block is to its stream: it decides which pseudo-header fields the
// block may carry.
enum class ReceivedBlock : std::uint8_t {
  kRequestHead,   // a request's HEADERS or a PUSH_PROMISE's promised request
  kResponseHead,  // an informational or final response's HEADERS
  kTrailers,      // the trailer section that ends a message
};

// The check above, and what RFC 9113 section 8 adds for a message an intermediary must not
// forward (sections 8.1.1, 8.2.2, 8.3): a connection-specific field; in trailers any
// pseudo-header field; in a head a pseudo-header field that is unknown, of the other kind or
// repeated; a request head from which no start line and URL can be built (no ":method"; no
// ":authority" for a plain CONNECT, else no ":scheme" or ":path"; any of these empty). Each
// is a StreamError PROTOCOL_ERROR on that stream.
void CheckReceivedFields(const hpack::IHeader& fields, std::uint32_t stream_id, ReceivedBlock kind);

// A new HTTP/2 head made from a filter-side header object. Connection-specific fields are
// copied but never encoded.
std::shared_ptr<IHttp2Header> ConvertToHttp2RequestHeader(IRequestMessageHeader* header, bool secure);
std::shared_ptr<IHttp2Header> ConvertToHttp2ResponseHeader(IResponseMessageHeader* header);

}  // namespace traffic_processing::protocollers::http::http_parser
