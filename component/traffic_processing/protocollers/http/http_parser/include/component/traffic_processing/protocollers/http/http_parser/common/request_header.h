#pragma once
// A typed view of a request head over any parsed head: method, target and version are views
// into the wrapped head's start line and follow every start-line change made through it.
#include <memory>
#include <string_view>

#include "component/traffic_processing/protocollers/http/http_parser/common/header.h"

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

class RequestHeader final : public IRequestHeader {
  struct Key {};

 public:
  // A start line that does not split throws uvo::CheckFailedException.
  static std::shared_ptr<IRequestHeader> Create(std::shared_ptr<IHeader> header);
  RequestHeader(Key, std::shared_ptr<IHeader> header) noexcept : header_(std::move(header)) {}

  std::string_view GetStartLine() const override { return header_->GetStartLine(); }
  bool HasField(std::string_view name) const override { return header_->HasField(name); }
  std::string_view GetField(std::string_view name) const override { return header_->GetField(name); }
  void GetFieldValues(std::string_view name, FieldValues& values) const override {
    header_->GetFieldValues(name, values);
  }
  std::size_t GetFieldCount() const override { return header_->GetFieldCount(); }
  void GetFieldByIndex(std::size_t index, std::string_view& name, std::string_view& value) const override {
    header_->GetFieldByIndex(index, name, value);
  }
  void SetStartLine(std::string_view text) override;
  // A field edit may rebuild the wrapped head's start line (HTTP/2 heads derive it from their
  // pseudo-header fields), so the views are taken again after each one.
  void SetField(std::string_view name, std::string_view value) override {
    header_->SetField(name, value);
    Refresh();
  }
  void SetFieldValues(std::string_view name, const FieldValues& values) override {
    header_->SetFieldValues(name, values);
    Refresh();
  }
  void RemoveField(std::string_view name) override {
    header_->RemoveField(name);
    Refresh();
  }
  std::size_t GetSerializedSize() const override { return header_->GetSerializedSize(); }
  void Serialize(traffic_processing::helpers::Buffer& out) const override { header_->Serialize(out); }
  std::shared_ptr<IHeader> Clone() const override { return header_->Clone(); }

  std::string_view GetMethod() const override { return method_; }
  std::string_view GetTarget() const override { return target_; }
  std::string_view GetVersion() const override { return version_; }
  void SetRequestLine(std::string_view method, std::string_view target, std::string_view version) override;
  std::shared_ptr<IRequestHeader> CloneRequest() const override;

 private:
  bool Split() noexcept;
  // Takes the views again; a start line that no longer splits leaves them empty, never dangling.
  void Refresh() noexcept;

  std::shared_ptr<IHeader> header_;
  std::string_view method_;
  std::string_view target_;
  std::string_view version_;
};

}  // namespace traffic_processing::protocollers::http::http_parser
