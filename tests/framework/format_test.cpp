/*
 * Checks the text formatter on narrow and UTF-16 targets. Each case pairs a value with a spec
 * built by a small helper, then compares both the appended text and the returned unit count with
 * one expected string. The integer cases run the same table through both targets, so the two must
 * agree. The later tests cover text cut by precision, a null pointer, embedded zero bytes, and
 * fills that don't fit in one unit.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>

#include "component/uvo/text/format.h"
#include "tests/framework/utf8_locale.h"

namespace {

using uvo::detail::format_spec_t;
using uvo::types::string_t;
using uvo::types::u16string_t;

// A negative adjust pads on the right, a positive one on the left, and 0 puts the fill between
// prefix or sign and digits. Precision -1 means no limit, which differs from 0, where no text is
// kept.
format_spec_t Spec(std::uint32_t width, std::int32_t adjust, wchar_t fill = L' ', bool showbase = false,
                   std::int32_t precision = -1) {
  format_spec_t spec;
  spec.width = width;
  spec.adjust = adjust;
  spec.fill = fill;
  spec.showbase = showbase ? 1 : 0;
  spec.precision = precision;
  return spec;
}

// Turns each char into one char16_t, which is correct only for ASCII; the expected strings here
// must stay within it.
std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Field order of the format spec as the framework passes it.
static_assert(offsetof(format_spec_t, width) == 0 && offsetof(format_spec_t, radix) == 4 &&
              offsetof(format_spec_t, precision) == 8 && offsetof(format_spec_t, adjust) == 12 &&
              offsetof(format_spec_t, fill) == 16 && offsetof(format_spec_t, showbase) == 20);

TEST(FormatInteger, NarrowAndUtf16Targets) {
  using Value = std::variant<std::uint64_t, std::uint32_t, std::int32_t>;
  struct Case {
    Value value;
    std::uint32_t radix;
    format_spec_t spec;
    std::string out;
  };
  constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
  // For 255 in radix 16 with width 6, "0x" and "ff" take 4 units, so adjust 0 puts two zeros
  // between them: "0x00ff". A minus sign is treated the same way, giving "-005", while adjust 1
  // gives "00-5". Radix 0 and 1 act as 10, and 40 acts as 36, so 36 prints as "10". A negative
  // value keeps its sign in radix 10 but prints its 32-bit pattern in radix 16.
  const Case cases[] = {
      {std::uint64_t{255}, 16, Spec(6, 0, L'0', true), "0x00ff"},
      {std::uint64_t{42}, 10, Spec(6, -1, L'*'), "42****"},
      {std::uint64_t{42}, 10, Spec(6, 1, L'*'), "****42"},
      {std::uint64_t{42}, 10, Spec(6, 0, L'*'), "****42"},
      {std::uint64_t{255}, 16, Spec(6, 1, L' ', true), "  0xff"},
      {std::uint64_t{255}, 16, Spec(6, -1, L' ', true), "0xff  "},
      {std::uint64_t{12345}, 10, Spec(3, 1, L'*'), "12345"},
      {std::uint64_t{0}, 16, Spec(0, 1, L' ', true), "0x0"},
      {std::uint64_t{8}, 8, Spec(0, 1, L' ', true), "010"},
      {std::uint64_t{10}, 10, Spec(0, 1, L' ', true), "10"},
      {std::uint64_t{5}, 2, Spec(0, 1, L' ', true), "101"},
      {std::uint64_t{35}, 40, Spec(0, 1), "z"},
      {std::uint64_t{36}, 40, Spec(0, 1), "10"},
      {std::uint64_t{35}, 36, Spec(0, 1), "z"},
      {std::uint64_t{255}, 0, Spec(0, 1), "255"},
      {std::uint64_t{255}, 1, Spec(0, 1), "255"},
      {kMax64, 2, Spec(0, 1), std::string(64, '1')},
      {kMax64, 10, Spec(0, 1), "18446744073709551615"},
      {std::uint32_t{0xFFFFFFFF}, 16, Spec(0, 1), "ffffffff"},
      {std::int32_t{-5}, 10, Spec(0, 1), "-5"},
      {std::int32_t{-5}, 16, Spec(0, 1), "fffffffb"},
      {std::int32_t{-5}, 1, Spec(0, 1), "-5"},
      {std::int32_t{-5}, 10, Spec(4, 0, L'0'), "-005"},
      {std::int32_t{-5}, 10, Spec(4, 1, L'0'), "00-5"},
      {std::int32_t{std::numeric_limits<std::int32_t>::min()}, 10, Spec(0, 1), "-2147483648"},
      {std::int32_t{7}, 10, Spec(0, 1), "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    // The leading "[" shows that formatting appends to the target and that the returned count
    // leaves out what was already there.
    string_t narrow("[", 1);
    u16string_t wide(u"[", 1);
    uvo::detail::u16_target wide_target(wide);
    // The visitor passes the value in its own type, so a signed -5 isn't widened to an unsigned
    // number first.
    std::size_t written = std::visit(
        [&](auto v) { return uvo::detail::format_integer(narrow, c.spec, v, c.radix); }, c.value);
    std::size_t written_wide = std::visit(
        [&](auto v) { return uvo::detail::format_integer(wide_target, c.spec, v, c.radix); }, c.value);
    EXPECT_EQ(std::string(narrow.view()), "[" + c.out);
    EXPECT_EQ(written, c.out.size());
    EXPECT_EQ(std::u16string(wide.view()), u"[" + Widen(c.out));
    EXPECT_EQ(written_wide, c.out.size());
  }
}

TEST(FormatInteger, PassedPrefixReplacesShowbase) {
  string_t target;
  // "#" and "ab" take 3 of 6 units, so three zeros go between them, and no "0x" appears although
  // showbase is set.
  EXPECT_EQ(uvo::detail::format_integer(target, Spec(6, 0, L'0', true), std::uint64_t{0xab}, 16, "#", 1), 6u);
  EXPECT_EQ(target.view(), "#000ab");
}

TEST(FormatText, PrecisionWidthAndNull) {
  struct Case {
    const char* name;
    const char* text;  // for format_cstr
    format_spec_t spec;
    std::string out;
  };
  // Precision cuts the text before the width is applied: "abc" at precision 0 and width 2 leaves
  // nothing, so two fill characters are written.
  const Case cases[] = {
      {"precision 2", "abc", Spec(0, 1, L' ', false, 2), "ab"},
      {"no precision", "abc", Spec(0, 1), "abc"},
      {"precision past the text", "ab", Spec(0, 1, L' ', false, 10), "ab"},
      {"precision 0 still pads", "abc", Spec(2, 1, L'.', false, 0), ".."},
      {"width smaller than text", "abcdef", Spec(3, 1, L'*'), "abcdef"},
      {"right", "ab", Spec(5, 1, L'.'), "...ab"},
      {"left", "ab", Spec(5, -1, L'.'), "ab..."},
      {"internal without prefix", "ab", Spec(5, 0, L'.'), "...ab"},
      {"null text is empty but padded", nullptr, Spec(3, 1, L'-'), "---"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    string_t target;
    EXPECT_EQ(uvo::detail::format_cstr(target, c.spec, c.text), c.out.size());
    EXPECT_EQ(std::string(target.view()), c.out);
  }

  // format_chars takes the given length, cut to the precision.
  const char bytes[] = {'a', '\0', 'b', 'c'};
  string_t target;
  EXPECT_EQ(uvo::detail::format_chars(target, Spec(0, 1), bytes, 4), 4u);
  EXPECT_EQ(uvo::detail::format_chars(target, Spec(0, 1, L' ', false, 3), bytes, 4), 3u);
  // The length 7 is given because a plain literal would end at the first zero byte.
  EXPECT_EQ(std::string(target.view()), std::string("a\0bca\0b", 7));
}

TEST(FormatPadded, FillThatIsNotOneUnitWritesNoPadding) {
  Utf8Locale locale;
  string_t narrow;
  // Two bytes in UTF-8: the piece is written without padding.
  EXPECT_EQ(uvo::detail::format_cstr(narrow, Spec(5, 1, L'\u00E9'), "ab"), 2u);
  EXPECT_EQ(narrow.view(), "ab");

  u16string_t wide;
  // This fill is a single UTF-16 unit, so the two digits get two units of padding to reach width
  // 4.
  EXPECT_EQ(uvo::detail::format_integer_u16(wide, Spec(4, 1, L'\u00E9'), 42, 10), 4u);
  EXPECT_EQ(wide.view(), u"\u00E9\u00E942");
  wide.clear();
  // A code point above 0xFFFF needs two UTF-16 units, so the padding is dropped and just the
  // digits are written.
  EXPECT_EQ(uvo::detail::format_integer_u16(wide, Spec(4, 1, static_cast<wchar_t>(0x1F600)), 42, 10), 2u);
  EXPECT_EQ(wide.view(), u"42");
}

}  // namespace
