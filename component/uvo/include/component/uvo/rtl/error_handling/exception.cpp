/*
 * Implements the reference-counted data behind framework exceptions and turns the exception being
 * handled into a result code. The setters create the data block on first use, what() renders it
 * into a cached text, and result() derives a code from its named properties. Copies made once the
 * block exists share it, so a change through one copy reaches the others' data too. At a boundary,
 * trace_exception_and_get_result classifies the current exception and, when a trace record is
 * open, writes its text and follows the nested chain.
 */
#include "component/uvo/rtl/error_handling/exception.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <optional>
#include <stdexcept>
#include <typeinfo>

#include "component/uvo/text/format.h"
#include "component/uvo/trace/tracer.h"

namespace uvo {
namespace detail {

exception_text_t::~exception_text_t() {
  if (data_ != inline_) std::free(data_);
}

// Makes room for n more characters, not counting the terminator. Capacity at least doubles: from
// 23 with 20 used, 5 more give 46, while 30 more give 23 + 30 = 53. A failed allocation throws
// before a member changes, so the old text survives.
void exception_text_t::grow(std::size_t n) {
  if (capacity_ - size_ >= n) return;
  std::size_t want = n >= capacity_ ? capacity_ + n : 2 * capacity_;
  if (want < size_ + n) want = size_ + n;
  char* block = static_cast<char*>(std::malloc(want + 1));
  if (!block) throw std::bad_alloc();
  // The extra byte carries the terminator along, so the moved text is a valid C string at once.
  std::memcpy(block, data_, size_ + 1);
  if (data_ != inline_) std::free(data_);
  data_ = block;
  capacity_ = want;
}

void exception_text_t::append(const char* p, std::size_t n) {
  if (n == 0) return;
  grow(n);
  std::memmove(data_ + size_, p, n);
  size_ += n;
  data_[size_] = '\0';
}

// Adds c n times, but only if it converts to exactly one byte in the current C locale; otherwise
// nothing is added. That limit lets memset write the run and keeps the byte count equal to n.
void exception_text_t::append_fill(std::size_t n, wchar_t c) {
  char buf[MB_LEN_MAX];
  std::mbstate_t st{};
  if (n == 0 || std::wcrtomb(buf, c, &st) != 1) return;
  grow(n);
  std::memset(data_ + size_, buf[0], n);
  size_ += n;
  data_[size_] = '\0';
}

namespace {

// fetch_sub returns the count before the decrement, so 1 marks the last owner. The block is built
// by placement new in malloc memory, hence the explicit destructor call and free instead of
// delete. Null is accepted for exceptions that never stored data.
void release_block(exception_data_t* d) noexcept {
  if (d && d->refs.fetch_sub(1) == 1) {
    d->~exception_data_t();
    std::free(d);
  }
}

}  // namespace
}  // namespace detail

// Takes a reference instead of cloning the texts, so copying needs no memory and can be noexcept.
exception::exception(const exception& o) noexcept : std::exception(o), file_(o.file_), line_(o.line_), data_(o.data_) {
  if (data_) data_->refs.fetch_add(1);
}

exception& exception::operator=(const exception& o) noexcept {
  if (this != &o) {
    // The new block gains its reference before the old one loses its own; if both sides already
    // share a block with count 2, it goes to 3 and back to 2.
    if (o.data_) o.data_->refs.fetch_add(1);
    detail::release_block(data_);
    file_ = o.file_;
    line_ = o.line_;
    data_ = o.data_;
  }
  return *this;
}

exception::~exception() { detail::release_block(data_); }

// The new block starts with count 1, which belongs to this exception. Creating it late keeps the
// constructor noexcept, but a setter may throw std::bad_alloc.
detail::exception_data_t& exception::data_block() {
  if (!data_) {
    void* mem = std::malloc(sizeof(detail::exception_data_t));
    if (!mem) throw std::bad_alloc();
    data_ = ::new (mem) detail::exception_data_t();
  }
  return *data_;
}

const detail::exception_property_t* exception::find_property(std::string_view name) const noexcept {
  return data_ ? types::find_property(data_->properties, name) : nullptr;
}

void exception::set_property(const char* name, types::property_value_t value, std::uint32_t type_id) {
  const std::string_view n = name;
  // Checked before the data block exists, so that a refused name leaves the exception as it was.
  if (n.size() > detail::exception_property_t::max_name) throw std::bad_alloc();
  types::set_property(data_block().properties, n, std::move(value), type_id);
}

// The value carries the kPrimErrno tag, which result() demands of "os.result"; under "uvo.result"
// it would be passed over there.
void exception::set_int_property(const char* name, std::uint32_t value, std::uint32_t type_id) {
  set_property(name, types::property_value_t::make_u32(serialization::kPrimErrno, value), type_id);
}

void exception::set_result_property(const char* name, result_t code, std::uint32_t type_id) {
  set_property(name, types::property_value_t::make_u32(serialization::kPrimResult, code), type_id);
}

void exception::set_text_property(const char* name, std::string_view text, std::uint32_t type_id) {
  set_property(name, types::property_value_t::make_string(text), type_id);
}

void exception::set_message(std::string_view text) {
  detail::exception_data_t& d = data_block();
  d.message.clear();
  d.message.append(text.data(), text.size());
  // Forces the next what() call to rebuild its text around the new message; a pointer from an
  // earlier call no longer shows the old text.
  d.what_cache.clear();
}

const char* exception::what() const noexcept {
  if (!data_) return "Unknown exception";
  detail::exception_text_t& cache = data_->what_cache;
  if (!cache.empty()) return cache.c_str();
  try {
    using detail::format_spec_t;
    format_spec_t spec;
    detail::format_cstr(cache, spec, file_);
    cache.append("(", 1);
    detail::format_integer(cache, spec, line_, 10);
    cache.append("): ", 3);
    cache.append(data_->message.c_str(), data_->message.size());
    cache.append(".", 1);
    if (!data_->properties.empty()) {
      cache.append(" Properties:", 12);
      for (const auto& p : data_->properties) {
        cache.append("\n", 1);
        types::append_property(cache, p);
      }
      cache.append("\n", 1);
    } else {
      cache.append(" ", 1);
    }
    cache.append("Call stack:\n", 12);
    std::size_t i = 0;
    for (std::uint64_t address : data_->call_stack) {
      format_spec_t w;
      w.width = 2;
      detail::format_integer(cache, w, static_cast<std::uint64_t>(i++), 10);
      cache.append("# ", 2);
      const detail::exception_module_t* module = nullptr;
      // The first module whose end reaches the address decides, which relies on ascending module
      // order. With modules at 0x1000 (size 0x200) and 0x5000, address 0x1100 prints as offset
      // 0x100 of the first, while 0x3000 stops at the second, lies below its base and prints as a
      // raw address.
      for (const auto& m : data_->modules) {
        if (m.base + m.size >= address) {
          if (m.base <= address) module = &m;
          break;
        }
      }
      if (module) {
        cache.append(module->name.data(), module->name.size());
        cache.append("!", 1);
        cache.append(module->path.data(), module->path.size());
        cache.append("!", 1);
        detail::format_integer(cache, spec, address - module->base, 16);
      } else {
        detail::format_integer(cache, spec, address, 16);
      }
      cache.append("\n", 1);
    }
    return cache.c_str();
  } catch (...) {
    // A half-built text would pass the empty() test on the next call and be returned as complete,
    // so it is dropped and the bare message stands in.
    cache.clear();
    return data_->message.c_str();
  }
}

// Tries three properties in order of precedence. One that is present with an unexpected type tag
// is skipped like an absent one, and the search goes on.
result_t exception::result() const noexcept {
  if (!data_) return eExceptionHasNoResult;
  if (auto* p = find_property("uvo.result"); p && p->value.type_code == serialization::kPrimResult) {
    return p->value.as_u32();
  }
  if (auto* p = find_property("os.result"); p && p->value.type_code == serialization::kPrimErrno) {
    return detail::errno_to_result(p->value.as_u32());
  }
  if (auto* p = find_property("os.module_result"); p && p->value.type_code == serialization::kPrimString) {
    const types::string_t* s = p->value.as_string();
    // Here the text itself is the status: empty means success, anything else an unspecified
    // platform failure.
    if (s) return s->empty() ? sOk : ePlatformUnspecified;
  }
  return eExceptionHasNoResult;
}

types::u16string_t Exception::description() const { return message_; }

// The code lives only in the property, not in a field. Storing it allocates, so constructing this
// exception can itself throw std::bad_alloc.
ResultCodeException::ResultCodeException(const char* file, std::int32_t line, result_t code)
    : ExceptionBase(file, line) {
  set_result_property("uvo.result", code);
}

ResultCodeException::ResultCodeException(const char* file, std::int32_t line, result_t code,
                                         types::u16string_t message)
    : ExceptionBase(file, line, std::move(message)) {
  set_result_property("uvo.result", code);
}

// Reads the code back through result() and pads it to eight hex digits: code 0x15 with message
// "Open" starts "Open: 0x00000015 (". Without a message the text starts at "0x".
types::u16string_t ResultCodeException::description() const {
  types::u16string_t d = message();
  if (!d.empty()) d.append(u": ", 2);
  detail::u16_target t(d);
  t.append("0x", 2);
  detail::format_spec_t spec;
  spec.width = 8;
  spec.fill = L'0';
  result_t code = result();
  detail::format_integer(t, spec, static_cast<std::uint64_t>(code), 16);
  t.append(" (", 2);
  std::string_view text = detail::platform_result_text(code);
  t.append(text.data(), text.size());
  t.append(")", 1);
  return d;
}

CheckResultFailedException::CheckResultFailedException(const char* file, std::int32_t line, result_t code)
    : ExceptionBase(file, line, code) {
  // Sets the narrow text for what() only; message() stays empty, so description() starts with the
  // code.
  set_message("Expression failed");
}

// No result property is stored, so result() answers eExceptionHasNoResult.
BadQueryInterfaceException::BadQueryInterfaceException(const char* file, std::int32_t line, const char* message,
                                                       std::uint32_t iid)
    : exception(file, line) {
  set_message(message);
  set_int_property("uvo.iid", iid, detail::kIidTypeId);
}

GetInterfaceException::GetInterfaceException(const char* file, std::int32_t line, const char* message,
                                             std::uint32_t iid, std::uint32_t key, result_t code)
    : exception(file, line) {
  set_message(message);
  set_int_property("uvo.iid", iid, detail::kIidTypeId);
  set_int_property("uvo.serviceKey", key, detail::kServiceKeyTypeId);
  set_result_property("uvo.result", code);
}

namespace {

// The cast finds a nested exception only if the thrown object also derives from
// std::nested_exception, as std::throw_with_nested arranges.
template <class E>
std::exception_ptr nested_of(const E& e) noexcept {
  if (auto* n = dynamic_cast<const std::nested_exception*>(&e)) return n->nested_ptr();
  return nullptr;
}

// Writes the exception's text (when s is given) and answers its code and its nested one.
result_t classify(const std::exception_ptr& ep, trace::record_stream_t* s, std::exception_ptr& next) noexcept {
  auto text = [s](const char* t) {
    if (s) s->write_cstr(t ? t : "(null)");
  };
  try {
    // Handlers are tried top to bottom, so derived classes must stand before their bases; with
    // std::exception first, the specific codes below would be lost.
    std::rethrow_exception(ep);
  } catch (const ResultCodeException& e) {
    if (s) s->write_exception(e);
    next = nested_of(e);
    result_t r = e.result();
    // A success code inside an exception is replaced, so that the caller does not take the throw
    // for success.
    return failed(r) ? r : eExceptionWithSuccess;
  } catch (const Exception& e) {
    if (s) s->write_exception(e);
    next = nested_of(e);
    return eExceptionHasNoResult;
  } catch (const uvo::exception& e) {
    text(e.what());
    next = nested_of(e);
    result_t r = e.result();
    return failed(r) ? r : eExceptionWithSuccess;
  } catch (const std::bad_alloc& e) {
    text(e.what());
    next = nested_of(e);
    return eOutOfMemory;
  } catch (const std::bad_cast& e) {
    text(e.what());
    next = nested_of(e);
    return eBadCast;
  } catch (const std::length_error& e) {
    text(e.what());
    next = nested_of(e);
    return eInvalidSize;
  } catch (const std::out_of_range& e) {
    text(e.what());
    next = nested_of(e);
    return eOutOfRange;
  } catch (const std::invalid_argument& e) {
    text(e.what());
    next = nested_of(e);
    return eInvalidArgument;
  } catch (const std::exception& e) {
    text(e.what());
    next = nested_of(e);
    return eExceptionHasNoResult;
  } catch (...) {
    // There is no typed object to inspect here, so next keeps the value the caller gave it.
    text("unknown exception");
    return eUnknownException;
  }
}

}  // namespace

result_t trace_exception_and_get_result(ITracer* tracer, const char* context) noexcept {
  trace::record_handle_t handle;
  std::optional<trace::record_stream_t> s;
  if (tracer) s = trace::begin_record(handle, tracer, kTraceError);
  if (s && context) {
    s->write_cstr(context);
    s->write_cstr(" ");
  }
  std::exception_ptr ep = std::current_exception();
  if (!ep) {
    // The context alone is still committed when no exception is being handled.
    if (s) s->commit();
    return eNoCurrentException;
  }
  std::exception_ptr next;
  result_t code = classify(ep, s ? &*s : nullptr, next);
  // The nested chain is followed only for the trace text; the code is the outermost one's.
  while (s && next) {
    std::exception_ptr current = std::move(next);
    // Must be null before the call, because classify leaves it untouched for an unknown exception
    // type and the loop has to end there.
    next = nullptr;
    classify(current, &*s, next);
  }
  if (s) s->commit();
  return code;
}

}  // namespace uvo
