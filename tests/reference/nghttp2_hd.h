#pragma once
// libnghttp2's HPACK deflater as the tests that compare with it use it.
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nghttp2_reference {

// One block of the fields, names and values written exactly as given.
inline std::vector<std::uint8_t> Deflate(nghttp2_hd_deflater* deflater,
                                         const std::vector<std::pair<std::string, std::string>>& fields) {
  std::vector<nghttp2_nv> nva;
  for (const auto& [name, value] : fields) {
    nva.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                   reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                   NGHTTP2_NV_FLAG_NONE});
  }
  std::vector<std::uint8_t> out(nghttp2_hd_deflate_bound(deflater, nva.data(), nva.size()));
  const ssize_t n = nghttp2_hd_deflate_hd(deflater, out.data(), out.size(), nva.data(), nva.size());
  EXPECT_GE(n, 0);
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

}  // namespace nghttp2_reference
