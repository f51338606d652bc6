// HPACK decoder: a sequence of header blocks through one decoder. Malformed input may only
// end in a connection error COMPRESSION_ERROR, after which the decoder refuses every block.
// Every block decoded is encoded again item for item and decoded by a second pair of tables
// that stays in step: it must give the same fields.
//
// Input: one octet selecting the table size granted, then blocks, each behind an octet
// giving its length (the last block takes the rest).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/errors.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/header_coder.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"

namespace {

namespace hpack = traffic_processing::protocollers::http::http_parser::hpack;
using traffic_processing::protocollers::http::ConnectionError;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool SameFields(const hpack::IHeader& a, const hpack::IHeader& b) {
  if (a.GetFieldCount() != b.GetFieldCount()) return false;
  for (std::size_t i = 0; i < a.GetFieldCount(); ++i) {
    std::string_view an, av, bn, bv;
    a.GetFieldByIndex(i, an, av);
    b.GetFieldByIndex(i, bn, bv);
    if (an != bn || av != bv) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::uint32_t kGrants[] = {4096, 0, 100, 256, 4096, 16384, 65536, 1u << 20};
  const std::uint32_t grant = kGrants[data[0] % std::size(kGrants)];
  const std::uint32_t mode = data[0] & 0x80 ? 0 : hpack::Encoder::kModeIndexing;
  std::size_t i = 1;

  hpack::Decoder decoder(hpack::kDefaultTableSize);
  decoder.SetTableSizeLimit(grant);
  hpack::Encoder encoder(hpack::kDefaultTableSize, mode);
  encoder.SetTableSizeLimit(grant);
  hpack::Decoder again(hpack::kDefaultTableSize);
  again.SetTableSizeLimit(grant);
  bool failed = false;
  while (i < size) {
    std::size_t n = data[i++];
    if (n > size - i) n = size - i;
    // An exact-size copy, so that any read past the block is seen.
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[n ? n : 1]);
    if (n) std::memcpy(block.get(), data + i, n);
    i += n;
    std::shared_ptr<hpack::IHeader> header;
    try {
      header = decoder.Decode({block.get(), n});
    } catch (const ConnectionError& e) {
      Check(e.GetErrorCode() == 9);
      failed = true;
      continue;
    }
    Check(!failed);  // a failed decoder stays failed
    traffic_processing::helpers::Buffer out;
    header->Encode(encoder, out);
    const auto decoded = again.Decode({out.data(), out.size()});
    Check(SameFields(*header, *decoded));
  }
  return 0;
}
