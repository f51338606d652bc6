/*
 * Gathers a detail text piece by piece through chained << calls and joins it to the base
 * description only when that is asked for. Running out of memory while adding detail loses some
 * text but never replaces the error being reported.
 */
#include "component/traffic_processing/helpers/exception.h"

#include "component/uvo/text/format.h"

namespace traffic_processing {

Exception& Exception::operator<<(const char* text) noexcept {
  try {
    uvo::text::detail::append_formatted_narrow(detail_, uvo::detail::format_spec_t{}, text);
  } catch (...) {
  }
  return *this;
}

Exception& Exception::operator<<(std::int64_t value) noexcept {
  try {
    uvo::detail::u16_target t(detail_);
    uvo::detail::format_integer(t, uvo::detail::format_spec_t{}, value, 10);
  } catch (...) {
  }
  return *this;
}

uvo::types::u16string_t Exception::description() const {
  uvo::types::u16string_t d = ResultCodeException::description();
  if (!detail_.empty()) {
    d.append(u": ", 2);
    d.append(detail_);
  }
  return d;
}

Exception* Exception::clone() const { return new Exception(*this); }

uvo::types::u16string_t AsciiMessage(std::string_view text) {
  uvo::types::u16string_t out;
  // Going through unsigned char keeps byte 0xE9 as 0x00E9; a signed char would widen to 0xFFE9.
  for (char c : text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace traffic_processing
