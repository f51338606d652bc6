#pragma once
// Helpers of the HPACK tests: hex text, exact-size copies, decoded field lists, the expected
// COMPRESSION_ERROR; the stories are in hpack_stories.h.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "tests/hpack/hpack_stories.h"

namespace hpack_test {

namespace hpack = traffic_processing::protocollers::http::http_parser::hpack;
using traffic_processing::helpers::Buffer;

inline std::string ToHex(const std::uint8_t* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string ToHex(const Buffer& b) { return ToHex(b.data(), b.size()); }
inline std::string ToHex(const std::vector<std::uint8_t>& v) { return ToHex(v.data(), v.size()); }

// A heap block of exactly the input's size, so that ASan reports any read past its end.
class ExactBytes {
 public:
  explicit ExactBytes(const std::uint8_t* p, std::size_t n) : size_(n), data_(new std::uint8_t[n ? n : 1]) {
    if (n) std::memcpy(data_.get(), p, n);
  }
  explicit ExactBytes(const std::vector<std::uint8_t>& v) : ExactBytes(v.data(), v.size()) {}
  hpack::Bytes span() const { return {data_.get(), size_}; }
  const std::uint8_t* begin() const { return data_.get(); }
  const std::uint8_t* end() const { return data_.get() + size_; }

 private:
  std::size_t size_;
  std::unique_ptr<std::uint8_t[]> data_;
};

inline Fields FieldsOf(const hpack::IHeader& header) {
  Fields out;
  for (std::size_t i = 0; i < header.GetFieldCount(); ++i) {
    std::string_view name, value;
    header.GetFieldByIndex(i, name, value);
    out.emplace_back(std::string(name), std::string(value));
  }
  return out;
}

// Runs `f` and checks that it throws the connection error COMPRESSION_ERROR from that file
// (the last part of its path) and line.
inline void ExpectCompressionError(const std::function<void()>& f, std::string_view file, int line) {
  try {
    f();
    ADD_FAILURE() << "no error, expected " << file << ":" << line;
  } catch (const traffic_processing::protocollers::http::ConnectionError& e) {
    EXPECT_EQ(e.GetErrorCode(), 9u);
    EXPECT_EQ(e.result(), 0xA5532009u);
    const std::string_view path = e.file();
    EXPECT_TRUE(path.size() >= file.size() && path.substr(path.size() - file.size()) == file) << path;
    EXPECT_TRUE(
        path.starts_with("component/traffic_processing/protocollers/http/http_parser/source/http2/header_parser/"))
        << path;
    EXPECT_EQ(e.line(), line) << path;
  }
}

// A field made by a filter or a conversion, with its own text.
inline std::unique_ptr<hpack::LiteralField> Field(std::string_view name, std::string_view value,
                                                  hpack::FieldKind kind = hpack::FieldKind::kWithIndexing) {
  return hpack::LiteralField::Create(name, value, kind);
}

}  // namespace hpack_test
