/*
 * Writes formatted items into a buffer lent by a tracer. begin_record obtains the buffer and ties
 * a stream to the caller's handle, which must outlive the stream. The write functions work out an
 * item's full length first, because leading padding has to go out before the text, and then pass
 * the pieces through put and pad to reserve, which grows the record when it is full. The handle's
 * buffer pointer tells whether a record is still open; commit hands the record over and clears it.
 * Failed growth drops output silently instead of reporting an error.
 */
#include "component/uvo/trace/tracer.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/text/utf.h"

namespace uvo::trace {
namespace {

std::uint32_t adjust_of(std::uint32_t f) { return f & flags::adjustfield; }

// Returns the UTF-8 length of the character at i and moves i past it, by two units for a surrogate
// pair. write_utf16 uses it both to count and to write, so the two passes agree.
std::size_t utf8_units(const char16_t* t, std::size_t n, std::size_t& i) {
  char16_t u = t[i];
  if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
    i += 2;
    return 4;
  }
  ++i;
  return u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
}

// A number's text: digits at the end of buf, and the prefix ("0x", "0" or "-") that goes in front.
struct number_text_t {
  char buf[24];  // 22 octal digits for 64 bits
  // Points into this object's own buf, so a copied number_text_t would still refer to the
  // original's digits.
  const char* digits;
  std::size_t length;
  const char* prefix = nullptr;
  std::size_t prefix_length = 0;
};

unsigned radix_of(std::uint32_t f) {
  std::uint32_t base = f & flags::basefield;
  // Any other combination of base bits, none or several included, means decimal.
  return base == flags::hex ? 16 : base == flags::oct ? 8 : 10;
}

void format_digits(number_text_t& out, std::uint64_t value, unsigned radix) {
  char* end = out.buf + sizeof out.buf;
  char* p = end;
  // Digits are made from the last to the first; the body runs at least once, so 0 gives "0".
  do {
    *--p = "0123456789abcdef"[value % radix];
    value /= radix;
  } while (value);
  out.digits = p;
  out.length = static_cast<std::size_t>(end - p);
}

void format_unsigned(number_text_t& out, std::uint64_t value, std::uint32_t f) {
  unsigned radix = radix_of(f);
  if ((f & flags::showbase) && radix != 10) {
    out.prefix = radix == 16 ? "0x" : "0";
    out.prefix_length = radix == 16 ? 2 : 1;
  }
  format_digits(out, value, radix);
}

// Decimal shows the value with "-" when negative; hex and octal show bits, the value's two's
// complement at its own width.
void format_signed(number_text_t& out, std::int64_t value, std::uint64_t bits, std::uint32_t f) {
  if (radix_of(f) != 10) {
    // For a 32-bit -1 the caller passes bits as 0xffffffff, so hex shows 8 digits and not 16.
    format_unsigned(out, bits, f);
  } else if (value < 0) {
    out.prefix = "-";
    out.prefix_length = 1;
    // Negating in unsigned arithmetic also works for the smallest int64, whose magnitude does not
    // fit in a signed one.
    format_digits(out, 0 - static_cast<std::uint64_t>(value), 10);
  } else {
    format_digits(out, static_cast<std::uint64_t>(value), 10);
  }
}

}  // namespace

std::optional<record_stream_t> begin_record(record_handle_t& handle, ITracer* tracer, std::uint32_t level) noexcept {
  if (!tracer) return std::nullopt;
  handle.buffer = nullptr;
  // Success needs both a zero result and a buffer; a tracer may grant the call and still lend
  // nothing.
  if (tracer->record(level, &handle.buffer, kInitialRecordSize) != 0 || !handle.buffer) {
    handle.buffer = nullptr;
    return std::nullopt;
  }
  handle.tracer = tracer;
  return record_stream_t(&handle);
}

void record_stream_t::commit() noexcept {
  if (!handle_->buffer) return;
  char* b = handle_->buffer;
  // Cleared before the call, so a second commit does nothing.
  handle_->buffer = nullptr;
  handle_->tracer->commit(b, used_);
}

