#pragma once
// Feeding heads to the parser in pieces, each piece an exact-size heap copy so that ASan
// sees any read past it, and recording what came out.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/header.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/malformed_message_error.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/header.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/header_parser.h"

namespace http1_test {

namespace hp = traffic_processing::protocollers::http::http_parser;
using Fields = std::vector<std::pair<std::string, std::string>>;

enum class Direction { kRequest, kResponse, kNone };

inline std::unique_ptr<hp::IHttp1HeaderParser> MakeParser(Direction d) {
  switch (d) {
    case Direction::kRequest:
      return hp::Http1HeaderParser::CreateForRequest();
    case Direction::kResponse:
      return hp::Http1HeaderParser::CreateForResponse();
    case Direction::kNone:
      break;
  }
  return hp::Http1HeaderParser::CreateWithoutDetector();
}

// One heap block of exactly the text's size.
class ExactCopy {
 public:
  explicit ExactCopy(std::string_view text) : size_(text.size()), data_(new char[text.size() ? text.size() : 1]) {
    if (size_) std::memcpy(data_.get(), text.data(), size_);
  }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> data_;
};

inline Fields FieldsOf(const hp::IHeader& h) {
  Fields out;
  for (std::size_t i = 0; i < h.GetFieldCount(); ++i) {
    std::string_view n, v;
    h.GetFieldByIndex(i, n, v);
    out.emplace_back(std::string(n), std::string(v));
  }
  return out;
}

inline std::string Serialized(const hp::IHeader& h) {
  traffic_processing::helpers::Buffer b;
  h.Serialize(b);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// What one run of the parser over some bytes gave.
struct Outcome {
  bool complete = false;
  std::string error;  // "<kind> <result code> <line>", empty without an error
  std::string start_line;
  Fields fields;
  std::string serialized;
  bool modified = false;
  std::string rest;      // after a head: the bytes after it; after an error: held + not consumed
  std::string buffered;  // TakeBuffered after the last call (never after an error)

  bool operator==(const Outcome&) const = default;
};

inline std::string Describe(const char* kind, const uvo::exception& e) {
  char code[16];
  std::snprintf(code, sizeof code, "%08x", e.result());
  return std::string(kind) + " " + code + " " + std::to_string(e.line());
}

// Feeds `bytes` cut before each offset in `cuts` (ascending), stopping at a head or an error.
inline Outcome Feed(Direction d, std::string_view bytes, const std::vector<std::size_t>& cuts) {
  auto parser = MakeParser(d);
  Outcome out;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : bytes.size();
    if (to < from) continue;
    ExactCopy piece(bytes.substr(from, to - from));
    std::string_view range = piece.view();
    std::shared_ptr<hp::IHeader> head;
    try {
      head = parser->Parse(range);
    } catch (const hp::MalformedMessageError& e) {
      out.error = Describe("malformed", e);
    } catch (const hp::IHttp1HeaderParser::Error& e) {
      out.error = Describe("not-http", e);
    } catch (const uvo::CheckFailedException& e) {
      out.error = Describe("check", e);
    } catch (const traffic_processing::Exception& e) {
      out.error = Describe("field", e);
    }
    if (!out.error.empty()) {
      // Whatever the split, the held bytes and the unconsumed ones are the whole input.
      out.rest = std::string(parser->TakeBuffered()) + std::string(range) + std::string(bytes.substr(to));
      return out;
    }
    if (head) {
      out.complete = true;
      out.start_line = std::string(head->GetStartLine());
      out.fields = FieldsOf(*head);
      out.serialized = Serialized(*head);
      out.modified = static_cast<hp::Http1Header&>(*head).IsModified();
      out.rest = std::string(range) + std::string(bytes.substr(to));
      out.buffered = std::string(parser->TakeBuffered());
      return out;
    }
    EXPECT_TRUE(range.empty()) << "an incomplete head consumes all input";
    from = to;
  }
  out.buffered = std::string(parser->TakeBuffered());
  return out;
}

inline Outcome FeedWhole(Direction d, std::string_view bytes) { return Feed(d, bytes, {}); }

inline std::vector<std::size_t> EveryByte(std::size_t n) {
  std::vector<std::size_t> cuts;
  for (std::size_t i = 1; i < n; ++i) cuts.push_back(i);
  return cuts;
}

}  // namespace http1_test
