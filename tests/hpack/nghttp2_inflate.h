#pragma once
// One whole header block through libnghttp2's inflater, as a standard peer decodes it.
#include <nghttp2/nghttp2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace hpack_test {

// Appends the block's fields to `out`; false when the inflater rejects the block or it ends
// inside a field.
inline bool InflateBlock(nghttp2_hd_inflater* inflater, const std::uint8_t* in, std::size_t left,
                         std::vector<std::pair<std::string, std::string>>& out) {
  for (;;) {
    nghttp2_nv nv;
    int flags = 0;
    const ssize_t n = nghttp2_hd_inflate_hd2(inflater, &nv, &flags, in, left, 1);
    if (n < 0) return false;
    in += n;
    left -= static_cast<std::size_t>(n);
    if (flags & NGHTTP2_HD_INFLATE_EMIT) {
      out.emplace_back(std::string(reinterpret_cast<const char*>(nv.name), nv.namelen),
                       std::string(reinterpret_cast<const char*>(nv.value), nv.valuelen));
    }
    if (flags & NGHTTP2_HD_INFLATE_FINAL) {
      nghttp2_hd_inflate_end_headers(inflater);
      return left == 0;
    }
    if (!(flags & NGHTTP2_HD_INFLATE_EMIT) && left == 0) return false;
  }
}

}  // namespace hpack_test
