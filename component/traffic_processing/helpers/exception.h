#pragma once
// The module's own exception: a result code with a message and a detail text.
#include <cstdint>
#include <string_view>

#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing {

class Exception : public uvo::ExceptionBase<Exception, uvo::ResultCodeException> {
 public:
  Exception(const char* file, std::int32_t line, uvo::result_t code) : ExceptionBase(file, line, code) {}
  Exception(const char* file, std::int32_t line, uvo::result_t code, uvo::types::u16string_t message)
      : ExceptionBase(file, line, code, std::move(message)) {}

  // Appends to the detail text, each byte widened on its own; never throws.
  Exception& operator<<(const char* text) noexcept;
  // Appends a signed decimal number to the detail text; never throws.
  Exception& operator<<(std::int64_t value) noexcept;
  Exception& operator<<(std::int32_t value) noexcept { return *this << static_cast<std::int64_t>(value); }
  Exception& operator<<(std::uint32_t value) noexcept { return *this << static_cast<std::int64_t>(value); }

  uvo::types::u16string_t description() const override;
  virtual Exception* clone() const;
  const uvo::types::u16string_t& detail() const noexcept { return detail_; }

 private:
  uvo::types::u16string_t detail_;
};

// An ASCII text as an exception message, each byte widened to one unit.
uvo::types::u16string_t AsciiMessage(std::string_view text);

}  // namespace traffic_processing
