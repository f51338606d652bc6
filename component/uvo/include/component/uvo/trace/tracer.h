#pragma once
// Tracing: a record is a buffer that the tracer lends; the writer fills it and commits it.
// A refused level costs one call.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <type_traits>

#include "component/uvo/rtl/object.h"
#include "component/uvo/rtl/result.h"
#include "component/uvo/types/string.h"

namespace uvo {

enum TraceLevel : std::uint32_t {
  kTraceError = 300,
  kTraceWarning = 500,
  kTraceNotice = 600,
  kTraceInfo = 700,
};
// Not a level: asks to grow a record that is already open.
constexpr std::uint32_t kTraceGrow = 1000;

// Slots after IObject: 3 record(level, buffer, size), 4 commit(buffer, used).
struct ITracer : IObject {
  static constexpr iid_t iid = 0x6EF3329B;
  virtual result_t record(std::uint32_t level, char** buffer, std::size_t size) noexcept = 0;
  virtual result_t commit(char* buffer, std::size_t used) noexcept = 0;

 protected:
  ~ITracer() = default;
};

// Holds one counted tracer reference for its owner's lifetime.
class TracerProvider {
 public:
  explicit TracerProvider(ITracer* tracer) noexcept : tracer_(tracer) {
    if (tracer_) tracer_->AddRef();
  }
  TracerProvider(const TracerProvider&) = delete;
  TracerProvider& operator=(const TracerProvider&) = delete;
  ~TracerProvider() {
    if (tracer_) tracer_->Release();
  }
  ITracer* GetTracer() const noexcept { return tracer_; }

 private:
  ITracer* tracer_;
};

// Holds the tracer pointer without a reference.
class WeakTracerProvider {
 public:
  explicit WeakTracerProvider(ITracer* tracer) noexcept : tracer_(tracer) {}
  ITracer* GetTracer() const noexcept { return tracer_; }

 private:
  ITracer* tracer_;
};

namespace trace {

struct IPrefixTracer : IObject {
  static constexpr iid_t iid = 0xCE153B3B;
  virtual const types::string_t* GetPrefix() noexcept = 0;
  virtual ITracer* GetTracer() noexcept = 0;

 protected:
  ~IPrefixTracer() = default;
};

struct record_handle_t {
  char* buffer = nullptr;
  ITracer* tracer = nullptr;
};

// std::ios_base flag values.
namespace flags {
constexpr std::uint32_t dec = 0x2, oct = 0x40, hex = 0x8, basefield = 0x4A;
constexpr std::uint32_t left = 0x20, right = 0x80, internal = 0x10, adjustfield = 0xB0;
constexpr std::uint32_t showbase = 0x200, skipws = 0x1000;
}  // namespace flags

struct result_code_t {
  result_t code;
  std::string_view (*text)(result_t) noexcept = &uvo::detail::platform_result_text;
};

struct check_location_t {
  const char* file;
  std::int32_t line;
  const char* statement;
  const char* condition;
};

constexpr std::size_t kInitialRecordSize = 512;

class record_stream_t {
 public:
  explicit record_stream_t(record_handle_t* handle) noexcept : handle_(handle), buffer_(handle->buffer) {}

  // Pointer to n writable bytes, growing the record when needed; null when it cannot grow.
  char* reserve(std::size_t n) noexcept;

  void write_cstr(const char* text) noexcept;
  void write_padded(const char* prefix, std::size_t prefix_len, const char* text, std::size_t len) noexcept;
  void write_padded(std::string_view text) noexcept { write_padded(nullptr, 0, text.data(), text.size()); }
  void write_unsigned(std::uint64_t value) noexcept;
  // Hex and octal show bits: the value's two's complement at its own width.
  void write_signed(std::int64_t value, std::uint64_t bits) noexcept;
  void write_signed(std::int64_t value) noexcept { write_signed(value, static_cast<std::uint64_t>(value)); }
  void write_utf16(const char* prefix, std::size_t prefix_len, const char16_t* text, std::size_t count) noexcept;
  void write_fill(std::size_t n) noexcept;
  void write_wchar(std::size_t n, wchar_t c) noexcept;
  void write(const result_code_t& item) noexcept;
  void write(const check_location_t& item) noexcept;
  void write_exception(const std::exception& e) noexcept;

  void commit() noexcept;

  std::size_t used() const noexcept { return used_; }
  std::size_t capacity() const noexcept { return capacity_; }
  const char* data() const noexcept { return buffer_; }

  // Formatting state, set directly by callers between items.
  std::uint32_t flags = 0x1002;
  std::int64_t precision = 6;
  std::int64_t width = 0;
  char fill = ' ';

 private:
  void put(const char* p, std::size_t n) noexcept;
  void pad(std::size_t n) noexcept;
  std::size_t take_pad(std::size_t length) noexcept;
  // Writes what stands before a body of `length` units (leading pad, prefix, internal pad) and
  // answers the pad owed after the body.
  std::size_t open_padded(const char* prefix, std::size_t prefix_len, std::size_t length) noexcept;

  record_handle_t* handle_;
  char* buffer_;
  std::size_t capacity_ = kInitialRecordSize;
  std::size_t used_ = 0;
};

// Asks the tracer for a record at level; none when the tracer is null or refuses.
std::optional<record_stream_t> begin_record(record_handle_t& handle, ITracer* tracer, std::uint32_t level) noexcept;
inline void commit(record_stream_t& s) noexcept { s.commit(); }

// Stream operators for the common items.
inline record_stream_t& operator<<(record_stream_t& s, const char* t) noexcept {
  s.write_cstr(t);
  return s;
}
inline record_stream_t& operator<<(record_stream_t& s, std::string_view t) noexcept {
  s.write_padded(t);
  return s;
}
inline record_stream_t& operator<<(record_stream_t& s, const types::string_t& t) noexcept {
  s.write_padded(t.view());
  return s;
}
inline record_stream_t& operator<<(record_stream_t& s, const types::u16string_t& t) noexcept {
  s.write_utf16(nullptr, 0, t.data(), t.size());
  return s;
}
inline record_stream_t& operator<<(record_stream_t& s, char c) noexcept {
  s.write_padded(nullptr, 0, &c, 1);
  return s;
}
template <class N, std::enable_if_t<std::is_integral_v<N> && !std::is_same_v<N, char> && !std::is_same_v<N, bool>,
                                    int> = 0>
inline record_stream_t& operator<<(record_stream_t& s, N n) noexcept {
  if constexpr (std::is_signed_v<N>) {
    s.write_signed(n, static_cast<std::make_unsigned_t<N>>(n));
  } else {
    s.write_unsigned(n);
  }
  return s;
}
inline record_stream_t& operator<<(record_stream_t& s, bool b) noexcept {
  s.write_cstr(b ? "true" : "false");
  return s;
}
inline record_stream_t& operator<<(record_stream_t& s, const result_code_t& r) noexcept {
  s.write(r);
  return s;
}
inline record_stream_t& operator<<(record_stream_t& s, const check_location_t& c) noexcept {
  s.write(c);
  return s;
}
inline record_stream_t& operator<<(record_stream_t& s, const std::exception& e) noexcept {
  s.write_exception(e);
  return s;
}

// One trace statement: the record is asked for first; the items are written only when granted.
template <class... Items>
inline void write(ITracer* tracer, std::uint32_t level, const Items&... items) noexcept {
  record_handle_t handle;
  if (auto s = begin_record(handle, tracer, level)) {
    ((*s << items), ...);
    s->commit();
  }
}

}  // namespace trace
}  // namespace uvo
