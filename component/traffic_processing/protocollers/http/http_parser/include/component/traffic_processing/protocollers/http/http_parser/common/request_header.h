#pragma once
// A typed view of a request head over any parsed head: method, target and version are views
// into the wrapped head's start line and follow every start-line change made through it.
#include <memory>
#include <string_view>

#include "component/traffic_processing/protocollers/http/http_parser/common/header.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/header_view.h"

namespace traffic_processing::protocollers::http::http_parser {

inline constexpr std::string_view kRequestVersions[] = {"HTTP/2.0", "HTTP/1.1", "HTTP/1.0", "HTTP/3.0"};

class IRequestHeader : public IHeader {
 public:
  virtual std::string_view GetMethod() const = 0;
  // As written: a path, an absolute URL, or the authority of CONNECT.
  virtual std::string_view GetTarget() const = 0;
  virtual std::string_view GetVersion() const = 0;
  virtual void SetRequestLine(std::string_view method, std::string_view target, std::string_view version) = 0;
  virtual std::shared_ptr<IRequestHeader> CloneRequest() const = 0;
};

// Method up to the first space, target up to the next, then the version, which must be one
// of kRequestVersions (case folded) and nothing more. The method is written once the first
// space is found, the target once the second is, the version only on success.
bool SplitRequestLine(const char* begin, const char* end, std::string_view& method, std::string_view& target,
                      std::string_view& version) noexcept;

class RequestHeader final : public HeaderView<IRequestHeader, RequestHeader> {
  using Base = HeaderView<IRequestHeader, RequestHeader>;
  friend Base;
  struct Key {};

 public:
  // A start line that does not split throws uvo::CheckFailedException.
  static std::shared_ptr<IRequestHeader> Create(std::shared_ptr<IHeader> header);
  RequestHeader(Key, std::shared_ptr<IHeader> header) noexcept : Base(std::move(header)) {}

  std::string_view GetMethod() const override { return method_; }
  std::string_view GetTarget() const override { return target_; }
  std::string_view GetVersion() const override { return version_; }
  void SetRequestLine(std::string_view method, std::string_view target, std::string_view version) override;
  std::shared_ptr<IRequestHeader> CloneRequest() const override;

 private:
  bool Split() noexcept;
  // Takes the views again; a start line that no longer splits leaves them empty, never dangling.
  void Refresh() noexcept;

  std::string_view method_;
  std::string_view target_;
  std::string_view version_;
};

}  // namespace traffic_processing::protocollers::http::http_parser
