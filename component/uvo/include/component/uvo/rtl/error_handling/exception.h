#pragma once
// Framework exceptions: a source file, a line and a shared data block with a message and
// named properties; plus the conversion of any exception to a result code at a boundary.
#include <atomic>
#include <cstdint>
#include <exception>
#include <string_view>

#include "component/uvo/rtl/result.h"
#include "component/uvo/types/property_list.h"
#include "component/uvo/types/property_value.h"
#include "component/uvo/types/string.h"
#include "component/uvo/types/vector.h"

namespace uvo {

struct ITracer;

namespace detail {

// Narrow text of the data block: 23 characters inline, longer texts on the C heap.
class exception_text_t {
 public:
  static constexpr std::size_t inline_capacity = 23;

  exception_text_t() noexcept : data_(inline_), size_(0), capacity_(inline_capacity) { inline_[0] = '\0'; }
  exception_text_t(const exception_text_t&) = delete;
  exception_text_t& operator=(const exception_text_t&) = delete;
  ~exception_text_t();

  void append(const char* p, std::size_t n);
  void append_fill(std::size_t n, wchar_t c);
  void clear() noexcept {
    size_ = 0;
    data_[0] = '\0';
  }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  const char* c_str() const noexcept { return data_; }
  std::string_view view() const noexcept { return {data_, size_}; }

 private:
  void grow(std::size_t n);

  char* data_;
  std::size_t size_;
  std::size_t capacity_;
  char inline_[inline_capacity + 1];
};

struct exception_module_t {
  types::string_t name;
  types::string_t path;
  std::uint64_t base = 0;
  std::uint64_t size = 0;
};

using exception_property_t = types::property_entry_t;

struct exception_data_t {
  exception_text_t message;
  mutable exception_text_t what_cache;
  types::vector_t<std::uint64_t> call_stack;
  types::vector_t<exception_module_t> modules;
  types::property_list_t properties;
  types::string_t extra;  // kept for the layout; never read
  std::atomic<std::uint32_t> refs{1};
};

// Type ids of the framework's own properties.
constexpr std::uint32_t kResultTypeId = 0x2B193A6F;
constexpr std::uint32_t kIidTypeId = 0x7B884055;
constexpr std::uint32_t kServiceKeyTypeId = 0x674A5EF8;

}  // namespace detail

class exception : public std::exception {
 public:
  exception(const char* file, std::int32_t line) noexcept : file_(file), line_(line) {}
  exception(const exception& o) noexcept;
  exception& operator=(const exception& o) noexcept;
  ~exception() override;

  const char* what() const noexcept override;
  const char* file() const noexcept { return file_; }
  std::int32_t line() const noexcept { return line_; }
  result_t result() const noexcept;

  const detail::exception_data_t* data() const noexcept { return data_; }
  const detail::exception_property_t* find_property(std::string_view name) const noexcept;

  // Replaces the value of the property with that name or appends a new one. A name longer
  // than 31 characters, or a failed allocation, throws std::bad_alloc.
  void set_property(const char* name, types::property_value_t value, std::uint32_t type_id);
  void set_int_property(const char* name, std::uint32_t value, std::uint32_t type_id);
  void set_result_property(const char* name, result_t code, std::uint32_t type_id = detail::kResultTypeId);
  void set_text_property(const char* name, std::string_view text, std::uint32_t type_id = 0);
  void set_message(std::string_view text);

 protected:
  detail::exception_data_t& data_block();

 private:
  const char* file_;
  std::int32_t line_;
  detail::exception_data_t* data_ = nullptr;
};

class Exception : public exception {
 public:
  Exception(const char* file, std::int32_t line) noexcept : exception(file, line) {}
  Exception(const char* file, std::int32_t line, types::u16string_t message) noexcept
      : exception(file, line), message_(std::move(message)) {}

  virtual types::u16string_t description() const;
  const types::u16string_t& message() const noexcept { return message_; }

 private:
  types::u16string_t message_;
};

// A pass-through layer that gives each class its own type for catching.
template <class Derived, class Base>
class ExceptionBase : public Base {
 public:
  using Base::Base;
};

class ResultCodeException : public ExceptionBase<ResultCodeException, Exception> {
 public:
  ResultCodeException(const char* file, std::int32_t line, result_t code);
  ResultCodeException(const char* file, std::int32_t line, result_t code, types::u16string_t message);

  types::u16string_t description() const override;
};

class CheckResultFailedException : public ExceptionBase<CheckResultFailedException, ResultCodeException> {
 public:
  CheckResultFailedException(const char* file, std::int32_t line, result_t code);
};

class CheckFailedException : public ExceptionBase<CheckFailedException, Exception> {
 public:
  CheckFailedException(const char* file, std::int32_t line) noexcept : ExceptionBase(file, line) {}
  CheckFailedException(const char* file, std::int32_t line, types::u16string_t message) noexcept
      : ExceptionBase(file, line, std::move(message)) {}
};

class BadQueryInterfaceException : public exception {
 public:
  BadQueryInterfaceException(const char* file, std::int32_t line, const char* message, std::uint32_t iid);
};

class GetInterfaceException : public exception {
 public:
  GetInterfaceException(const char* file, std::int32_t line, const char* message, std::uint32_t iid,
                        std::uint32_t key, result_t code);
};

class SystemException : public ExceptionBase<SystemException, ResultCodeException> {
 public:
  using ExceptionBase::ExceptionBase;
};

// Throws CheckResultFailedException when r is negative.
inline void check_result(result_t r, const char* file, std::int32_t line) {
  if (failed(r)) throw CheckResultFailedException(file, line, r);
}

// Called inside a catch handler: traces the exception (and the nested ones) at level 300
// behind the context and returns the result code of the outermost one. Never throws.
result_t trace_exception_and_get_result(ITracer* tracer, const char* context) noexcept;

}  // namespace uvo
