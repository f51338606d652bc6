// The HTTP/1 head parser: the outcome does not depend on how the bytes are split, and a
// parsed head, serialised and parsed again, gives the same head.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/malformed_message_error.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/header_parser.h"

namespace {

namespace hp = traffic_processing::protocollers::http::http_parser;

struct Outcome {
  bool complete = false;
  std::string error;
  std::string start_line;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string serialized;
  std::string rest;
  bool operator==(const Outcome&) const = default;
};

std::unique_ptr<hp::IHttp1HeaderParser> MakeParser(unsigned kind) {
  if (kind == 0) return hp::Http1HeaderParser::CreateForRequest();
  if (kind == 1) return hp::Http1HeaderParser::CreateForResponse();
  return hp::Http1HeaderParser::CreateWithoutDetector();
}

std::string Serialized(const hp::IHeader& h) {
  traffic_processing::helpers::Buffer b;
  h.Serialize(b);
  if (b.size() != h.GetSerializedSize()) std::abort();
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

void Describe(Outcome& o, const hp::IHeader& h) {
  o.complete = true;
  o.start_line = std::string(h.GetStartLine());
  for (std::size_t i = 0; i < h.GetFieldCount(); ++i) {
    std::string_view n, v;
    h.GetFieldByIndex(i, n, v);
    o.fields.emplace_back(std::string(n), std::string(v));
  }
  o.serialized = Serialized(h);
}

// Feeds `bytes` in pieces of the given sizes (cycled; 0 means the rest at once).
Outcome Feed(unsigned kind, std::string_view bytes, const std::vector<std::size_t>& sizes,
             std::shared_ptr<hp::IHeader>* head_out = nullptr) {
  auto parser = MakeParser(kind);
  Outcome o;
  std::size_t from = 0, turn = 0;
  do {
    std::size_t n = sizes.empty() ? 0 : sizes[turn++ % sizes.size()];
    if (n == 0 || n > bytes.size() - from) n = bytes.size() - from;
    // An exact-size copy, so ASan sees any read past the piece.
    std::unique_ptr<char[]> piece(new char[n ? n : 1]);
    if (n) std::memcpy(piece.get(), bytes.data() + from, n);
    std::string_view range(piece.get(), n);
    from += n;
    std::shared_ptr<hp::IHeader> head;
    try {
      head = parser->Parse(range);
    } catch (const uvo::exception& e) {
      o.error = std::to_string(e.result()) + "@" + std::to_string(e.line());
      // Nothing is lost: held bytes and unconsumed ones are the whole input.
      o.rest = std::string(parser->TakeBuffered()) + std::string(range) + std::string(bytes.substr(from));
      if (o.rest != bytes) std::abort();
      return o;
    }
    if (head) {
      Describe(o, *head);
      o.rest = std::string(range) + std::string(bytes.substr(from));
      if (!parser->TakeBuffered().empty()) std::abort();
      if (head_out) *head_out = head;
      return o;
    }
    if (!range.empty()) std::abort();  // an incomplete head takes all its input
  } while (from < bytes.size());
  if (parser->TakeBuffered() != bytes) std::abort();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned kind = data[0] % 3;
  std::vector<std::size_t> sizes;
  for (unsigned bits = data[1]; bits; bits >>= 2) sizes.push_back(1 + (bits & 3) * 5);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

  std::shared_ptr<hp::IHeader> head;
  const Outcome whole = Feed(kind, bytes, {}, &head);
  if (!(Feed(kind, bytes, sizes) == whole)) std::abort();
  if (!(Feed(kind, bytes, {1}) == whole)) std::abort();
  if (!head) return 0;

  const bool modified = static_cast<hp::Http1Header&>(*head).IsModified();
  if (!modified && whole.serialized != bytes.substr(0, bytes.size() - whole.rest.size())) std::abort();

  // What goes out reads back as the same head, with nothing left to normalise.
  Outcome again = Feed(2, whole.serialized, {});
  if (!again.complete || !again.rest.empty() || again.start_line != whole.start_line ||
      again.fields != whole.fields || again.serialized != whole.serialized) {
    std::abort();
  }
  auto clone = head->Clone();
  Outcome cloned;
  Describe(cloned, *clone);
  if (cloned.fields != whole.fields || cloned.serialized != whole.serialized) std::abort();
  return 0;
}
