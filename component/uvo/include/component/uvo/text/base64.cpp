/*
 * Encodes bytes as padded base64, three bytes to four characters, with a separate step for the one
 * or two bytes left over.
 */
#include "component/uvo/text/base64.h"

namespace uvo::text {

types::string_t base64_encode(const std::uint8_t* data, std::size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  types::string_t out;
  // Four characters for each started group of three: 4 bytes need 8.
  out.reserve_extra((n + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    char q[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
    out.append(q, 4);
  }
  if (n - i == 1) {
    // The missing bytes count as zero bits, so the single byte 0x4D becomes "TQ==".
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    char q[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
    out.append(q, 4);
  } else if (n - i == 2) {
    std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
    char q[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
    out.append(q, 4);
  }
  return out;
}

}  // namespace uvo::text
