/*
 * Checks how time texts and calendar fields become 64-bit counts of 100-nanosecond ticks. Most
 * cases go through the ticks helper, which expects success; tests for error codes and exceptions
 * call the functions directly. A text without a zone is read in the process's own time zone, so
 * the fixture sets a fixed zone before each body and a body may switch to another. Results of
 * parse_time_text count from 1601, while universal_to_ticks and local_to_ticks count from 1970.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>

#include "component/uvo/rtl/result.h"
#include "component/uvo/system/datetime/datetime.h"

namespace {

using uvo::datetime::calendar_fields_t;
using uvo::datetime::kTicksFrom1601To1970;
using uvo::datetime::kTicksPerSecond;
using uvo::datetime::parse_time_text;
using uvo::datetime::time_text_t;

constexpr auto kUtc = time_text_t::utc_time;
constexpr auto kGen = time_text_t::generalized_time;

// Runs each test under a fixed time zone and restores the process's zone afterwards.
class DateTime : public ::testing::Test {
 protected:
  // The old value is copied into a string because the pointer from getenv may no longer be valid
  // once setenv changes the variable.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    use_zone("UTC0");
  }
  void TearDown() override {
    // An unset TZ and an empty one are different states, so an empty optional leads to unsetenv
    // rather than to setting an empty text.
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // The C library picks up a changed TZ reliably only after tzset, so the two calls belong
  // together.
  static void use_zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

  // The expectation is not fatal: after a failed parse the test goes on with whatever t holds, and
  // the text is printed with the failure.
  static std::int64_t ticks(time_text_t form, const char* text) {
    std::int64_t t = 0;
    EXPECT_EQ(parse_time_text(text, form, t), uvo::sOk) << text;
    return t;
  }

 private:
  std::optional<std::string> saved_;
};

constexpr std::int64_t kEpoch = kTicksFrom1601To1970;

// Two-digit years turn at 50: "49" is 2049 and "50" is 1950. Seconds may be left out of the short
// form. An offset is subtracted to reach UTC, so half a second past midnight at +0100 gives
// 5000000 ticks less 3600 seconds. A fraction stops at microseconds: .1234567 gives 1234560 ticks,
// not 1234567.
TEST_F(DateTime, UniversalTexts) {
  struct Case {
    time_text_t form;
    const char* text;
    std::int64_t expected;
  } cases[] = {
      {kUtc, "700101000000Z", kEpoch},
      {kUtc, "7001010000Z", kEpoch},
      {kUtc, "491231235959Z", kEpoch + 2524607999 * kTicksPerSecond},  // 2049-12-31 23:59:59
      {kUtc, "500101000000Z", kEpoch - 631152000 * kTicksPerSecond},   // 1950-01-01
      {kUtc, "491231235959+0000", kEpoch + 2524607999 * kTicksPerSecond},
      {kGen, "19700101000000Z", kEpoch},
      {kGen, "19700101000000.5Z", kEpoch + 5000000},
      {kGen, "19700101000000.12Z", kEpoch + 1200000},
      {kGen, "19700101000000.1234Z", kEpoch + 1234000},
      // three digits of milliseconds, three of microseconds, the rest skipped
      {kGen, "19700101000000.1234567Z", kEpoch + 1234560},
      {kGen, "19700101000000.Z", kEpoch},
      {kGen, "19700101000000.5+0100", kEpoch + 5000000 - 3600 * kTicksPerSecond},
      {kGen, "16010101000000Z", 0},
      {kGen, "99991231235959Z", kEpoch + 253402300799 * kTicksPerSecond},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ticks(c.form, c.text), c.expected);
  }
}

// Fields beyond their range carry instead of failing. Month 13 of 2024 is January 2025, 30
// February 2024 is 1 March because that February has 29 days, and 24:60 is 01:00 on the next day.
// Noon at +0130 is 10:30 UTC.
TEST_F(DateTime, OffsetsAndCarriesMatchTheirUniversalForm) {
  struct Pair {
    const char* text;
    const char* same_as;
  } pairs[] = {
      {"20240101120000+0130", "20240101103000Z"},
      {"202401011200-0030", "202401011230Z"},
      {"20241301000000Z", "20250101000000Z"},
      {"20240230000000Z", "20240301000000Z"},
      {"20240101246000Z", "20240102010000Z"},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.text);
    EXPECT_EQ(ticks(kGen, p.text), ticks(kGen, p.same_as));
  }
}

// A text that ends too early gives eBufferTooSmall, and a wrong character gives eInvalidArgument.
// Month 00 is refused, although month 13 carries into the next year.
TEST_F(DateTime, TextErrors) {
  struct Case {
    time_text_t form;
    const char* text;
    uvo::result_t result;
  } cases[] = {
      {kUtc, "", uvo::eBufferTooSmall},
      {kUtc, "7001010000", uvo::eBufferTooSmall},
      {kUtc, "70010100000", uvo::eBufferTooSmall},
      {kUtc, "700101000000+", uvo::eBufferTooSmall},
      {kUtc, "700101000000+01", uvo::eBufferTooSmall},
      {kGen, "197", uvo::eBufferTooSmall},
      {kGen, "19700101000000.", uvo::eBufferTooSmall},
      {kGen, "20240001000000Z", uvo::eInvalidArgument},
      {kGen, "19x00101000000Z", uvo::eInvalidArgument},
      {kGen, "197001010000x0Z", uvo::eInvalidArgument},
      {kGen, "19700101000000.5X", uvo::eInvalidArgument},
      {kUtc, "700101000000+0x00", uvo::eInvalidArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The odd start value shows that a failed parse leaves the output untouched.
    std::int64_t t = 42;
    EXPECT_EQ(parse_time_text(c.text, c.form, t), c.result);
    EXPECT_EQ(t, 42);
  }
}

TEST_F(DateTime, LocalTextsGoThroughTheZone) {
  use_zone("ABC-3");  // three hours ahead of UTC, no daylight saving
  // POSIX zone texts count west as positive, so "ABC-3" lies east of Greenwich: local midnight is
  // 21:00 UTC on the day before, three hours short of the epoch.
  EXPECT_EQ(ticks(kUtc, "700101000000"), kEpoch - 3 * 3600 * kTicksPerSecond);
  EXPECT_EQ(ticks(kGen, "19700101030000.25"), kEpoch + 2500000);
  // Text after the seconds that is no zone or fraction is ignored.
  EXPECT_EQ(ticks(kGen, "19700101030000X1"), kEpoch);
  // mktime answers -1 for one second before the epoch; that is a time, not a failure.
  EXPECT_EQ(ticks(kGen, "19700101025959"), kEpoch - kTicksPerSecond);

  // Central European rules: summer time runs from the last Sunday in March to the last Sunday in
  // October. Noon is therefore 10:00 UTC in July and 11:00 UTC in January.
  use_zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(ticks(kGen, "20240701120000"), ticks(kGen, "20240701100000Z"));
  EXPECT_EQ(ticks(kGen, "20240101120000"), ticks(kGen, "20240101110000Z"));
}

TEST_F(DateTime, YearsBeforeTheTickScaleThrow) {
  std::int64_t t = 42;
  try {
    (void)parse_time_text("16001231235959Z", kGen, t);
    FAIL() << "no exception";
  } catch (const uvo::datetime::TimeSystemError& e) {
    // The exception carries a fixed line number and file text, so moving code in the
    // implementation must not change what it reports.
    EXPECT_EQ(e.line(), 108);
    EXPECT_STREQ(e.file(), "system/datetime/posix/datetime");
    EXPECT_EQ(e.result(), uvo::eInvalidArgument);
    EXPECT_EQ(e.message().view(), u"Cannot convert time to calendar representation 1600-12-31 23:59:59.000");
  }
  EXPECT_EQ(t, 42);
  calendar_fields_t f;
  // The month counts from zero, so 2 is printed as 03, and the year is padded to four digits.
  f.year = 7;
  f.month = 2;
  f.day = 4;
  // The message still ends in .000, which shows that the milliseconds given here do not reach it.
  f.milliseconds = 999;
  try {
    (void)uvo::datetime::universal_to_ticks(f);
    FAIL() << "no exception";
  } catch (const uvo::SystemException& e) {
    EXPECT_EQ(e.message().view(), u"Cannot convert time to calendar representation 0007-03-04 00:00:00.000");
  }
}

// The calendar arithmetic agrees with the C library's timegm across the whole range.
TEST_F(DateTime, UniversalArithmeticMatchesTimegm) {
  // With a fixed seed, a rerun on the same standard library draws the same dates again.
  std::mt19937 rng(1601);
  for (int i = 0; i < 2000; ++i) {
    calendar_fields_t f;
    f.year = std::uniform_int_distribution<int>(1601, 9999)(rng);
    f.month = std::uniform_int_distribution<int>(0, 11)(rng);
    // Stopping at day 28 keeps each draw a real date in whichever month was drawn.
    f.day = std::uniform_int_distribution<int>(1, 28)(rng);
    f.hour = std::uniform_int_distribution<int>(0, 23)(rng);
    f.minute = std::uniform_int_distribution<int>(0, 59)(rng);
    f.second = std::uniform_int_distribution<int>(0, 59)(rng);
    std::tm t{};
    t.tm_year = f.year - 1900;
    t.tm_mon = f.month;
    t.tm_mday = f.day;
    t.tm_hour = f.hour;
    t.tm_min = f.minute;
    t.tm_sec = f.second;
    // No kEpoch is added here, because both sides count from 1970. Dates before that year compare
    // as negative numbers.
    ASSERT_EQ(uvo::datetime::universal_to_ticks(f), static_cast<std::int64_t>(timegm(&t)) * kTicksPerSecond)
        << f.year << "-" << f.month + 1 << "-" << f.day;
    EXPECT_EQ(uvo::datetime::local_to_ticks(f), uvo::datetime::universal_to_ticks(f));  // the zone is UTC
  }
}

}  // namespace
