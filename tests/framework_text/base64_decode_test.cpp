#include "component/uvo/text/base64_decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "component/uvo/rtl/result.h"
#include "component/uvo/text/base64.h"

namespace {

using uvo::text::standard_alphabet;
using uvo::text::url_alphabet;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kStrict = 1;
constexpr std::uint8_t kNoPadding = 1 | 2;
constexpr std::uint8_t kSkipJunk = 1 | 4;

enum class Alphabet { kStandard, kUrl };

// The text on the heap at its exact size, so ASan sees a read past its end.
struct ExactText {
  explicit ExactText(const std::string& s) : size(s.size()), data(new char[s.size()]) {
    std::copy(s.begin(), s.end(), data.get());
  }
  const char* begin() const { return data.get(); }
  const char* end() const { return data.get() + size; }
  std::size_t size;
  std::unique_ptr<char[]> data;
};

struct Decoded {
  Bytes bytes;
  std::size_t capacity = 0;
};

Decoded Decode(Alphabet alphabet, const std::string& text, std::uint8_t flags) {
  ExactText exact(text);
  auto v = alphabet == Alphabet::kStandard
               ? uvo::text::base64_decode<standard_alphabet>(exact.begin(), exact.end(), flags)
               : uvo::text::base64_decode<url_alphabet>(exact.begin(), exact.end(), flags);
  return {Bytes(v.begin(), v.end()), v.capacity()};
}

struct DecodeCase {
  const char* name;
  Alphabet alphabet;
  std::string text;
  std::uint8_t flags;
  Bytes bytes;
  std::size_t capacity;  // reserved once from the input length
};

TEST(Base64Decode, DecodesWellFormedText) {
  const DecodeCase cases[] = {
      {"full quantum", Alphabet::kStandard, "TWFu", kStrict, {'M', 'a', 'n'}, 3},
      {"one padding", Alphabet::kStandard, "TWE=", kStrict, {'M', 'a'}, 3},
      {"two paddings", Alphabet::kStandard, "TQ==", kStrict, {'M'}, 3},
      {"two quanta", Alphabet::kStandard, "TWFuTWE=", kStrict, {'M', 'a', 'n', 'M', 'a'}, 6},
      {"empty", Alphabet::kStandard, "", kStrict, {}, 0},
      {"standard 62 and 63", Alphabet::kStandard, "+/8=", kStrict, {0xFB, 0xFF}, 3},
      {"url-safe 62 and 63", Alphabet::kUrl, "-_8=", kStrict, {0xFB, 0xFF}, 3},
      {"unpadded two", Alphabet::kStandard, "TQ", kNoPadding, {'M'}, 3},
      {"unpadded three", Alphabet::kStandard, "TWE", kNoPadding, {'M', 'a'}, 3},
      {"padding skipped", Alphabet::kStandard, "TQ==", kNoPadding, {'M'}, 3},
      {"padding inside skipped", Alphabet::kUrl, "TW=Fu", kNoPadding, {'M', 'a', 'n'}, 6},
      {"unpadded after a full quantum", Alphabet::kUrl, "TWFuTQ", kNoPadding, {'M', 'a', 'n', 'M'}, 6},
      // The estimate counts from the cursor's first look, which already skipped what it could.
      {"junk skipped", Alphabet::kStandard, " TW\r\nFu\x80", kSkipJunk, {'M', 'a', 'n'}, 6},
      {"only junk", Alphabet::kStandard, " \xff", kSkipJunk, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = Decode(c.alphabet, c.text, c.flags);
    EXPECT_EQ(d.bytes, c.bytes);
    EXPECT_EQ(d.capacity, c.capacity);
  }
}

struct ErrorCase {
  Alphabet alphabet;
  std::string text;
  std::uint8_t flags;
  int line;             // bad character: the check's line; 0 for an out_of_range
  const char* message;  // out_of_range text
};

TEST(Base64Decode, ReportsEachViolation) {
  const ErrorCase cases[] = {
      {Alphabet::kStandard, "T", kStrict, 0, "Base64 encoded sequence unexpectedly ended after byte 0"},
      {Alphabet::kStandard, "TQ", kStrict, 0, "Base64 encoded sequence unexpectedly ended after byte 1"},
      {Alphabet::kStandard, "TWE", kStrict, 0, "Base64 encoded sequence unexpectedly ended after byte 2"},
      {Alphabet::kStandard, "TQ=", kStrict, 0, "Base64 encoded sequence unexpectedly ended after byte 2"},
      {Alphabet::kStandard, "T", kNoPadding, 0, "Base64 encoded sequence unexpectedly ended after byte 0"},
      {Alphabet::kStandard, "TWFuT", kNoPadding, 0, "Base64 encoded sequence unexpectedly ended after byte 0"},
      {Alphabet::kStandard, "TQ==TQ==", kStrict, 0,
       "Base64 encoded sequence unexpectedly continues after padding characters!"},
      {Alphabet::kStandard, "TWE=x", kStrict, 0,
       "Base64 encoded sequence unexpectedly continues after padding characters!"},
      // Junk after the padding is skipped before the check, so it is not "more text".
      {Alphabet::kStandard, "TQ==\x80T", kSkipJunk, 0,
       "Base64 encoded sequence unexpectedly continues after padding characters!"},
      {Alphabet::kStandard, "=QQQ", kStrict, 287, nullptr},
      {Alphabet::kStandard, "TWFu=", kStrict, 287, nullptr},
      {Alphabet::kStandard, " TWFu", kStrict, 287, nullptr},
      {Alphabet::kStandard, "-_8=", kStrict, 287, nullptr},
      {Alphabet::kUrl, "+/8=", kStrict, 287, nullptr},
      {Alphabet::kStandard, "T=QQ", kStrict, 300, nullptr},
      {Alphabet::kStandard, "TWF*", kStrict, 342, nullptr},
      {Alphabet::kStandard, "TW*u", kStrict, 321, nullptr},
      {Alphabet::kStandard, "TQ=Q", kStrict, 346, nullptr},
      // Every byte from 0x80 up is outside both alphabets, in each position of a quantum.
      {Alphabet::kStandard, "\x80WFu", kStrict, 287, nullptr},
      {Alphabet::kUrl, "T\xc3" "Fu", kStrict, 300, nullptr},
      {Alphabet::kStandard, "TW\xffu", kStrict, 321, nullptr},
      {Alphabet::kUrl, "TWF\x80", kStrict, 342, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " flags " + std::to_string(c.flags));
    if (c.line != 0) {
      try {
        Decode(c.alphabet, c.text, c.flags);
        ADD_FAILURE() << "no exception";
      } catch (const uvo::text::bad_base64_character_exception& e) {
        EXPECT_STREQ(e.file(), "text/detail/base64_decode_cursor");
        EXPECT_EQ(e.line(), c.line);
        EXPECT_EQ(e.data()->message.view(), "Invalid base64 character encountered");
        EXPECT_EQ(e.result(), uvo::eExceptionHasNoResult);
      }
    } else {
      try {
        Decode(c.alphabet, c.text, c.flags);
        ADD_FAILURE() << "no exception";
      } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
  }
}

TEST(Base64Decode, BadCharacterIsAFrameworkException) {
  try {
    uvo::text::base64_decode<standard_alphabet>("T=QQ");
    FAIL() << "no exception";
  } catch (const uvo::exception& e) {
    EXPECT_TRUE(std::string_view(e.what()).starts_with(
        "text/detail/base64_decode_cursor(300): Invalid base64 character encountered."))
        << e.what();
  }
}

TEST(Base64Decode, OutOfRangeMapsToItsResultCode) {
  try {
    uvo::text::base64_decode<url_alphabet>("TQ");
    FAIL() << "no exception";
  } catch (...) {
    EXPECT_EQ(uvo::trace_exception_and_get_result(nullptr, "decode"), uvo::eOutOfRange);
  }
}

// The cursor delivers bytes it holds before it decodes the rest, and the estimate counts them.
TEST(Base64Decode, DrainsPendingBytesFirst) {
  const std::string text = "TWFuTWFu";
  uvo::text::detail::base64_decode_cursor<url_alphabet> cursor;
  cursor.pos = text.data();
  cursor.end = text.data() + text.size();
  cursor.advance();
  cursor.read_quantum();
  ASSERT_EQ(cursor.pending.count, 3);
  EXPECT_EQ(cursor.pending.take(), 'M');

  auto v = uvo::text::base64_decode<url_alphabet>(cursor);
  EXPECT_EQ(Bytes(v.begin(), v.end()), (Bytes{'a', 'n', 'M', 'a', 'n'}));
  EXPECT_EQ(v.capacity(), 5u);  // one quantum of 4 remaining characters plus 2 pending
  // The decoder drained a copy.
  EXPECT_EQ(cursor.pending.count, 2);
  EXPECT_TRUE(cursor.has_current);
}

// Whatever the encoder writes decodes back, in both alphabets, at every length mod 3.
TEST(Base64Decode, RoundTripsTheEncoder) {
  std::mt19937 rng(7);
  for (std::size_t n = 0; n < 70; ++n) {
    Bytes input(n);
    for (auto& b : input) b = static_cast<std::uint8_t>(rng());
    auto encoded = uvo::text::base64_encode(input.data(), input.size());
    std::string standard(encoded.begin(), encoded.end());
    std::string url = standard;
    for (char& c : url) c = c == '+' ? '-' : c == '/' ? '_' : c;
    SCOPED_TRACE(standard);
    EXPECT_EQ(Decode(Alphabet::kStandard, standard, kStrict).bytes, input);
    EXPECT_EQ(Decode(Alphabet::kUrl, url, kStrict).bytes, input);
  }
}

}  // namespace
