/*
 * Turns ASN.1 time text into ticks since 1601. parse_time_text reads the fields left to right
 * through a time_reader, which holds the position, then picks a converter: local_to_ticks when no
 * zone is given, universal_to_ticks for "Z" or a numeric offset. Both converters return whole
 * seconds counted from 1970, so the parser itself adds the fraction, the offset and the shift to
 * 1601. Text errors come back as results, while a date that a converter rejects throws
 * TimeSystemError.
 */
#include "component/uvo/system/datetime/datetime.h"

#include <cstddef>
#include <cstdio>
#include <ctime>

namespace uvo::datetime {

namespace {

// Ticks of one zone-offset minute.
constexpr std::int64_t kTicksPerMinute = 60 * kTicksPerSecond;
// Earliest year the tick scale can express.
constexpr std::int32_t kFirstYear = 1601;

types::u16string_t error_message(const calendar_fields_t& f) {
  char stamp[96];
  int n = std::snprintf(stamp, sizeof(stamp), "%04d-%02d-%02d %02d:%02d:%02d.000", f.year, f.month + 1, f.day,
                        f.hour, f.minute, f.second);
  constexpr std::u16string_view prefix = u"Cannot convert time to calendar representation ";
  types::u16string_t text(prefix);
  // snprintf returns the untruncated length, or a negative value on failure, so the loop is also
  // bounded by the buffer and copies nothing on failure. The stamp is ASCII, so each char widens
  // directly.
  for (int i = 0; i < n && i < static_cast<int>(sizeof(stamp)) - 1; ++i) {
    text.push_back(static_cast<char16_t>(stamp[i]));
  }
  return text;
}

enum class zone_t { local, universal, offset };

class time_reader {
 public:
  explicit time_reader(std::string_view text) noexcept : text_(text) {}

  bool at_end() const noexcept { return pos_ >= text_.size(); }
  char peek() const noexcept { return text_[pos_]; }
  void skip() noexcept { ++pos_; }

  // n decimal digits: too few characters 0x80000044, a non-digit 0x80000046.
  result_t digits(std::size_t n, std::int32_t& value) noexcept {
    // The length is tested before the characters, so a short text that also holds a bad character
    // reports the missing field. Position and value change only on success.
    if (text_.size() - pos_ < n) return eBufferTooSmall;
    std::int32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9') return eInvalidArgument;
      v = v * 10 + (c - '0');
    }
    pos_ += n;
    value = v;
    return sOk;
  }

