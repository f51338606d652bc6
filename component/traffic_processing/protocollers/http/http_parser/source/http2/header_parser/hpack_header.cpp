// The field list of a decoded or built HTTP/2 header block.
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"

#include "component/traffic_processing/helpers/exception.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/uvo/text/utf.h"

namespace traffic_processing::protocollers::http::http_parser::hpack {
namespace {

constexpr const char kFile[] =
    "component/traffic_processing/protocollers/http/http_parser/source/http2/header_parser/hpack_header";
constexpr std::int32_t kLineIndexOutOfRange = 88;

constexpr std::string_view kHost = "host";
constexpr std::string_view kAuthority = ":authority";

// RFC 9113 section 8.3.1: ":authority" is what HTTP/1 carries in Host.
bool IsHost(std::string_view name) noexcept { return EqualsIgnoreCase(name, kHost); }

}  // namespace

std::shared_ptr<Header> Header::Create(Codings&& codings, Fields&& fields) {
  return std::make_shared<Header>(Key{}, std::move(codings), std::move(fields));
}

void Header::Encode(IEncoder& encoder, helpers::Buffer& out) const {
  encoder.BeginBlock(out);
  const std::size_t at = out.size();
  out.Resize(at + static_cast<std::size_t>(GetEncodedSize()));
  out.Resize(at);
  for (const auto& coding : codings_) coding->Encode(encoder, out);
}

bool Header::HasField(std::string_view name) const {
  const bool host = IsHost(name);
  for (const IField* f : fields_) {
    if (EqualsIgnoreCase(f->name(), name) || (host && EqualsIgnoreCase(f->name(), kAuthority))) return true;
  }
  return false;
}

std::string_view Header::GetField(std::string_view name) const {
  for (const IField* f : fields_) {
    if (EqualsIgnoreCase(f->name(), name)) return f->value();
  }
  if (IsHost(name)) {
    for (const IField* f : fields_) {
      if (EqualsIgnoreCase(f->name(), kAuthority)) return f->value();
    }
  }
  return {};
}

void Header::GetFieldValues(std::string_view name, FieldValues& values) const {
  for (const IField* f : fields_) {
    if (EqualsIgnoreCase(f->name(), name)) values.push_back(f->value());
  }
  if (IsHost(name)) {
    for (const IField* f : fields_) {
      if (EqualsIgnoreCase(f->name(), kAuthority)) values.push_back(f->value());
    }
  }
}

void Header::GetFieldByIndex(std::size_t index, std::string_view& name, std::string_view& value) const {
  if (index >= fields_.size()) {
    throw traffic_processing::Exception(kFile, kLineIndexOutOfRange, uvo::eOutOfRange,
                                        uvo::text::to_utf16("Header field index out of range"));
  }
  name = fields_[index]->name();
  value = fields_[index]->value();
}

std::uint64_t Header::GetEncodedSize() const {
  std::uint64_t size = 0;
  for (const auto& coding : codings_) size += coding->EncodedSize();
  return size;
}

}  // namespace traffic_processing::protocollers::http::http_parser::hpack
