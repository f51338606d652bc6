/*
 * Manages the lifetime of a tagged union whose payload is a plain 16-byte value, a counted
 * interface, or an object with its own constructor and destructor. kind_ decides which member is
 * alive, so a change of kind destroys the old payload, builds the new one and then sets the tag.
 * Setters that can throw prepare their copy first and replace the payload only with steps that
 * cannot fail. Assignment from another variant goes through these setters for owning kinds and
 * copies bytes for plain ones.
 */
#include "component/uvo/types/variant.h"

#include <new>
#include <stdexcept>
#include <utility>

namespace uvo::types {

namespace kind = variant_kind;

namespace {

// Kinds whose payload can be copied as raw bytes. A reference to a string (0x4000 + 14) counts as
// plain, because the pointer is copied and not the string.
bool is_plain(std::uint32_t k) noexcept {
  return k <= kind::datetime || k == kind::value128 || kind::is_reference(k);
}

}  // namespace

// Delegating first gives the object the empty kind. If the copy throws, the destructor then runs
// on an empty variant and touches no payload; the real kind is set only after success.
variant_t::variant_t(const variant_t& o) : variant_t() {
  construct_copy(o);
  kind_ = o.kind_;
}

variant_t::variant_t(variant_t&& o) noexcept : variant_t() {
  construct_move(o);
  // The source's payload has already been destroyed by construct_move, so its tag must become
  // empty or its destructor would destroy the payload again.
  kind_ = std::exchange(o.kind_, kind::empty);
}

variant_t& variant_t::operator=(const variant_t& o) {
  if (this == &o) return *this;
  switch (o.kind_) {
    case kind::object: set_object(o.payload_.object); break;
    case kind::string: set_string(o.payload_.string); break;
    case kind::u16string: set_u16string(o.payload_.u16string); break;
    case kind::holder: set_holder(o.payload_.holder); break;
    case kind::byte_vector: set_bytes(o.payload_.bytes); break;
    default: {
      // Checked before destroy, so a refused kind leaves this variant's value in place.
      if (!is_plain(o.kind_)) throw std::invalid_argument("variant_t: kind cannot be copied");
      destroy();
      std::memcpy(payload_.bytes16, o.payload_.bytes16, sizeof(payload_.bytes16));
      kind_ = o.kind_;
      break;
    }
  }
  return *this;
}

// The self check matters: destroying first would otherwise wipe out the very payload that is to be
// moved.
variant_t& variant_t::operator=(variant_t&& o) noexcept {
  if (this == &o) return *this;
  destroy();
  construct_move(o);
  kind_ = std::exchange(o.kind_, kind::empty);
  return *this;
}

void variant_t::clear() noexcept {
  destroy();
  // Clears the byte that as_bool reads; the other payload bytes keep their old content.
  payload_.bytes16[0] = 0;
  kind_ = kind::empty;
}

void variant_t::set_value128(const std::uint8_t (&v)[16]) noexcept {
  destroy();
  std::memcpy(payload_.bytes16, v, sizeof(v));
  kind_ = kind::value128;
}

void variant_t::set_object(IObject* p) noexcept {
  // Taken before the old reference is dropped. If p is the object already held with a count of 1,
  // the count goes to 2 and back to 1 instead of reaching zero.
  if (p) p->AddRef();
  if (kind_ == kind::object) {
    IObject* old = std::exchange(payload_.object, p);
    if (old) old->Release();
    return;
  }
  destroy();
  payload_.object = p;
  kind_ = kind::object;
}

void variant_t::set_string(std::string_view text) {
  if (kind_ == kind::string) {
    // The temporary is complete before the old text is released, so text may be a view of this
    // variant's own string.
    payload_.string = string_t(text);
    return;
  }
  // Built while the old payload still exists: an exception leaves the variant unchanged, and text
  // may point into that payload.
  string_t copy(text);
  destroy();
  ::new (&payload_.string) string_t(std::move(copy));
  kind_ = kind::string;
}

void variant_t::set_string(const string_t& text) {
  if (kind_ == kind::string) {
    // Assigning string to string can reuse the present block, and passing the variant's own string
    // is harmless.
    payload_.string = text;
    return;
  }
  string_t copy(text);
  destroy();
  ::new (&payload_.string) string_t(std::move(copy));
  kind_ = kind::string;
}

void variant_t::set_u16string(std::u16string_view text) {
  if (kind_ == kind::u16string) {
    payload_.u16string = u16string_t(text);
    return;
  }
  // Same order as for narrow text: copy, destroy, then a move that cannot throw.
  u16string_t copy(text);
  destroy();
  ::new (&payload_.u16string) u16string_t(std::move(copy));
  kind_ = kind::u16string;
}

void variant_t::set_u16string(const u16string_t& text) {
  if (kind_ == kind::u16string) {
    payload_.u16string = text;
    return;
  }
  u16string_t copy(text);
  destroy();
  ::new (&payload_.u16string) u16string_t(std::move(copy));
  kind_ = kind::u16string;
}

void variant_t::set_holder(const serialization::object_holder_t& h) {
  if (kind_ == kind::holder) {
    payload_.holder = h;
    return;
  }
  serialization::object_holder_t copy(h);
  // The copy above was the step that may throw; the move overload finishes the change of kind.
  set_holder(std::move(copy));
}

void variant_t::set_holder(serialization::object_holder_t&& h) noexcept {
  if (kind_ == kind::holder) {
    // Member assignment lets the holder deal with its old content; placement new over a live
    // holder would skip its destructor.
    payload_.holder = std::move(h);
    return;
  }
  destroy();
  ::new (&payload_.holder) serialization::object_holder_t(std::move(h));
  kind_ = kind::holder;
}

void variant_t::set_bytes(const byte_vector_t& bytes) {
  if (kind_ == kind::byte_vector) {
    payload_.bytes = bytes;
    return;
  }
  // Copied before the kind changes, so a failed allocation keeps the old payload.
  byte_vector_t copy(bytes);
  set_bytes(std::move(copy));
}

void variant_t::set_bytes(byte_vector_t&& bytes) noexcept {
  if (kind_ == kind::byte_vector) {
    payload_.bytes = std::move(bytes);
    return;
  }
  destroy();
  ::new (&payload_.bytes) byte_vector_t(std::move(bytes));
  kind_ = kind::byte_vector;
}

// Discards the old payload even when it is already a string. The returned reference ends with the
// next change of kind.
string_t& variant_t::emplace_string() noexcept {
  destroy();
  ::new (&payload_.string) string_t();
  kind_ = kind::string;
  return payload_.string;
}

u16string_t& variant_t::emplace_u16string() noexcept {
  destroy();
  ::new (&payload_.u16string) u16string_t();
  kind_ = kind::u16string;
  return payload_.u16string;
}

variant_t::byte_vector_t& variant_t::emplace_bytes() noexcept {
  destroy();
  ::new (&payload_.bytes) byte_vector_t();
  kind_ = kind::byte_vector;
  return payload_.bytes;
}

void variant_t::set_reference(std::uint32_t referenced_kind, void* p) noexcept {
  destroy();
  // The whole payload is copied for reference kinds, so the bytes beyond the pointer are given a
  // defined value.
  std::memset(payload_.bytes16, 0, sizeof(payload_.bytes16));
  payload_.pointer = p;
  // For a string (14) this gives 0x400E. The target must outlive the variant and its copies, as
  // all of them hold the same pointer.
  kind_ = kind::reference + referenced_kind;
}

// Leaves kind_ as it was, so each caller must set a new kind or end the object's life; a second
// call would destroy the payload twice. Plain and reference kinds own nothing and fall to the
// default.
void variant_t::destroy() noexcept {
  switch (kind_) {
    case kind::object:
      if (payload_.object) payload_.object->Release();
      break;
    case kind::string: payload_.string.~string_t(); break;
    case kind::u16string: payload_.u16string.~u16string_t(); break;
    case kind::holder: payload_.holder.~object_holder_t(); break;
    case kind::byte_vector: payload_.bytes.~byte_vector_t(); break;
    default: break;
  }
}

// Expects no live payload here, since it builds over the storage without destroying. The caller
// sets kind_ afterwards.
void variant_t::construct_copy(const variant_t& o) {
  switch (o.kind_) {
    case kind::object:
      payload_.object = o.payload_.object;
      if (payload_.object) payload_.object->AddRef();
      break;
    case kind::string: ::new (&payload_.string) string_t(o.payload_.string); break;
    case kind::u16string: ::new (&payload_.u16string) u16string_t(o.payload_.u16string); break;
    case kind::holder: ::new (&payload_.holder) serialization::object_holder_t(o.payload_.holder); break;
    case kind::byte_vector: ::new (&payload_.bytes) byte_vector_t(o.payload_.bytes); break;
    default:
      if (!is_plain(o.kind_)) throw std::invalid_argument("variant_t: kind cannot be copied");
      std::memcpy(payload_.bytes16, o.payload_.bytes16, sizeof(payload_.bytes16));
      break;
  }
}

// Cannot throw, so a kind outside the known ones is carried over as raw bytes where construct_copy
// would refuse it. The source keeps its tag, and the caller has to empty it.
void variant_t::construct_move(variant_t& o) noexcept {
  switch (o.kind_) {
    // The reference changes hands without AddRef; the null left behind makes the later destroy of
    // the source release nothing.
    case kind::object: payload_.object = std::exchange(o.payload_.object, nullptr); break;
    case kind::string: ::new (&payload_.string) string_t(std::move(o.payload_.string)); break;
    case kind::u16string: ::new (&payload_.u16string) u16string_t(std::move(o.payload_.u16string)); break;
    case kind::holder:
      ::new (&payload_.holder) serialization::object_holder_t(std::move(o.payload_.holder));
      break;
    case kind::byte_vector: ::new (&payload_.bytes) byte_vector_t(std::move(o.payload_.bytes)); break;
    default: std::memcpy(payload_.bytes16, o.payload_.bytes16, sizeof(payload_.bytes16)); return;
  }
  // The source's payload has been taken over: destroy the moved-from shell.
  o.destroy();
}

}  // namespace uvo::types
