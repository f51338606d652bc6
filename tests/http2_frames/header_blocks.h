#pragma once
// Header coders for the builder tests: a block of given octets, and fields written as HPACK
// literals without indexing and without Huffman coding (RFC 7541 section 6.2.2), so that the
// framing is tested apart from the encoder.
#include <string>
#include <utility>
#include <vector>

#include <memory>

#include "component/traffic_processing/protocollers/http/http_parser/http2/header_coder.h"
#include "frame_bytes.h"

namespace h2test {

namespace hpack = hp::hpack;

class BlockCoder final : public hpack::IHeaderCoder {
 public:
  explicit BlockCoder(Bytes block) : block_(std::move(block)) {}
  void Encode(hpack::IEncoder&, traffic_processing::helpers::Buffer& out) const override {
    out.Append(block_.data(), block_.data() + block_.size());
  }
  const Bytes& block() const { return block_; }

 private:
  Bytes block_;
};

// RFC 7541 section 5.1.
inline void PutHpackInteger(Bytes& out, std::uint8_t pattern, std::uint32_t prefix_bits, std::uint64_t value) {
  const std::uint64_t max_prefix = (1u << prefix_bits) - 1;
  if (value < max_prefix) {
    out.push_back(static_cast<std::uint8_t>(pattern | value));
    return;
  }
  out.push_back(static_cast<std::uint8_t>(pattern | max_prefix));
  value -= max_prefix;
  while (value >= 128) {
    out.push_back(static_cast<std::uint8_t>(value % 128 + 128));
    value /= 128;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

using Fields = std::vector<std::pair<std::string, std::string>>;

inline Bytes LiteralBlock(const Fields& fields) {
  Bytes out;
  for (const auto& [name, value] : fields) {
    out.push_back(0x00);
    PutHpackInteger(out, 0x00, 7, name.size());
    out.insert(out.end(), name.begin(), name.end());
    PutHpackInteger(out, 0x00, 7, value.size());
    out.insert(out.end(), value.begin(), value.end());
  }
  return out;
}

// The builder only hands the encoder on to the header; the block coder never uses it.
inline hpack::IEncoder* NoEncoder() {
  static const std::unique_ptr<hpack::IEncoder> encoder = hpack::Encoder::Create(4096, 0);
  return encoder.get();
}

}  // namespace h2test
