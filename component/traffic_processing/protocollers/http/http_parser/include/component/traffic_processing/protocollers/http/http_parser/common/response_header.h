#pragma once
// A typed view of a response head over any parsed head: version, status code and reason,
// following every start-line change made through it.
#include <cstdint>
#include <memory>
#include <string_view>

#include "component/traffic_processing/protocollers/http/http_parser/common/header.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/header_view.h"

namespace traffic_processing::protocollers::http::http_parser {

inline constexpr std::string_view kResponseVersions[] = {"HTTP/2.0", "HTTP/1.1", "HTTP/1.0", "HTTP/3.0", "ICY"};

class IResponseHeader : public IHeader {
 public:
  virtual std::string_view GetVersion() const = 0;
  virtual std::uint16_t GetStatusCode() const = 0;
  virtual std::string_view GetReason() const = 0;
  virtual void SetStatusLine(std::string_view version, std::uint16_t code, std::string_view reason) = 0;
  virtual std::shared_ptr<IResponseHeader> CloneResponse() const = 0;
};

// Version up to the first space (always written), which must be one of kResponseVersions;
// then the code as strtoul reads it (0 or none gives 200; the low 16 bits are kept), which
// must end at the next space or the line end; then the reason, the rest of the line.
bool SplitStatusLine(const char* begin, const char* end, std::string_view& version, std::uint16_t& code,
                     std::string_view& reason) noexcept;

class ResponseHeader final : public HeaderView<IResponseHeader, ResponseHeader> {
  using Base = HeaderView<IResponseHeader, ResponseHeader>;
  friend Base;
  struct Key {};

 public:
  // A start line that does not split throws uvo::CheckFailedException.
  static std::shared_ptr<IResponseHeader> Create(std::shared_ptr<IHeader> header);
  ResponseHeader(Key, std::shared_ptr<IHeader> header) noexcept : Base(std::move(header)) {}

  std::string_view GetVersion() const override { return version_; }
  std::uint16_t GetStatusCode() const override { return code_; }
  std::string_view GetReason() const override { return reason_; }
  void SetStatusLine(std::string_view version, std::uint16_t code, std::string_view reason) override;
  std::shared_ptr<IResponseHeader> CloneResponse() const override;

 private:
  bool Split() noexcept;
  // Takes the views again; a start line that no longer splits leaves them empty, never dangling.
  void Refresh() noexcept;

  std::string_view version_;
  std::uint16_t code_ = 0;
  std::string_view reason_;
};

}  // namespace traffic_processing::protocollers::http::http_parser