  // A run of digits read as a decimal fraction: the first three give milliseconds, the next
  // three microseconds (a short group is scaled: "5" is 500); further digits are skipped.
  void fraction(std::int32_t& ms, std::int32_t& us) noexcept {
    std::int32_t groups[2] = {0, 0};
    std::size_t count = 0;
    for (; !at_end() && peek() >= '0' && peek() <= '9'; skip(), ++count) {
      if (count < 6) groups[count / 3] = groups[count / 3] * 10 + (peek() - '0');
    }
    for (std::size_t g = 0; g < 2; ++g) {
      // used counts the digits from group g onwards. "1234" gives groups 123 and 4, and the second
      // is scaled to 400; an empty group stays 0.
      std::size_t used = count > 3 * g ? count - 3 * g : 0;
      for (std::size_t k = used; used > 0 && k < 3; ++k) groups[g] *= 10;
    }
    ms = groups[0];
    us = groups[1];
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

TimeSystemError::TimeSystemError(std::int32_t line, const calendar_fields_t& fields)
    : ExceptionBase(kFile, line, eInvalidArgument, error_message(fields)) {}

std::int64_t universal_to_ticks(const calendar_fields_t& f) {
  if (f.year < kFirstYear) throw TimeSystemError(108, f);
  // Days since 1970-01-01 by the civil calendar, month counted 1-12.
  std::int64_t month = f.month + 1;
  // The year is counted from March, so January and February become months 10 and 11 of the year
  // before and a leap day falls last. For 1970-01-01, a = 1, y = 6769 and m = 10, and the sum
  // comes to day 0.
  std::int64_t a = (14 - month) / 12;
  std::int64_t y = f.year + 4800 - a;
  std::int64_t m = month + 12 * a - 3;
  std::int64_t days = f.day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 2472633;
  return (((days * 24 + f.hour) * 60 + f.minute) * 60 + f.second) * kTicksPerSecond;
}

std::int64_t local_to_ticks(const calendar_fields_t& f) {
  std::tm t{};
  t.tm_year = f.year - 1900;
  t.tm_mon = f.month;
  t.tm_mday = f.day;
  t.tm_hour = f.hour;
  t.tm_min = f.minute;
  t.tm_sec = f.second;
  // A negative value makes mktime work out itself whether daylight saving time applies.
  t.tm_isdst = -1;
  // -1 is also the answer for one second before the epoch; mktime fills tm_wday only when
  // it succeeds.
  t.tm_wday = -1;
  std::time_t seconds = std::mktime(&t);
  if (seconds == static_cast<std::time_t>(-1) && t.tm_wday == -1) throw TimeSystemError(84, f);
  return static_cast<std::int64_t>(seconds) * kTicksPerSecond;
}

result_t parse_time_text(std::string_view text, time_text_t form, std::int64_t& ticks) {
  time_reader in(text);
  calendar_fields_t f;
  zone_t zone = zone_t::local;
  char sign = '+';
  std::int32_t offset_hours = 0;
  std::int32_t offset_minutes = 0;

  std::int32_t month = 0;
  result_t r = in.digits(form == time_text_t::utc_time ? 2 : 4, f.year);
  if (r == sOk) r = in.digits(2, month);
  if (r == sOk && month == 0) r = eInvalidArgument;
  if (r == sOk) r = in.digits(2, f.day);
  if (r == sOk) r = in.digits(2, f.hour);
  if (r == sOk) r = in.digits(2, f.minute);
  if (r != sOk) return r;
  f.month = month - 1;
  // Seconds may be left out only when a zone follows the minutes; text that ends here is
  // incomplete.
  if (in.at_end()) return eBufferTooSmall;

  bool want_offset = false;
  char c = in.peek();
  if (c == 'Z') {
    zone = zone_t::universal;
  } else if (c == '+' || c == '-') {
    want_offset = true;
  } else {
    if ((r = in.digits(2, f.second)) != sOk) return r;
    if (!in.at_end()) {
      c = in.peek();
      if (c == 'Z') {
        zone = zone_t::universal;
      } else if (c == '+' || c == '-') {
        want_offset = true;
      } else if (c == '.') {
        in.skip();
        if (in.at_end()) return eBufferTooSmall;
        in.fraction(f.milliseconds, f.microseconds);
        if (!in.at_end()) {
          c = in.peek();
          if (c == 'Z') {
            zone = zone_t::universal;
          } else if (c == '+' || c == '-') {
            want_offset = true;
          } else {
            return eInvalidArgument;
          }
        }
      }
      // Any other character after the seconds: local time, the rest is ignored.
    }
  }
  if (want_offset) {
    // Whichever branch asked for an offset left its sign character in c, with the reader still
    // standing on it.
    sign = c;
    in.skip();
    if ((r = in.digits(2, offset_hours)) != sOk) return r;
    if ((r = in.digits(2, offset_minutes)) != sOk) return r;
    zone = zone_t::offset;
  }

  // Two-digit years cover 1950 to 2049: 49 becomes 2049 and 50 becomes 1950. This must come before
  // the conversion, which rejects years before 1601.
  if (form == time_text_t::utc_time) f.year += f.year > 49 ? 1900 : 2000;

  std::int64_t value = zone == zone_t::local ? local_to_ticks(f) : universal_to_ticks(f);
  value += static_cast<std::int64_t>(f.milliseconds) * 10000 + static_cast<std::int64_t>(f.microseconds) * 10;
  if (zone == zone_t::offset) {
    std::int64_t offset = (static_cast<std::int64_t>(offset_hours) * 60 + offset_minutes) * kTicksPerMinute;
    // A zone ahead of UTC shows a later clock time, so its offset is subtracted: 12:00 with +0200
    // is 10:00 UTC.
    value += sign == '+' ? -offset : offset;
  }
  // ticks is written only here, so no earlier return or throw touches it.
  ticks = value + kTicksFrom1601To1970;
  return sOk;
}

}  // namespace uvo::datetime