// Works on the cached buffer_ and capacity_ and turns to the tracer only when the room runs out.
// Callers must use the pointer before the next reserve, since growth may move the buffer.
char* record_stream_t::reserve(std::size_t n) noexcept {
  // Catches a sum that wraps around, which would otherwise look as if it fitted.
  if (used_ + n < used_) return nullptr;
  if (used_ + n <= capacity_) {
    char* p = buffer_ + used_;
    used_ += n;
    return p;
  }
  // A growth that failed and left no buffer means there is no record any more: asking again
  // would open a new one.
  if (!handle_->buffer) return nullptr;
  // Doubles the capacity, or takes the exact need if that is more: with 500 of 512 bytes used, 20
  // more ask for 1024, while 2000 more ask for 2500.
  std::size_t want = capacity_ > SIZE_MAX / 2 ? used_ + n : 2 * capacity_;
  if (want < used_ + n) want = used_ + n;
  result_t r = handle_->tracer->record(kTraceGrow, &handle_->buffer, want);
  buffer_ = handle_->buffer;
  if (r == 0 && buffer_) {
    capacity_ = want;
    // Writing goes on at the old offset, so the tracer has to carry the earlier bytes over into
    // the grown buffer.
    char* p = buffer_ + used_;
    used_ += n;
    return p;
  }
  // Zero capacity sends every later nonempty reserve past the fast path, so nothing is written
  // through the old pointer.
  used_ = 0;
  capacity_ = 0;
  return nullptr;
}

void record_stream_t::put(const char* p, std::size_t n) noexcept {
  if (n == 0) return;
  if (char* d = reserve(n)) std::memcpy(d, p, n);
}

void record_stream_t::pad(std::size_t n) noexcept {
  if (n == 0) return;
  if (char* d = reserve(n)) std::memset(d, fill, n);
}

std::size_t record_stream_t::take_pad(std::size_t length) noexcept {
  std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
  // The width serves one item only. A width of 10 with length 7 gives 3 and leaves 0 for the next
  // item; a negative width counts as 0.
  width = 0;
  return w > length ? w - length : 0;
}

void record_stream_t::write_cstr(const char* text) noexcept {
  if (!text) text = "(null)";
  write_padded(nullptr, 0, text, std::strlen(text));
}

// With width 8, prefix "0x" and body "ff" the pad is 4. Right puts it before the prefix, internal
// between prefix and body, and left returns 4 for the caller to write at the end.
std::size_t record_stream_t::open_padded(const char* prefix, std::size_t prefix_len, std::size_t length) noexcept {
  std::size_t p = take_pad(prefix_len + length);
  std::uint32_t a = adjust_of(flags);
  // Before :: only a namespace or type is looked up, so this finds the namespace flags despite the
  // member of that name. Without an adjust bit the item is right-aligned.
  if (a != flags::left && a != flags::internal) pad(p);
  put(prefix, prefix_len);
  if (a == flags::internal) pad(p);
  return a == flags::left ? p : 0;
}

void record_stream_t::write_padded(const char* prefix, std::size_t prefix_len, const char* text,
                                   std::size_t len) noexcept {
  std::size_t after = open_padded(prefix, prefix_len, len);
  put(text, len);
  pad(after);
}

void record_stream_t::write_unsigned(std::uint64_t value) noexcept {
  number_text_t n;
  format_unsigned(n, value, flags);
  write_padded(n.prefix, n.prefix_length, n.digits, n.length);
}

void record_stream_t::write_signed(std::int64_t value, std::uint64_t bits) noexcept {
  number_text_t n;
  format_signed(n, value, bits, flags);
  write_padded(n.prefix, n.prefix_length, n.digits, n.length);
}

void record_stream_t::write_utf16(const char* prefix, std::size_t prefix_len, const char16_t* text,
                                  std::size_t count) noexcept {
  // The width counts UTF-16 units, while the space reserved below is in bytes.
  std::size_t after = open_padded(prefix, prefix_len, count);
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < count;) bytes += utf8_units(text, count, i);
  if (bytes) {
    if (char* d = reserve(bytes)) {
      for (std::size_t i = 0; i < count;) {
        char16_t u = text[i];
        std::size_t n = utf8_units(text, count, i);
        if (n == 4) {
          // utf8_units has already moved i past the pair, so the low surrogate is at i - 1.
          char32_t cp = ((static_cast<char32_t>(u & 0x3FF) << 10) | (text[i - 1] & 0x3FF)) + 0x10000;
          *d++ = static_cast<char>(0xF0 | (cp >> 18));
          *d++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
          *d++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          *d++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (n == 1) {
          *d++ = static_cast<char>(u);
        } else if (n == 2) {
          *d++ = static_cast<char>(0xC0 | (u >> 6));
          *d++ = static_cast<char>(0x80 | (u & 0x3F));
        } else {
          *d++ = static_cast<char>(0xE0 | (u >> 12));
          *d++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
          *d++ = static_cast<char>(0x80 | (u & 0x3F));
        }
      }
    }
  }
  pad(after);
}

