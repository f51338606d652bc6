// UTF-16 to UTF-8: the output is always well-formed UTF-8, and decoding it gives back the
// input with every unpaired surrogate replaced by U+FFFD.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "component/uvo/text/utf.h"

namespace {

// Strict UTF-8 decoder; aborts on anything ill-formed.
std::vector<char32_t> decode(const char* p, std::size_t n) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(p[i]);
    // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A continuation
    // byte such as 0x80 matches no pattern and gets 0, which aborts.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > n) std::abort();
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char c = static_cast<unsigned char>(p[i + k]);
      if ((c >> 6) != 2) std::abort();
      cp = (cp << 6) | (c & 0x3F);
    }
    // Smallest code point allowed for each length, indexed by len, so overlong forms abort: C0 80
    // decodes to 0, below 0x80.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) std::abort();
    out.push_back(cp);
    i += len;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t units = size / 2;
  std::vector<char16_t> in(units);
  // An odd last byte is dropped by the division above. Copying avoids reading char16_t through a
  // pointer that may be unaligned.
  if (units) std::memcpy(in.data(), data, units * 2);
  auto utf8 = uvo::text::utf16_to_utf8(in.data(), in.data() + units);
  std::vector<char32_t> expected;
  for (std::size_t i = 0; i < units; ++i) {
    char16_t u = in[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      // D83D DE00 gives (0x3D << 10) | 0x200 = 0xF600, plus 0x10000 = 0x1F600. The extra increment
      // consumes the low half.
      expected.push_back((((u & 0x3FF) << 10) | (in[i + 1] & 0x3FF)) + 0x10000);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // Only this unit is consumed, so after an unpaired high surrogate the next unit is still
      // judged by itself.
      expected.push_back(0xFFFD);
    } else {
      expected.push_back(u);
    }
  }
  if (decode(utf8.data(), utf8.size()) != expected) std::abort();
  return 0;
}
