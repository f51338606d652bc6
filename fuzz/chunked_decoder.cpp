// The chunked decoder: never reads outside the bytes it was given, and its outcome (body,
// end, trailers, rest, or the error) does not depend on how the bytes are split. A body it
// accepted, passed on through ChunkedLineEnds in any pieces, decodes to the same body with
// every framing line ending in CR LF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "component/traffic_processing/helpers/buffer.h"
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

// The body's bytes as they go out when passed on unchanged, given in pieces of `step` bytes.
std::string LineEnds(std::string_view body, std::size_t step) {
  hp::ChunkedLineEnds line_ends;
  traffic_processing::helpers::Buffer room;
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += step) {
    const std::size_t n = body.size() - at < step ? body.size() - at : step;
    auto block = std::make_unique<char[]>(n);
    std::memcpy(block.get(), body.data() + at, n);
    std::string_view piece(block.get(), n);
    line_ends.Rewrite(piece, room);
    out.append(piece);
  }
  return out;
}

std::string CrLf(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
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
  if (!whole.complete) return 0;

  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1 - whole.rest.size());
  const std::string sent = LineEnds(body, body.size() ? body.size() : 1);
  if (LineEnds(body, step) != sent || LineEnds(body, 1) != sent) std::abort();
  if (LineEnds(sent, step) != sent) std::abort();  // nothing left to rewrite
  const Outcome again = Run(reinterpret_cast<const std::uint8_t*>(sent.data()), sent.size(), sent.size() ? sent.size() : 1);
  if (!again.complete || again.body != whole.body || !again.rest.empty() || again.trailers != CrLf(whole.trailers)) {
    std::abort();
  }
  return 0;
}
