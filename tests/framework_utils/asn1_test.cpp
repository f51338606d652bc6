/*
 * Checks the ASN.1 element iterator and the object identifier text conversion against octet
 * sequences written out by hand. The case tables hold the input as text; octets() turns it into a
 * vector, over() places an iterator at its start, and hex() and describe() turn results back into
 * text for comparison. The tests go from header decoding, through walking and entering elements,
 * to converting contents into a variant and encoding dotted identifiers. Iterators are built from
 * pointers into the vector, so it has to stay alive and unchanged while they are used.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "component/uvo/rtl/result.h"
#include "component/uvo/system/datetime/datetime.h"
#include "component/uvo/types/variant.h"
#include "component/uvo/util/asn1/element_iterator.h"

namespace {

using uvo::asn1::element_iterator;
namespace kind = uvo::types::variant_kind;

// Octets from hex text ("30 03 02 01 05"); characters in quotes are taken as they are
// ('17 0D "700101000000Z"'). The vector has exactly the octets' size, so ASan sees over-reads.
std::vector<std::uint8_t> octets(std::string_view text) {
  std::vector<std::uint8_t> out;
  // The loop header does not advance i; each branch moves it past what it consumed.
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == ' ') {
      ++i;
    } else if (c == '"') {
      // A quote needs its closing partner, since close bounds the copy and sets where parsing
      // resumes. Spaces inside the quotes are kept as octets.
      std::size_t close = text.find('"', i + 1);
      for (std::size_t k = i + 1; k < close; ++k) out.push_back(static_cast<std::uint8_t>(text[k]));
      i = close + 1;
    } else {
      // An octet is written with two hex digits, because i moves by two characters whatever stoul
      // made of them. Text that is not hex makes stoul throw.
      out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  out.shrink_to_fit();
  return out;
}

// The inverse of octets() for unquoted text: upper case, one space between octets, and an empty
// string for no octets. Expected values in the tables have to use the same form.
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

element_iterator over(const std::vector<std::uint8_t>& data) {
  return element_iterator(data.data(), data.data() + data.size());
}

// The result of read_header on `header`, seen through next() from a NULL element before it.
uvo::result_t header_result(std::string_view header) {
  // A constructor cannot return a code, so the header under test is put behind a valid two-octet
  // element and reached by a step that can.
  auto data = octets(std::string("05 00 ") + std::string(header));
  auto it = over(data);
  EXPECT_TRUE(it.has_element());
  return it.next();
}

// Rows that expect a failure set just the text and the result; the remaining fields are not looked
// at for them. header_size counts the identifier and length octets.
struct HeaderCase {
  const char* hex;
  uvo::result_t result;
  std::int32_t tag_class = 0;
  std::int32_t tag = 0;
  bool constructed = false;
  std::uint32_t length = 0;
  std::size_t header_size = 0;
};

TEST(Asn1Header, ReadsIdentifiersAndLengths) {
  // In 1F 81 00 01 41 the low five bits of 1F announce a high tag number, 81 00 gives 1 * 128 + 0
  // = 128, and 01 is the length, so the header has 4 octets. The result depends on where a defect
  // sits: 04 84 FF FF FF FF gives eInvalidSize by itself, but eUnexpected inside an
  // indefinite-length element, as do the other rows whose closing 00 00 cannot be reached.
  const HeaderCase cases[] = {
      {"30 03 02 01 05", uvo::sOk, 0, 16, true, 3, 2},
      {"1F 81 00 01 41", uvo::sOk, 0, 128, false, 1, 4},
      {"DF FF FF FF 7F 00", uvo::sOk, 3, 0x0FFFFFFF, false, 0, 6},
      {"5F 81 80 80 80 00 00", uvo::sOk, 1, 0, false, 0, 7},  // beyond four tag octets the number reads 0
      {"04 84 00 00 00 01 41", uvo::sOk, 0, 4, false, 1, 6},
      {"A2 81 01 05", uvo::sOk, 2, 2, true, 1, 3},
      {"04 00", uvo::sOk, 0, 4, false, 0, 2},
      {"04 85 00 00 00 00 01 41", uvo::eNotSupported},
      {"04 84 FF FF FF FF 41", uvo::eInvalidSize},  // four-octet length past the data
      {"04 84 00 00 00 05 41", uvo::eInvalidSize},
      {"04 02 41", uvo::eInvalidSize},
      {"04", uvo::eBufferTooSmall},
      {"1F 81", uvo::eBufferTooSmall},
      {"1F 81 00", uvo::eBufferTooSmall},
      {"04 82 00", uvo::eBufferTooSmall},
      {"04 81 00", uvo::eBufferTooSmall},  // a long-form length must be followed by contents
      {"24 80", uvo::eUnexpected},
      {"24 80 04 01 41", uvo::eUnexpected},
      {"24 80 04 05 41 00 00", uvo::eUnexpected},
      {"24 80 04 85 00 00 00 00 01 41 00 00", uvo::eUnexpected},
      {"24 80 04 84 FF FF FF FF 00 00", uvo::eUnexpected},
      {"24 80 1F 81", uvo::eUnexpected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(header_result(c.hex), c.result);
    auto data = octets(c.hex);
    auto it = over(data);
    // The same header is now read by the constructor, without an element before it, so both ways
    // into the header reader have to agree on success.
    ASSERT_EQ(it.has_element(), c.result == uvo::sOk);
    if (c.result != uvo::sOk) {
      // A refused first header leaves the iterator empty, unlike one that has walked past its last
      // element, which has no element but is not empty.
      EXPECT_TRUE(it.empty());
      continue;
    }
    EXPECT_EQ(it.tag_class(), c.tag_class);
    EXPECT_EQ(it.tag(), c.tag);
    EXPECT_EQ(it.constructed(), c.constructed);
    EXPECT_EQ(it.length(), c.length);
    std::span<const std::uint8_t> content, whole;
    ASSERT_EQ(it.content(content), uvo::sOk);
    ASSERT_EQ(it.whole(whole), uvo::sOk);
    // Comparing addresses, not just octets, shows that the spans view the input itself and do not
    // refer to a copy.
    EXPECT_EQ(whole.data(), data.data());
    EXPECT_EQ(content.data(), data.data() + c.header_size);
    EXPECT_EQ(content.size(), c.length);
    EXPECT_EQ(whole.size(), c.header_size + c.length);
  }
}

// The length of an indefinite-length element runs from behind its 0x80 octet up to and
// including the end-of-contents that closes it; identifiers are read in full at every level.
TEST(Asn1Header, IndefiniteLengthsNestAndReadHighTagNumbers) {
  // In the second row the contents after 30 80 are 24 80, 04 01 41 and two pairs of 00 00, which
  // makes 9; the 05 00 behind them belongs to the next element. In the row with 1F 81 00 02 00 00,
  // the identifier is 1F 81 00 and the length is 02, so the first 00 00 is content and only the
  // second pair closes the outer element: 6 + 2 = 8.
  struct Case {
    const char* hex;
    std::int32_t tag;
    std::uint32_t length;
  } cases[] = {
      {"24 80 04 01 41 04 01 42 00 00", 4, 8},
      {"30 80 24 80 04 01 41 00 00 00 00 05 00", 16, 9},
      {"30 80 30 80 30 80 00 00 00 00 00 00", 16, 10},
      // the element's own identifier has a high tag number
      {"3F 81 00 80 04 01 41 00 00", 128, 5},
      // a nested high tag number whose second octet looks like a long-form length
      {"24 80 1F 81 00 02 00 00 00 00", 4, 8},
      // nested indefinite elements with high tag numbers
      {"3F 81 00 80 3F 82 00 80 00 00 00 00", 128, 8},
      // long-form lengths inside
      {"30 80 04 81 02 41 42 00 00", 16, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    auto data = octets(c.hex);
    auto it = over(data);
    ASSERT_TRUE(it.has_element());
    EXPECT_EQ(it.tag(), c.tag);
    EXPECT_EQ(it.length(), c.length);
    std::span<const std::uint8_t> content;
    ASSERT_EQ(it.content(content), uvo::sOk);
    // last(2) requires at least two octets, so this check has to come first and stop the test.
    ASSERT_GE(content.size(), 2u);
    EXPECT_EQ(hex(content.last(2)), "00 00");
  }
}

TEST(Asn1Iterator, WalksEntersAndEndsWithNotFound) {
  auto data = octets("30 03 02 01 05");
  auto it = over(data);
  ASSERT_TRUE(it.has_element());
  EXPECT_EQ(it.tag(), 16);
  element_iterator inner;
  ASSERT_EQ(it.enter(inner), uvo::sOk);
  ASSERT_TRUE(inner.has_element());
  uvo::types::variant_t v;
  ASSERT_EQ(inner.read_value(v), uvo::sOk);
  EXPECT_EQ(v.kind(), kind::i64);
  EXPECT_EQ(v.scalar<std::int64_t>(), 5);

  // Stepping off the last element gives eNotFound once; a further step gives eNotReady. From then
  // on the iterator has no element but does not count as empty, and the accessors below answer
  // eInvalidState.
  EXPECT_EQ(inner.next(), uvo::eNotFound);
  EXPECT_FALSE(inner.has_element());
  EXPECT_FALSE(inner.empty());
  EXPECT_EQ(inner.next(), uvo::eNotReady);
  std::span<const std::uint8_t> range;
  EXPECT_EQ(inner.content(range), uvo::eInvalidState);
  EXPECT_EQ(inner.whole(range), uvo::eInvalidState);
  EXPECT_EQ(inner.enter(it), uvo::eInvalidState);
  EXPECT_EQ(inner.read_value(v), uvo::eInvalidState);

  // A default-constructed iterator has no range at all. Its next() gives eInvalidState where an
  // exhausted one gives eNotReady, so callers can tell the two apart.
  element_iterator none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.next(), uvo::eInvalidState);
  EXPECT_EQ(none.read_header(), uvo::eNotFound);
  EXPECT_EQ(none.content(range), uvo::eInvalidState);

  // Entering an element without contents gives an empty iterator.
  auto empty_seq = octets("30 00");
  auto e = over(empty_seq);
  // inner still holds the exhausted state from above, and enter() has to replace it. The call
  // succeeds even though there is nothing inside, so a caller must check for an element before
  // reading.
  ASSERT_EQ(e.enter(inner), uvo::sOk);
  EXPECT_TRUE(inner.empty());
}

TEST(Asn1Iterator, WalksIndefiniteChildrenUpToTheirEndOfContents) {
  auto data = octets("30 80 02 01 01 30 80 02 01 02 00 00 00 00");
  auto it = over(data);
  ASSERT_TRUE(it.has_element());
  element_iterator child;
  ASSERT_EQ(it.enter(child), uvo::sOk);
  EXPECT_EQ(child.tag(), 2);
  ASSERT_EQ(child.next(), uvo::sOk);
  EXPECT_EQ(child.tag(), 16);
  // The nested contents are 02 01 02 and the closing 00 00, 5 octets in all.
  EXPECT_EQ(child.length(), 5u);
  element_iterator grandchild;
  ASSERT_EQ(child.enter(grandchild), uvo::sOk);
  uvo::types::variant_t v;
  ASSERT_EQ(grandchild.read_value(v), uvo::sOk);
  EXPECT_EQ(v.scalar<std::int64_t>(), 2);
  // The closing 00 00 is part of an indefinite-length element's contents, so the walk delivers it
  // as an element with tag 0 and length 0 before it ends. Code that loops over such children has
  // to expect it.
  ASSERT_EQ(child.next(), uvo::sOk);  // the end-of-contents
  EXPECT_EQ(child.tag(), 0);
  EXPECT_EQ(child.length(), 0u);
  EXPECT_EQ(child.next(), uvo::eNotFound);
}

// 82 is context-specific with tag number 2. Judged by its number alone it would pass for an
// INTEGER, so read_value has to look at the class as well; the refusal leaves the variant empty.
TEST(Asn1Iterator, OtherClassesHaveContentButNoValue) {
  auto data = octets("82 02 41 42");
  auto it = over(data);
  uvo::types::variant_t v;
  EXPECT_EQ(it.read_value(v), uvo::eNotSupported);
  EXPECT_EQ(v.kind(), kind::empty);
  std::span<const std::uint8_t> content;
  ASSERT_EQ(it.content(content), uvo::sOk);
  EXPECT_EQ(hex(content), "41 42");
}

// A kind of 0 on a failing row means that the variant is not examined. A failing row that does
// name a kind also fixes what the variant holds after the failure.
struct ValueCase {
  const char* hex;
  uvo::result_t result;
  std::uint32_t kind = 0;
  // kind 6, 12: decimal value; kind 4103: hex octets; kind 14: the text; kind 15: UTF-8 text.
  std::string expected = {};
};

// Gives the variant's value as text for comparison with the table. Kinds without a case, null
// among them, yield an empty string just as empty values do, so the kind has to be compared
// separately.
std::string describe(const uvo::types::variant_t& v) {
  switch (v.kind()) {
    case kind::boolean: return v.as_bool() ? "true" : "false";
    case kind::i64:
    case kind::datetime: return std::to_string(v.scalar<std::int64_t>());
    case kind::byte_vector: return hex({v.bytes().begin(), v.bytes().end()});
    case kind::string: return std::string(v.string().view());
    case kind::u16string: {
      std::string out;
      // UTF-16 units are shown one by one, so a character beyond U+FFFF appears as its surrogate
      // pair: F0 9F 98 80 reads D83D DE00. A space, four digits and the terminator need 6 of the 8
      // characters in buf.
      for (char16_t u : v.u16string()) {
        char buf[8];
        std::snprintf(buf, sizeof(buf), "%s%04X", out.empty() ? "" : " ", static_cast<unsigned>(u));
        out += buf;
      }
      return out;
    }
    default: return {};
  }
}

// BIT STRING 03 03 04 F0 AF has 4 unused bits: AF loses its low four bits and becomes A0, then the
// bits of each octet are reversed, giving 0F 05. INTEGER contents of up to 8 octets become a
// signed number, FF 7F being -129, while 9 octets are kept as raw bytes. In an OBJECT IDENTIFIER
// the first octet joins two arcs, 2A = 42 = 40 * 1 + 2, and 86 48 is 6 * 128 + 72 = 840.
TEST(Asn1Value, ConvertsUniversalTypes) {
  // Non-empty constructed OCTET STRINGs are joined from primitive segments up to an
  // end-of-contents, so the definite-length 24 06 row ends in eNotFound though its segments are
  // readable. A BMPString with an odd length drops its last octet. Times are counted in 100 ns
  // ticks from the start of 1601: one second past 1970 adds 10,000,000 to the 1970 value.
  const ValueCase cases[] = {
      {"01 01 00", uvo::sOk, kind::boolean, "false"},
      {"01 01 7F", uvo::sOk, kind::boolean, "true"},
      {"01 02 00 00", uvo::eInvalidSize},
      {"01 00", uvo::eInvalidSize},
      // INTEGER: sign extension from the first octet
      {"02 01 05", uvo::sOk, kind::i64, "5"},
      {"02 01 FF", uvo::sOk, kind::i64, "-1"},
      {"02 01 80", uvo::sOk, kind::i64, "-128"},
      {"02 02 00 80", uvo::sOk, kind::i64, "128"},
      {"02 02 FF 7F", uvo::sOk, kind::i64, "-129"},
      {"02 08 7F FF FF FF FF FF FF FF", uvo::sOk, kind::i64, "9223372036854775807"},
      {"02 08 80 00 00 00 00 00 00 00", uvo::sOk, kind::i64, "-9223372036854775808"},
      {"02 09 01 02 03 04 05 06 07 08 09", uvo::sOk, kind::byte_vector, "01 02 03 04 05 06 07 08 09"},
      {"02 00", uvo::eInvalidSize},
      {"0A 01 03", uvo::sOk, kind::i64, "3"},
      // BIT STRING: bit order reversed, unused bits cleared
      {"03 02 07 80", uvo::sOk, kind::byte_vector, "01"},
      {"03 03 04 F0 AF", uvo::sOk, kind::byte_vector, "0F 05"},
      {"03 01 00", uvo::sOk, kind::byte_vector, ""},
      {"03 02 08 00", uvo::eInvalidSize},
      {"23 02 00 00", uvo::eNotSupported},
      // OCTET STRING, primitive and constructed
      {"04 02 41 42", uvo::sOk, kind::byte_vector, "41 42"},
      {"04 00", uvo::sOk, kind::byte_vector, ""},
      {"24 00", uvo::sOk, kind::byte_vector, ""},
      {"24 80 04 01 41 04 01 42 00 00", uvo::sOk, kind::byte_vector, "41 42"},
      {"24 80 04 00 04 02 41 42 00 00", uvo::sOk, kind::byte_vector, "41 42"},
      {"24 06 04 01 41 04 01 42", uvo::eNotFound},
      {"24 80 24 80 04 01 41 00 00 00 00", uvo::eNotSupported},
      {"24 80 05 00 00 00", uvo::eNotSupported},
      {"24 80 84 01 41 00 00", uvo::eNotSupported},
      {"24 80 04 01 41 00 01 00 00 00", uvo::eNotSupported},
      {"24 03 41 42 43", uvo::eNotSupported},  // no readable segment
      // NULL
      {"05 00", uvo::sOk, kind::null},
      {"05 01 00", uvo::eInvalidSize},
      // OBJECT IDENTIFIER
      {"06 06 2A 86 48 86 F7 0D", uvo::sOk, kind::string, "1.2.840.113549"},
      {"06 03 55 04 03", uvo::sOk, kind::string, "2.5.4.3"},
      {"06 01 50", uvo::sOk, kind::string, "2.0"},
      {"06 01 27", uvo::sOk, kind::string, "0.39"},
      {"06 05 2A FF FF FF 7F", uvo::sOk, kind::string, "1.2.268435455"},
      {"06 00", uvo::sOk, kind::string, ""},
      {"06 06 2A 81 80 80 80 01", uvo::eNotSupported, kind::string, ""},
      {"06 07 2A 86 48 86 F7 0D 81", uvo::eBufferTooSmall, kind::string, ""},  // last subidentifier cut off
      {"06 01 86", uvo::eBufferTooSmall, kind::string, ""},
      // UTF8String
      {"0C 02 C3 A9", uvo::sOk, kind::u16string, "00E9"},
      {"0C 03 41 E2 82", uvo::eInvalidArgument},
      {"0C 01 C3", uvo::eInvalidArgument},
      {"0C 01 80", uvo::eInvalidArgument},
      {"0C 01 F8", uvo::eInvalidArgument},
      {"0C 04 F0 9F 98 80", uvo::sOk, kind::u16string, "D83D DE00"},
      {"0C 05 41 E2 82 AC 42", uvo::sOk, kind::u16string, "0041 20AC 0042"},
      {"0C 04 F4 90 80 80", uvo::eInvalidArgument},  // above U+10FFFF
      {"0C 00", uvo::sOk, kind::u16string, ""},
      {"2C 00", uvo::sOk, kind::u16string, ""},
      {"2C 02 41 42", uvo::eNotImplemented},
      // narrow strings
      {"13 02 \"AB\"", uvo::sOk, kind::string, "AB"},
      {"16 03 \"a@b\"", uvo::sOk, kind::string, "a@b"},
      {"1B 01 \"x\"", uvo::sOk, kind::string, "x"},
      {"16 00", uvo::sOk, kind::string, ""},
      {"36 02 \"AB\"", uvo::eNotImplemented},
      // BMPString
      {"1E 02 00 41", uvo::sOk, kind::u16string, "0041"},
      {"1E 03 04 30 42", uvo::sOk, kind::u16string, "0430"},
      {"3E 02 00 41", uvo::eNotImplemented},
      // times
      {"17 0D \"700101000000Z\"", uvo::sOk, kind::datetime, "116444736000000000"},
      {"18 0F \"19700101000001Z\"", uvo::sOk, kind::datetime, "116444736010000000"},
      {"17 00", uvo::eBufferTooSmall},
      {"37 02 \"70\"", uvo::eNotImplemented},
      {"17 0A \"7001010000\"", uvo::eBufferTooSmall},
      // tags without a value
      {"00 00", uvo::eNotSupported},
      {"07 00", uvo::eNotSupported},
      {"10 00", uvo::eNotSupported},
      {"1F 1F 00", uvo::eNotSupported},
      {"42 01 00", uvo::eNotSupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    auto data = octets(c.hex);
    auto it = over(data);
    // The rows have headers that can be read, so a failure expected below comes from the
    // conversion and not from the header.
    ASSERT_TRUE(it.has_element());
    uvo::types::variant_t v;
    EXPECT_EQ(it.read_value(v), c.result);
    // The OBJECT IDENTIFIER rows that fail name a kind: the variant must then hold an empty
    // string, with none of the arcs decoded before the error.
    if (c.result == uvo::sOk || c.kind != 0) {
      EXPECT_EQ(v.kind(), c.kind);
      EXPECT_EQ(describe(v), c.expected);
    }
  }
}

// The variant starts with a value of another kind, so that leftovers of the old string would show
// up in the kind or the octets.
TEST(Asn1Value, ReplacesThePreviousValue) {
  uvo::types::variant_t v;
  v.set_string("previous");
  auto data = octets("04 03 01 02 03");
  ASSERT_EQ(over(data).read_value(v), uvo::sOk);
  EXPECT_EQ(v.kind(), kind::byte_vector);
  EXPECT_EQ(hex({v.bytes().begin(), v.bytes().end()}), "01 02 03");
  // A failing time text leaves the value alone.
  auto bad = octets("17 03 \"70X\"");
  EXPECT_EQ(over(bad).read_value(v), uvo::eBufferTooSmall);
  EXPECT_EQ(v.kind(), kind::byte_vector);
}

// The time is one second before 1601, where the tick count starts. This is reported by an
// exception and not by a result code, so callers of read_value have to be ready for both.
TEST(Asn1Value, TimeBeforeTheTickScaleThrows) {
  auto data = octets("18 0F \"16001231235959Z\"");
  uvo::types::variant_t v;
  try {
    (void)over(data).read_value(v);
    // Reached only if read_value returns normally, whatever code it gives.
    FAIL() << "no exception";
  } catch (const uvo::datetime::TimeSystemError& e) {
    // The reported line, file and code are all fixed here, so a change to any of them in the
    // exception fails the test.
    EXPECT_EQ(e.line(), 108);
    EXPECT_STREQ(e.file(), "system/datetime/posix/datetime");
    EXPECT_EQ(e.result(), uvo::eInvalidArgument);
  }
}

TEST(Asn1Oid, EncodesDottedText) {
  // The first two arcs are joined as 40 * first + second: 2.175 gives 80 + 175 = 255, written as
  // 81 7F, and 2.176, which would give 256, is refused. A lone first arc succeeds but writes
  // nothing. Malformed text gives eInvalidArgument, an arc that is too large eBufferTooSmall.
  struct Case {
    const char* text;
    uvo::result_t result;
    const char* octets;
  } cases[] = {
      {"1.2.0.5", uvo::sOk, "2A 00 05"},
      {"1.2.840.113549", uvo::sOk, "2A 86 48 86 F7 0D"},
      {"2.5.4.3", uvo::sOk, "55 04 03"},
      {"2.175", uvo::sOk, "81 7F"},
      {"1.2.268435455", uvo::sOk, "2A FF FF FF 7F"},
      {"1.2.2684354559", uvo::sOk, "2A 89 FF FF FF 7F"},  // the largest arc the text reader takes
      {"", uvo::sOk, ""},
      {"1", uvo::sOk, ""},
      {"2.176", uvo::eInvalidArgument, ""},
      {"7.0", uvo::eInvalidArgument, ""},
      {"1.a", uvo::eInvalidArgument, ""},
      {"1.2 ", uvo::eInvalidArgument, ""},
      {"1..2", uvo::eInvalidArgument, ""},
      {"1.2.", uvo::eInvalidArgument, ""},
      {".1.2", uvo::eInvalidArgument, ""},
      {"1.2.26843545600", uvo::eBufferTooSmall, ""},
      {"1.2.5.99999999999999999999999", uvo::eBufferTooSmall, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The vector starts with one octet to show that encode_oid appends. On failure it must be left
    // with just that octet, even when earlier arcs such as 1.2.5 were good.
    uvo::types::vector_t<std::uint8_t> out{0x06};
    EXPECT_EQ(uvo::asn1::encode_oid(c.text, out), c.result);
    // The space is added only if octets follow, to match the form hex() produces.
    std::string expected = *c.octets ? std::string("06 ") + c.octets : "06";
    EXPECT_EQ(hex({out.begin(), out.end()}), expected);
  }
}

TEST(Asn1Oid, TextRoundTrips) {
  for (const char* text : {"1.2.840.113549.1.1.11", "1.3.6.1.5.5.2", "1.2.840.48018.1.2.2", "0.0", "2.99.0.1"}) {
    SCOPED_TRACE(text);
    uvo::types::vector_t<std::uint8_t> encoded;
    ASSERT_EQ(uvo::asn1::encode_oid(text, encoded), uvo::sOk);
    uvo::types::string_t decoded;
    // oid_to_text takes the contents alone, without the 06 identifier and the length, which is
    // also what encode_oid writes.
    ASSERT_EQ(uvo::asn1::detail::oid_to_text({encoded.begin(), encoded.end()}, decoded), uvo::sOk);
    EXPECT_EQ(decoded.view(), text);
  }
}

}  // namespace
