// The chunked decoder: never reads outside the bytes it was given, and its outcome (body,
// end, trailers, rest, or the error) does not depend on how the bytes are split.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "component/traffic_processing/protocollers/http/http_parser/common/malformed_message_error.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/transfer_decoder.h"

namespace {

namespace hp = traffic_processing::protocollers::http::http_parser;

struct Outcome {
  bool complete = false;
  std::int32_t error = 0;
  std::string body, trailers, rest;
  bool operator==(const Outcome&) const = default;
};

// Pieces of `step` bytes, each in a block of its exact size, freed after its call.
Outcome Run(const std::uint8_t* data, std::size_t size, std::size_t step) {
  hp::ChunkedDecoder decoder;
  Outcome out;
  try {
    for (std::size_t at = 0; at < size; at += step) {
      const std::size_t n = size - at < step ? size - at : step;
      if (out.complete) {
        out.rest.append(reinterpret_cast<const char*>(data + at), n);
        continue;
      }
      auto block = std::make_unique<char[]>(n);
      std::memcpy(block.get(), data + at, n);
      std::string_view input(block.get(), n), output;
      out.complete = decoder.Decode(input, output);
      out.body.append(output);
      if (out.complete) out.rest.append(input);
      else if (!input.empty()) std::abort();
    }
    out.trailers = std::string(decoder.TakeRest());
  } catch (const hp::MalformedMessageError& e) {
    out = Outcome{};
    out.error = e.line();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 16;
  const Outcome whole = Run(data + 1, size - 1, size);
  if (!(Run(data + 1, size - 1, step) == whole)) std::abort();
  if (!(Run(data + 1, size - 1, 1) == whole)) std::abort();
  return 0;
}
