// Result-code texts and the errno mapping.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "component/uvo/rtl/result.h"

namespace {

using uvo::detail::errno_to_result;
using uvo::detail::framework_result_text;
using uvo::detail::platform_result_text;
using uvo::detail::system_result_text;

// Answer of the three lookups for a code they have no text for. The sweep below uses it to tell
// hits from misses, so a table entry with this very text would go uncounted.
constexpr std::string_view kUnknown = "Unknown result code";

struct TextRow {
  uvo::result_t code;
  std::string_view text;
};

// Edges of both tables, their gaps, and codes that a lookup ignoring the sign bit or the
// facility would answer wrongly.
constexpr TextRow kTextRows[] = {
    {0x00000000, "No error"},
    {0x00000001, "False"},
    {0x00000002, kUnknown},
    {0x00000043, kUnknown},
    {0x80000000, kUnknown},
    {0x80000001, "Interface not supported"},
    {0x80000002, kUnknown},
    {0x8000003F, kUnknown},
    {0x80000040, "Unexpected"},
    {0x80000043, "Not implemented"},
    {0x80000045, "Access denied"},
    {0x80000047, "Bad cast"},
    {0x80000048, kUnknown},
    {0x80000049, kUnknown},
    {0x8000004A, "Not matched"},
    {0x8000004E, kUnknown},
    {0x80000051, "Operation cancelled"},
    {0x80000052, kUnknown},
    {0x80000056, kUnknown},
    {0x80000057, "Method not found"},
    {0x80000152, "Exception with successful result code"},
    {0x80000313, "DateTime syntax error"},
    {0x80000314, kUnknown},
    {0x80000FFF, kUnknown},
    {0x800100FF, kUnknown},
    {0x80010100, "Unspecified platform error"},
    {0x80010109, "Invalid path name"},
    {0x8001010A, kUnknown},
    {0x8001010F, kUnknown},
    {0x80010110, "Cannot open an anonymous level security token"},
    {0x80010118, "System shutdown in progress"},
    {0x80010119, kUnknown},
    {0x00010100, kUnknown},
    {0x80060002, kUnknown},
    {0xA5531259, kUnknown},
    {0x7FFFFFFF, kUnknown},
    {0xFFFFFFFF, kUnknown},
};

TEST(ResultText, GeneralLookupAndTheTablePerFacility) {
  for (const TextRow& r : kTextRows) {
    SCOPED_TRACE(::testing::Message() << std::hex << r.code);
    EXPECT_EQ(platform_result_text(r.code), r.text);
    // Each table answers only its own facility.
    bool framework = uvo::facility(r.code) == 0;
    // A code such as 0x80060002 belongs to neither facility, so both flags are false and both
    // tables must answer kUnknown.
    bool platform = uvo::facility(r.code) == 1;
    EXPECT_EQ(framework_result_text(r.code), framework ? r.text : kUnknown);
    EXPECT_EQ(system_result_text(r.code), platform ? r.text : kUnknown);
  }
}

// Every code of the two facilities: how many have a text, and that no two share one.
TEST(ResultText, TablesHoldExactlyTheirCodes) {
  // Walks the 65536 codes from base and returns how many have a text of their own. With
  // with_positive it also walks 0 to 0xFFFF, the same facility without the sign bit.
  auto sweep = [](uvo::result_t base, std::string_view (*lookup)(uvo::result_t), bool with_positive) {
    std::set<std::string> texts;
    std::size_t known = 0;
    auto visit = [&](uvo::result_t code) {
      std::string_view t = lookup(code);
      EXPECT_FALSE(t.empty()) << std::hex << code;
      EXPECT_EQ(t, platform_result_text(code)) << std::hex << code;
      if (t != kUnknown) {
        ++known;
        // The set keeps copies of the texts; emplace reports false in second when two codes share
        // one.
        EXPECT_TRUE(texts.emplace(t).second) << t;
      }
    };
    // The end, base + 0xFFFF, is 0x8000FFFF or 0x8001FFFF for the two bases used, so the 32-bit
    // counter does not wrap and the loop ends.
    for (uvo::result_t c = base; c <= base + 0xFFFF; ++c) visit(c);
    if (with_positive) {
      for (uvo::result_t c = 0; c <= 0xFFFF; ++c) visit(c);
    }
    return known;
  };
  // The 64 includes non-negative codes such as 0 and 1, so this sweep needs the second range.
  EXPECT_EQ(sweep(0x80000000, framework_result_text, true), 64u);
  EXPECT_EQ(sweep(0x80010000, system_result_text, false), 19u);
}

struct ErrnoRow {
  // Unsigned, so an errno of -1 arrives as 0xFFFFFFFF and falls in the range above 0xFFFF.
  std::uint32_t error;
  uvo::result_t code;
  std::string_view text;
};

// Errors with a matching result code get it, and two may share one: 1 and 13 both give 0x80000045.
// Other values up to 0xFFFF go into the low 16 bits under 0x80060000, so 76 (0x4C) becomes
// 0x8006004C. From 0x10000 on they no longer fit, and the unspecified platform error stands in.
TEST(ResultText, ErrnoMapping) {
  const ErrnoRow rows[] = {
      {0, 0, "No error"},
      {1, 0x80000045, "Access denied"},
      {2, 0x80010102, "File not found"},
      {3, 0x80060003, kUnknown},
      {12, 0x80000041, "Out of memory"},
      {13, 0x80000045, "Access denied"},
      {14, 0x8006000E, kUnknown},
      {26, 0x8000004F, "Locked"},
      {75, 0x80000044, "Buffer too small"},
      {76, 0x8006004C, kUnknown},
      {100, 0x80060064, kUnknown},
      {0xFFFF, 0x8006FFFF, kUnknown},
      {0x10000, 0x80010100, "Unspecified platform error"},
      {static_cast<std::uint32_t>(-1), 0x80010100, "Unspecified platform error"},
  };
  for (const ErrnoRow& r : rows) {
    SCOPED_TRACE(r.error);
    EXPECT_EQ(errno_to_result(r.error), r.code);
    EXPECT_EQ(platform_result_text(errno_to_result(r.error)), r.text);
  }
}

}  // namespace
