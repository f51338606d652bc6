// Base64 decoder. The first byte picks the alphabet (bit 7) and the cursor flags (bits 0-2);
// the rest is the text. Strict decoding (flags 1) is checked against a reference decoder of
// RFC 4648; every decode must fit in the one reservation it makes; whatever the encoder
// writes decodes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <vector>

#include "component/uvo/text/base64.h"
#include "component/uvo/text/base64_decode.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

int Sextet(unsigned char c, bool url) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (url ? '-' : '+')) return 62;
  if (c == (url ? '_' : '/')) return 63;
  return -1;
}

// Padded quanta of four; "=" only in the last one, as "x==" or "xx=" at its end.
std::optional<Bytes> Reference(const char* p, std::size_t n, bool url) {
  if (n % 4 != 0) return std::nullopt;
  Bytes out;
  for (std::size_t i = 0; i < n; i += 4) {
    const bool last = i + 4 == n;
    int s[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const unsigned char c = static_cast<unsigned char>(p[i + k]);
      if (c == '=' && last && k >= 2) {
        s[k] = 0;
        ++pad;
      } else if (pad != 0) {
        return std::nullopt;
      } else {
        s[k] = Sextet(c, url);
        if (s[k] < 0) return std::nullopt;
      }
    }
    const std::uint32_t v = (std::uint32_t(s[0]) << 18) | (std::uint32_t(s[1]) << 12) | (std::uint32_t(s[2]) << 6) |
                            std::uint32_t(s[3]);
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

template <class Alphabet>
std::optional<Bytes> Decode(const char* p, std::size_t n, std::uint8_t flags) {
  try {
    auto v = uvo::text::base64_decode<Alphabet>(p, p + n, flags);
    // The reservation counts every input byte: the vector never grew past it.
    const std::size_t bound = (n + 3) / 4 * 3;
    if (v.size() > bound || (v.capacity() != 0 && v.capacity() > bound)) std::abort();
    return Bytes(v.begin(), v.end());
  } catch (const uvo::text::bad_base64_character_exception&) {
  } catch (const std::out_of_range&) {
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool url = (data[0] & 0x80) != 0;
  const auto flags = static_cast<std::uint8_t>(data[0] & 7);
  const char* text = reinterpret_cast<const char*>(data + 1);
  const std::size_t n = size - 1;

  auto got = url ? Decode<uvo::text::url_alphabet>(text, n, flags) : Decode<uvo::text::standard_alphabet>(text, n, flags);
  if ((flags & 6) == 0 && got != Reference(text, n, url)) std::abort();

  // Encoder round trip over the same bytes.
  auto encoded = uvo::text::base64_encode(data, size);
  if (Decode<uvo::text::standard_alphabet>(encoded.data(), encoded.size(), 1) != Bytes(data, data + size)) std::abort();
  return 0;
}
