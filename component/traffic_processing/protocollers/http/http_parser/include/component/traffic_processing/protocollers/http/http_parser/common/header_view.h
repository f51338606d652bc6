#pragma once
// The part shared by the typed views of a head (request, response): every IHeader call goes
// to the wrapped head, and each change to it makes the view take its start-line parts again.
// `View` supplies `void Refresh() noexcept`, which must leave no part pointing at an old line.
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "component/traffic_processing/protocollers/http/http_parser/common/header.h"

namespace traffic_processing::protocollers::http::http_parser {

template <class Typed, class View>
class HeaderView : public Typed {
 public:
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
  void SetStartLine(std::string_view text) override {
    header_->SetStartLine(text);
    TakeParts();
  }
  // A field edit may rebuild the wrapped head's start line (HTTP/2 heads derive it from their
  // pseudo-header fields), so the parts are taken again after each one.
  void SetField(std::string_view name, std::string_view value) override {
    header_->SetField(name, value);
    TakeParts();
  }
  void SetFieldValues(std::string_view name, const FieldValues& values) override {
    header_->SetFieldValues(name, values);
    TakeParts();
  }
  void RemoveField(std::string_view name) override {
    header_->RemoveField(name);
    TakeParts();
  }
  std::size_t GetSerializedSize() const override { return header_->GetSerializedSize(); }
  void Serialize(traffic_processing::helpers::Buffer& out) const override { header_->Serialize(out); }
  std::shared_ptr<IHeader> Clone() const override { return header_->Clone(); }

 protected:
  explicit HeaderView(std::shared_ptr<IHeader> header) noexcept : header_(std::move(header)) {}

  std::shared_ptr<IHeader> header_;

 private:
  // Not named Refresh, so a View that lacks one fails to compile instead of recursing.
  void TakeParts() noexcept { static_cast<View*>(this)->Refresh(); }
};

}  // namespace traffic_processing::protocollers::http::http_parser
