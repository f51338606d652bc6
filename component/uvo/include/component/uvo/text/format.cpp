/*
 * Converts text between narrow and UTF-16 form and appends the result, padded to a spec. The input
 * is first cut to the precision, then converted into a temporary body that goes to format_padded,
 * so the width is measured in units of the converted text. A unit that fails to convert ends the
 * body, but what came before it is still written.
 */
#include "component/uvo/text/format.h"

#include <climits>

namespace uvo::text::detail {

std::size_t append_formatted_narrow(types::u16string_t& target, const uvo::detail::format_spec_t& spec,
                                    const char* text, std::size_t length) {
  if (spec.precision >= 0 && static_cast<std::size_t>(spec.precision) < length) length = spec.precision;
  types::u16string_t body;
  for (std::size_t i = 0; i < length; ++i) {
    wchar_t wc;
    // A fresh state for each byte keeps an incomplete sequence from joining up with the byte after
    // it.
    std::mbstate_t st{};
    std::size_t r = std::mbrtowc(&wc, text + i, 1, &st);
    if (r == static_cast<std::size_t>(-1) || r == static_cast<std::size_t>(-2)) break;
    // mbrtowc returns 0 for a zero byte, which stays in the body as a zero unit.
    if (r == 0) wc = 0;
    if (static_cast<std::uint32_t>(wc) > 0xFFFF) break;
    body.push_back(static_cast<char16_t>(wc));
  }
  uvo::detail::u16_target t(target);
  return uvo::detail::format_padded(t, spec, body.data(), body.size(), static_cast<const char16_t*>(nullptr), 0);
}

std::size_t append_formatted_narrow(types::u16string_t& target, const uvo::detail::format_spec_t& spec,
                                    const char* text) {
  // Null text becomes an empty body, which still gets its padding.
  return append_formatted_narrow(target, spec, text ? text : "", text ? std::strlen(text) : 0);
}

std::size_t append_formatted_utf16(types::string_t& target, const uvo::detail::format_spec_t& spec,
                                   const char16_t* text, std::size_t length) {
  if (spec.precision >= 0 && static_cast<std::size_t>(spec.precision) < length) length = spec.precision;
  types::string_t body;
  std::mbstate_t st{};
  for (std::size_t i = 0; i < length; ++i) {
    char buf[MB_LEN_MAX];
    std::size_t r = std::wcrtomb(buf, static_cast<wchar_t>(text[i]), &st);
    if (r == static_cast<std::size_t>(-1)) break;
    body.append(buf, r);
  }
  return uvo::detail::format_padded(target, spec, body.data(), body.size(), static_cast<const char*>(nullptr), 0);
}

}  // namespace uvo::text::detail
