/*
 * Checks conversions between UTF-8, UTF-16 and locale text, formatted appends with width and
 * precision, and Base64 encoding. Expected results are spelled out byte by byte, so embedded zeros
 * and replaced units can be compared. The table tests of the UTF-16 and Base64 encoders copy their
 * input to heap blocks of exact size, where a read past the end can be detected. Tests that depend
 * on the locale hold a Utf8Locale object while they run.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "component/uvo/text/base64.h"
#include "component/uvo/text/format.h"
#include "component/uvo/text/utf.h"
#include "tests/framework/utf8_locale.h"

namespace {

using uvo::types::string_t;
using uvo::types::u16string_t;

// Goes through the view, whose length keeps zero bytes that a C string would end at.
std::string Bytes(const string_t& s) { return std::string(s.view()); }

TEST(Utf16ToUtf8, Conversions) {
  struct Case {
    std::vector<char16_t> in;
    std::string out;
  };
  // Covers the edges between one, two, three and four-byte forms. An unpaired surrogate becomes
  // U+FFFD, the bytes EF BF BD, and conversion goes on with the next unit.
  const Case cases[] = {
      {{}, ""},
      {{0x41}, "A"},
      {{0x00}, std::string(1, '\0')},
      {{0x7F, 0x80}, "\x7F\xC2\x80"},
      {{0x7FF, 0x800}, "\xDF\xBF\xE0\xA0\x80"},
      {{0xFFFF}, "\xEF\xBF\xBF"},
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
      {{0xD800}, "\xEF\xBF\xBD"},
      {{0xDE00}, "\xEF\xBF\xBD"},
      // An unpaired surrogate never swallows the unit after it.
      {{0xD800, 0x41}, "\xEF\xBF\xBD" "A"},
      {{0xD800, 0x20AC}, "\xEF\xBF\xBD\xE2\x82\xAC"},
      {{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {{0xDE00, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {{0xD800, 0xD83D, 0xDE00, 0x42}, "\xEF\xBF\xBD\xF0\x9F\x98\x80" "B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    // Exact-size heap copy, so that a read past the last unit is seen.
    std::unique_ptr<char16_t[]> units(new char16_t[c.in.size()]);
    std::copy(c.in.begin(), c.in.end(), units.get());
    string_t out = uvo::text::utf16_to_utf8(units.get(), units.get() + c.in.size());
    EXPECT_EQ(Bytes(out), c.out);
    EXPECT_EQ(out.c_str()[out.size()], '\0');
  }
}

TEST(Utf16ToUtf8, LongResultHasExactBlock) {
  const u16string_t euros(6, u'\u20AC');
  string_t out = uvo::text::utf16_to_utf8(euros);
  EXPECT_EQ(out.size(), 18u);
  // Six units of three bytes each give 18. Growing step by step from the inline buffer would have
  // left 30.
  EXPECT_EQ(out.capacity(), 18u);
  EXPECT_FALSE(out.is_inline());
}

TEST(ToUtf16, ConvertsLocaleText) {
  Utf8Locale locale;
  struct Case {
    std::string in;
    std::u16string out;
  };
  const Case cases[] = {
      {"", u""},
      {"plain", u"plain"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC"},
      {"\xF0\x9F\x98\x80!", u"\xD83D\xDE00!"},
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // The length is passed, so the zero byte inside "a\0b" is converted like other text.
    u16string_t out = uvo::text::to_utf16(c.in.data(), c.in.size());
    EXPECT_EQ(std::u16string(out.view()), c.out);
  }
  // In order: an impossible byte, a sequence cut off at the end, a wrong second byte, a zero
  // inside a sequence, and a value just above U+10FFFF.
  const std::string bad_texts[] = {"\xFF", "ab\xC3", "\xC3(", std::string("\xE2\x82\0", 3), "\xF4\x90\x80\x80"};
  for (const std::string& bad : bad_texts) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(uvo::text::to_utf16(bad.data(), bad.size()), std::bad_cast);
  }
}

TEST(AppendFormattedNarrow, StopsAtFirstByteThatDoesNotConvertAlone) {
  Utf8Locale locale;
  uvo::detail::format_spec_t spec;
  u16string_t target(u"> ", 2);
  // Bytes are converted one at a time, and 0xC3 alone is not a character, so "cd" is lost as well.
  // The result counts the two units appended, not the "> " already there.
  EXPECT_EQ(uvo::text::detail::append_formatted_narrow(target, spec, "ab\xC3\xA9" "cd"), 2u);
  EXPECT_EQ(target.view(), u"> ab");

  spec.width = 6;
  // Negative means left: the fill goes behind the text.
  spec.adjust = -1;
  spec.fill = L'.';
  target.clear();
  EXPECT_EQ(uvo::text::detail::append_formatted_narrow(target, spec, "xyz"), 6u);
  EXPECT_EQ(target.view(), u"xyz...");

  spec.precision = 1;
  target.clear();
  // A null text counts as empty. The width of 6 is still set, so six fill characters come out.
  EXPECT_EQ(uvo::text::detail::append_formatted_narrow(target, spec, nullptr), 6u);
  EXPECT_EQ(target.view(), u"......");
}

TEST(AppendFormattedUtf16, ConvertsUnitByUnitWithPrecisionInUnits) {
  Utf8Locale locale;
  uvo::detail::format_spec_t spec;
  string_t target;
  const std::u16string text = u"\u00E9\u20ACz";
  // The result counts bytes written: 2 + 3 + 1.
  EXPECT_EQ(uvo::text::detail::append_formatted_utf16(target, spec, text.data(), text.size()), 6u);
  EXPECT_EQ(Bytes(target), "\xC3\xA9\xE2\x82\xAC" "z");

  // Precision counts UTF-16 units while the width counts bytes: one unit gives two bytes, and two
  // spaces fill up to 4.
  spec.precision = 1;
  spec.width = 4;
  target.clear();
  EXPECT_EQ(uvo::text::detail::append_formatted_utf16(target, spec, text.data(), text.size()), 4u);
  EXPECT_EQ(Bytes(target), "  \xC3\xA9");
}

TEST(Base64Encode, Rfc4648Vectors) {
  struct Case {
    std::string in;
    const char* out;
  };
  // Lengths that leave 0, 1 and 2 bytes over give no, two and one padding signs. The bytes FB FF
  // split into 62, 63 and 60, which covers both signs of the alphabet beyond letters and digits:
  // "+/8=".
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"abc", "YWJj"},
      {std::string(1, '\0'), "AA=="},
      {"\xFB\xFF", "+/8="},
      {"\xFF\xFF\xFF", "////"},
      {"Many hands make light work.", "TWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcmsu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[c.in.size()]);
    std::copy(c.in.begin(), c.in.end(), bytes.get());
    string_t out = uvo::text::base64_encode(bytes.get(), c.in.size());
    EXPECT_EQ(Bytes(out), c.out);
  }
  // Room for the whole text is reserved up front.
  const std::string bytes(36, 'x');
  string_t out = uvo::text::base64_encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // 36 bytes are 12 groups of three, each giving four characters.
  EXPECT_EQ(out.size(), 48u);
  EXPECT_EQ(out.capacity(), 48u);
}

TEST(CopyChars, OneOrTwoMoves) {
  const char source[] = "0123456789";
  // k is where the copy is split. 0, 10 and 12 leave one part empty, and 12 lies past the end, so
  // it must not make the copy run beyond 10 characters.
  for (std::size_t k : {0u, 1u, 4u, 10u, 12u}) {
    SCOPED_TRACE(k);
    char destination[10] = {};
    uvo::text::detail::copy_chars(source, 10, destination, k);
    EXPECT_EQ(std::string(destination, 10), "0123456789");
  }
}

}  // namespace
