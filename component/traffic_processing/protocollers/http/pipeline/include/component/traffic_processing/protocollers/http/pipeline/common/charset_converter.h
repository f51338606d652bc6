#pragma once
// The host's charset converters (service 0xF512278B): the module asks the factory for a
// converter by charset name and turns runs of body bytes into UTF-8 with it. The module and
// the host both build with this header. The module catches the host's conversion exception by
// type; the module's symbols are hidden, so the two sides agree on the type only through its
// name, which must therefore never be in an anonymous namespace.
#include <cstdint>
#include <string_view>

#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/types/vector.h"

namespace cf::icu {

// A byte sequence that is invalid in the converter's charset.
class Utf8ConversionException : public uvo::exception {
 public:
  Utf8ConversionException(const char* file, std::int32_t line, std::string_view message) : exception(file, line) {
    set_message(message);
  }
};

}  // namespace cf::icu

namespace traffic_processing::protocollers::http::pipeline {

// One conversion to UTF-8, kept for a whole message. Slot order is the host's ABI.
struct ICharsetConverter : uvo::IObject {
  // The UTF-8 form of the run. A sequence cut by the run's end is kept for the next call; an
  // invalid one throws cf::icu::Utf8ConversionException.
  virtual uvo::types::vector_t<std::uint8_t> Convert(const std::uint8_t* begin, const std::uint8_t* end) = 0;  // 3

 protected:
  ~ICharsetConverter() = default;
};

struct ICharsetConverterFactory : uvo::IObject {
  static constexpr uvo::iid_t iid = 0xF512278B;
  // A new converter from `name` (NUL-terminated) to UTF-8, handed over with its reference; null
  // when the name is not supported.
  virtual ICharsetConverter* CreateConverter(const char* name) noexcept = 0;  // 3
  // The charset named by a signature (byte-order mark) at the start of the bytes, or null. The
  // text lives as long as the factory.
  virtual const char* DetectSignature(const std::uint8_t* begin, const std::uint8_t* end) noexcept = 0;  // 4
  virtual bool IsKnownCharset(const char* name) noexcept = 0;  // 5

 protected:
  ~ICharsetConverterFactory() = default;
};

}  // namespace traffic_processing::protocollers::http::pipeline
