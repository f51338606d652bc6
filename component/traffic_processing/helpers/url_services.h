#pragma once
// The host's two URL services. What they make of a URL (the technical, second technical and
// user-friendly forms) is theirs; the module passes the argument values its callers name.
#include <cstdint>

#include "component/uvo/rtl/object.h"
#include "component/uvo/types/string.h"

namespace traffic_processing::helpers {

// [begin, end) of a URL text that the caller owns.
template <class CharT>
struct url_text_range_t {
  const CharT* begin;
  const CharT* end;
};

// Each operation takes three numbers whose meaning belongs to the service; the middle one
// asks for a URL mask instead of a URL.
struct UrlFormatterService : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x480E498B;
  // 8-bit text to the 8-bit technical form.
  virtual uvo::result_t FormatTechnical(std::uint32_t arg1, std::uint32_t mask, std::uint32_t arg3,
                                        const url_text_range_t<char>* url,
                                        uvo::types::string_t* technical) noexcept = 0;
  // UTF-16 text to the 8-bit technical form.
  virtual uvo::result_t FormatTechnical16(std::uint32_t arg1, std::uint32_t mask, std::uint32_t arg3,
                                          const url_text_range_t<char16_t>* url,
                                          uvo::types::string_t* technical) noexcept = 0;
  // 8-bit text to the UTF-16 form shown to people.
  virtual uvo::result_t FormatUserFriendly(std::uint32_t arg1, std::uint32_t mask, std::uint32_t arg3,
                                           const url_text_range_t<char>* url,
                                           uvo::types::u16string_t* user_friendly) noexcept = 0;

 protected:
  ~UrlFormatterService() = default;
};

struct UrlTechnical2Service : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x7916923B;
  // The second technical form of a technical URL; the kind of form is the value behind `form`.
  virtual uvo::result_t MakeTechnical2(const uvo::types::string_t* url, const std::uint32_t* form,
                                       uvo::types::string_t* technical2) noexcept = 0;

 protected:
  ~UrlTechnical2Service() = default;
};

}  // namespace traffic_processing::helpers