void record_stream_t::write_fill(std::size_t n) noexcept { pad(n); }

void record_stream_t::write_wchar(std::size_t n, wchar_t c) noexcept {
  char buf[MB_LEN_MAX];
  std::mbstate_t st{};
  // Only a character that converts to exactly one byte can be repeated with memset; others write
  // nothing. The width is neither used nor cleared.
  if (n == 0 || std::wcrtomb(buf, c, &st) != 1) return;
  if (char* d = reserve(n)) std::memset(d, buf[0], n);
}

void record_stream_t::write(const result_code_t& item) noexcept {
  char hex[10] = {'0', 'x'};
  // Takes the top four bits first, shifting by 28, 24 and so on down to 0, so there are always 8
  // digits.
  for (int i = 0; i < 8; ++i) hex[2 + i] = "0123456789abcdef"[(item.code >> (28 - 4 * i)) & 0xF];
  std::string_view text = item.text ? item.text(item.code) : std::string_view();
  // The 3 stands for " (" and ")". The width covers the whole item, so the pieces go through put,
  // which does no padding.
  std::size_t p = take_pad(sizeof hex + (text.empty() ? 0 : text.size() + 3));
  bool left = adjust_of(flags) == flags::left;
  if (!left) pad(p);
  put(hex, sizeof hex);
  if (!text.empty()) {
    put(" (", 2);
    put(text.data(), text.size());
    put(")", 1);
  }
  if (left) pad(p);
}

void record_stream_t::write(const check_location_t& item) noexcept {
  const char* file = item.file ? item.file : "(null)";
  const char* statement = item.statement ? item.statement : "(null)";
  const char* condition = item.condition ? item.condition : "(null)";
  std::size_t file_length = std::strlen(file);
  std::size_t statement_length = std::strlen(statement);
  std::size_t condition_length = std::strlen(condition);
  number_text_t line;
  format_signed(line, item.line, static_cast<std::uint32_t>(item.line), flags);
  std::size_t p = take_pad(file_length + 1 + line.prefix_length + line.length + 1 + statement_length + 3 +
                           condition_length + 10);
  bool left = adjust_of(flags) == flags::left;
  if (!left) pad(p);
  put(file, file_length);
  put(":", 1);
  put(line.prefix, line.prefix_length);
  put(line.digits, line.length);
  put("(", 1);
  put(statement, statement_length);
  put("),(", 3);
  put(condition, condition_length);
  put(") failed: ", 10);
  if (left) pad(p);
}

void record_stream_t::write_exception(const std::exception& e) noexcept {
  try {
    if (auto* ue = dynamic_cast<const uvo::Exception*>(&e)) {
      types::u16string_t d = ue->description();
      std::int64_t w = width;
      // Cleared here because write_utf16 would otherwise pad the description alone; the pad below
      // covers description and tail together.
      width = 0;
      types::string_t tail(". At ", 5);
      tail.append(ue->file() ? std::string_view(ue->file()) : std::string_view("(null)"));
      tail.push_back('(');
      char digits[16];
      int n = std::snprintf(digits, sizeof digits, "%d", ue->line());
      tail.append(digits, static_cast<std::size_t>(n));
      tail.append(std::string_view(") "));
      // Adds the description's UTF-16 units to the tail's bytes. All strings are built by now, so
      // an exception while building them leaves no half-written item.
      std::size_t total = d.size() + tail.size();
      std::size_t p = w > 0 && static_cast<std::size_t>(w) > total ? static_cast<std::size_t>(w) - total : 0;
      bool left = adjust_of(flags) == flags::left;
      if (!left) pad(p);
      write_utf16(nullptr, 0, d.data(), d.size());
      put(tail.data(), tail.size());
      if (left) pad(p);
    } else {
      write_cstr(e.what());
    }
  } catch (...) {
    // Tracing never throws.
  }
}

}  // namespace uvo::trace
