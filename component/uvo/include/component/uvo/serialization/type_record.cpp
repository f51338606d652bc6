/*
 * Destroys and copy-constructs values whose C++ type is known only from a compact byte
 * description. A type_view_t is decoded from a header (flag byte, varint size, then a record that
 * starts with a tag); destroy_value and copy_construct_value switch on that tag and recurse
 * through table references, fields and elements. Neither tests the flags of the view it is given:
 * the code that holds the view uses kFlagBytewise to choose memcpy and kFlagNoDestroy to skip
 * destruction. Copies go into raw storage, and a copy that throws first undoes the parts it had
 * completed.
 */
#include "component/uvo/serialization/type_record.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "component/uvo/rtl/allocator.h"
#include "component/uvo/serialization/meta_info.h"
#include "component/uvo/types/property_value.h"
#include "component/uvo/types/string.h"
#include "component/uvo/types/vector.h"

namespace uvo::serialization {
namespace {

using range_t = std::pair<const std::uint8_t*, const std::uint8_t*>;

// Raw layout of a framework vector, whatever its element type.
struct raw_vector_t {
  std::uint8_t* begin;
  std::uint8_t* end;
  std::uint8_t* end_of_storage;
  IAllocator* allocator;
};
// Compares only the total size, so the member order above must be kept in step with vector_t by
// hand.
static_assert(sizeof(raw_vector_t) == sizeof(types::vector_t<std::uint8_t>));

// For tags that carry an index, the table is an array of pointers to packed types. The index isn't
// checked against a length, so it must come from a description made for this table.
const packed_type_t* table_entry(const void* table, std::uint8_t index) noexcept {
  return static_cast<const packed_type_t* const*>(table)[index];
}

// The element view of tags 3, 7 and 8: the header follows the tag directly.
type_view_t inline_component(const type_view_t& t) noexcept {
  // The element header has no length prefix; it runs to the end of the enclosing record. The table
  // is passed on because the element's own indices refer to it too.
  return type_view_t::from_header(t.table, t.record + 1, t.record + t.record_length);
}

// Tag 9 refers to a table entry; it matters only when that entry is an interface pointer.
bool refers_to_interface(const type_view_t& t) noexcept {
  // Without an index byte after the tag there is nothing to look up.
  if (t.record_length < 2) return false;
  type_view_t ref = type_view_t::from_packed(*table_entry(t.table, t.record[1]));
  return ref.record_length > 0 && ref.record[0] == kTagInterface;
}

// For a custom type the table pointer is the type's meta_info_t, not an array of packed types, so
// table_entry must not be used on it.
SerObjDescriptorHelper* custom_descriptor(const type_view_t& t) noexcept {
  return static_cast<const meta_info_t*>(t.table)->descriptor;
}

// Only these four primitives need a destructor call; other codes are left alone.
void destroy_primitive(std::uint8_t code, void* value) noexcept {
  switch (code) {
    case kPrimString: static_cast<types::string_t*>(value)->~basic_string_t(); break;
    case kPrimU16String: static_cast<types::u16string_t*>(value)->~basic_string_t(); break;
    case kPrimU32String: static_cast<types::u32string_t*>(value)->~basic_string_t(); break;
    case kPrimPropertyValue: static_cast<types::property_value_t*>(value)->~property_value_t(); break;
    default: break;
  }
}

// Uses placement new because dst is raw storage: an assignment would treat its bytes as a live
// object.
void copy_primitive(std::uint8_t code, void* dst, const void* src) {
  switch (code) {
    case kPrimString: ::new (dst) types::string_t(*static_cast<const types::string_t*>(src)); break;
    case kPrimU16String: ::new (dst) types::u16string_t(*static_cast<const types::u16string_t*>(src)); break;
    case kPrimU32String: ::new (dst) types::u32string_t(*static_cast<const types::u32string_t*>(src)); break;
    case kPrimPropertyValue:
      ::new (dst) types::property_value_t(*static_cast<const types::property_value_t*>(src));
      break;
    default: break;  // scalars are copied bytewise by whoever holds their description
  }
}

// Calls f(offset, field view) for each entry of a field table.
template <class F>
void for_each_field(const void* table, const std::uint8_t* p, const std::uint8_t* end, F&& f) {
  while (p && p < end) {
    std::uint8_t name_len = *p++;
    p += name_len;
    std::uint32_t offset = read_varint(p);
    range_t header = read_range(p);
    f(offset, type_view_t::from_header(table, header.first, header.second));
  }
}

// Both tables describe fields of the same record, so their offsets count from the same address.
void destroy_record2_tables(const type_view_t& t, void* value) noexcept {
  const std::uint8_t* p = t.record + 2;  // tag and unused table index
  range_t a = read_range(p);
  range_t b = read_range(p);
  destroy_fields(t.table, a.first, a.second, value);
  destroy_fields(t.table, b.first, b.second, value);
}

// The view of field number `index` of a field table, with its offset.
type_view_t nth_field(const void* table, const std::uint8_t* p, const std::uint8_t* end, std::size_t index,
                      std::uint32_t& offset) noexcept {
  type_view_t found;
  std::size_t i = 0;
  for_each_field(table, p, end, [&](std::uint32_t o, const type_view_t& field) {
    if (i++ == index) {
      offset = o;
      found = field;
    }
  });
  return found;
}

// Copies the fields in order. A record has no guard of its own in a run, so when a field's
// copy throws, the fields copied before it are destroyed again (last first): otherwise a
// failed copy of a record in a vector would leak its first strings.
void copy_fields(const void* table, const std::uint8_t* p, const std::uint8_t* end, void* dst, const void* src) {
  std::size_t done = 0;
  try {
    for_each_field(table, p, end, [&](std::uint32_t offset, const type_view_t& field) {
      void* d = static_cast<std::uint8_t*>(dst) + offset;
      const void* s = static_cast<const std::uint8_t*>(src) + offset;
      // Plain data must be handled here, since copy_construct_value writes nothing for scalar
      // primitives.
      if (field.flags & kFlagBytewise) {
        if (field.size) std::memcpy(d, s, field.size);
      } else {
        copy_construct_value(field, d, s);
      }
      // Counted only after the copy succeeded, so a field that throws is not among those destroyed
      // below.
      ++done;
    });
  } catch (...) {
    // If the third field throws, done is 2, and fields 1 and 0 are destroyed in that order. Each
    // step walks the table again, a cost paid only on failure.
    while (done > 0) {
      std::uint32_t offset = 0;
      type_view_t field = nth_field(table, p, end, --done, offset);
      if (!(field.flags & kFlagNoDestroy)) destroy_value(field, static_cast<std::uint8_t*>(dst) + offset);
    }
    throw;
  }
}

}  // namespace

// Reads seven bits per byte, lowest group first; the high bit means that more follow. The bytes AC
// 02 give 0x2C + (2 << 7) = 300. The cursor ends behind the last byte read. There is no end
// pointer, so a complete number must be present.
std::uint32_t read_varint(const std::uint8_t*& cursor) noexcept {
  std::uint32_t value = 0;
  for (int i = 0; i < 5; ++i) {
    std::uint8_t b = *cursor++;
    value |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return value;
  }
  return 0;  // a fifth byte with its continuation bit set
}

// Reads a length and then that many bytes, leaving the cursor behind them. A zero length gives a
// null pair, which for_each_field and from_header both treat as empty.
range_t read_range(const std::uint8_t*& cursor) noexcept {
  std::uint32_t n = read_varint(cursor);
  if (n == 0) return {nullptr, nullptr};
  const std::uint8_t* begin = cursor;
  cursor += n;
  return {begin, cursor};
}

type_view_t type_view_t::from_header(const void* table, const std::uint8_t* begin, const std::uint8_t* end) noexcept {
  type_view_t v;
  v.table = table;
  // An empty header gives a default view that carries only the table.
  if (!begin || begin >= end) return v;
  const std::uint8_t* p = begin;
  v.flags = *p++;
  v.size = read_varint(p);
  v.record = p;
  // What remains after flags and size is the record, tag included. With nothing left the length is
  // 0, and destroying or copying through the view does nothing.
  v.record_length = p < end ? static_cast<std::uint64_t>(end - p) : 0;
  return v;
}

// A packed header starts with its own length, unlike the inline element headers, so read_range
// must strip it first.
type_view_t type_view_t::from_packed(const packed_type_t& packed) noexcept {
  const std::uint8_t* p = packed.header;
  range_t header = read_range(p);
  return from_header(packed.table, header.first, header.second);
}

// Ends the lifetime of the value but never frees the storage it sits in. Callers test
// kFlagNoDestroy first.
void destroy_value(const type_view_t& t, void* value) noexcept {
  if (t.record_length == 0) return;
  switch (t.record[0]) {
    case kTagTableRef:
      destroy_value(type_view_t::from_packed(*table_entry(t.table, t.record[1])), value);
      break;
    case kTagPrimitive: destroy_primitive(t.record[1], value); break;
    case kTagArray: {
      type_view_t e = inline_component(t);
      // The size of an array is its total in bytes: 48 with 16-byte elements means three elements.
      if (!(e.flags & kFlagNoDestroy)) destroy_range(e, value, static_cast<std::uint8_t*>(value) + t.size);
      break;
    }
    case kTagRecord: {
      const std::uint8_t* p = t.record + 1;
      range_t fields = read_range(p);
      destroy_fields(t.table, fields.first, fields.second, value);
      break;
    }
    case kTagRecord2: destroy_record2_tables(t, value); break;
    case kTagInterface: {
      // The value is the interface pointer itself, which holds one reference unless it is null.
      IObject* o = *static_cast<IObject**>(value);
      if (o) o->Release();
      break;
    }
    case kTagVector: {
      auto* v = static_cast<raw_vector_t*>(value);
      type_view_t e = inline_component(t);
      if (!(e.flags & kFlagNoDestroy)) destroy_range(e, v->begin, v->end);
      // The elements are gone at this point, so the vector is marked empty before its block is
      // freed.
      v->end = v->begin;
      if (v->begin) {
        // The block must go back where copy_construct_vector gets it: the vector's allocator, or
        // malloc when it has none.
        if (v->allocator) {
          v->allocator->Deallocate(v->begin);
        } else {
          std::free(v->begin);
        }
      }
      // Released last, because this may be the final reference and Deallocate still needs the
      // allocator.
      if (v->allocator) v->allocator->Release();
      break;
    }
    case kTagOptional: {
      type_view_t e = inline_component(t);
      // The presence byte sits right behind the value: for an 8-byte element it is byte 8. An
      // absent value was never constructed, so it must not be destroyed.
      if (static_cast<std::uint8_t*>(value)[e.size] && !(e.flags & kFlagNoDestroy)) destroy_value(e, value);
      break;
    }
    case kTagInterfaceRef:
      if (refers_to_interface(t)) {
        IObject* o = *static_cast<IObject**>(value);
        if (o) o->Release();
      }
      break;
    case kTagCustom: custom_descriptor(t)->Destroy(value); break;
    default: break;  // opaque, pairs and unknown tags need no work
  }
}

void destroy_range(const type_view_t& e, void* first, void* last) noexcept {
  // A zero stride would never move p, and the loop below would not end.
  if (e.size == 0) return;
  auto* begin = static_cast<std::uint8_t*>(first);
  auto* p = static_cast<std::uint8_t*>(last);
  // A table reference keeps the outer stride.
  type_view_t inner = e;
  if (e.record_length && e.record[0] == kTagTableRef) {
    inner = type_view_t::from_packed(*table_entry(e.table, e.record[1]));
  }
  // Goes from the last element to the first: with 24-byte elements in 72 bytes it visits offsets
  // 48, 24 and 0. The span must be a whole number of elements, or the last step would go below
  // begin.
  while (p > begin) {
    p -= e.size;
    destroy_value(inner, p);
  }
}

// Destroys in table order, unlike the rollback in copy_fields, which goes backwards.
void destroy_fields(const void* table, const std::uint8_t* begin, const std::uint8_t* end, void* record) noexcept {
  for_each_field(table, begin, end, [&](std::uint32_t offset, const type_view_t& field) {
    if (!(field.flags & kFlagNoDestroy)) destroy_value(field, static_cast<std::uint8_t*>(record) + offset);
  });
}

// Builds a copy of src in raw storage at dst. Use it only for views without kFlagBytewise, or go
// through copy_value, which tests the flag: a scalar primitive passed here leaves dst unwritten.
void copy_construct_value(const type_view_t& t, void* dst, const void* src) {
  if (t.record_length == 0) return;
  switch (t.record[0]) {
    case kTagTableRef:
      copy_construct_value(type_view_t::from_packed(*table_entry(t.table, t.record[1])), dst, src);
      break;
    case kTagPrimitive: copy_primitive(t.record[1], dst, src); break;
    case kTagArray:
      copy_construct_range(inline_component(t), src, static_cast<const std::uint8_t*>(src) + t.size, dst);
      break;
    case kTagRecord: {
      const std::uint8_t* p = t.record + 1;
      range_t fields = read_range(p);
      copy_fields(t.table, fields.first, fields.second, dst, src);
      break;
    }
    case kTagRecord2: {
      const std::uint8_t* p = t.record + 2;
      range_t a = read_range(p);
      range_t b = read_range(p);
      copy_fields(t.table, a.first, a.second, dst, src);
      try {
        // copy_fields undoes only its own table, so the fields of the first table have to be
        // destroyed here when the second one fails.
        copy_fields(t.table, b.first, b.second, dst, src);
      } catch (...) {
        destroy_fields(t.table, a.first, a.second, dst);
        throw;
      }
      break;
    }
    case kTagInterfaceRef:
      // A reference to anything but an interface pointer copies nothing; otherwise it is copied
      // like the interface case below.
      if (!refers_to_interface(t)) break;
      [[fallthrough]];
    case kTagInterface: {
      IObject* o = *static_cast<IObject* const*>(src);
      *static_cast<IObject**>(dst) = o;
      // Both values now point to the same object, so the copy takes its own reference, which
      // destroy_value later releases.
      if (o) o->AddRef();
      break;
    }
    case kTagVector: copy_construct_vector(inline_component(t), dst, src); break;
    case kTagOptional: {
      type_view_t e = inline_component(t);
      std::uint8_t present = static_cast<const std::uint8_t*>(src)[e.size];
      // The presence byte is copied even when it is 0; in that case the value bytes of dst stay
      // unwritten.
      static_cast<std::uint8_t*>(dst)[e.size] = present;
      if (present) copy_value(e, dst, src);
      break;
    }
    case kTagCustom: custom_descriptor(t)->Construct(dst, src); break;
    default: break;
  }
}

// Entry point for a view whose flags have not been looked at yet.
void copy_value(const type_view_t& t, void* dst, const void* src) {
  if (t.flags & kFlagBytewise) {
    if (t.size) std::memcpy(dst, src, t.size);
  } else {
    copy_construct_value(t, dst, src);
  }
}

void copy_construct_range(const type_view_t& e, const void* first, const void* last, void* dst) {
  auto* s = static_cast<const std::uint8_t*>(first);
  auto* end = static_cast<const std::uint8_t*>(last);
  auto* d = static_cast<std::uint8_t*>(dst);
  if (e.flags & kFlagBytewise) {
    // Plain elements are copied as one block, whatever their number.
    if (end > s) std::memcpy(d, s, static_cast<std::size_t>(end - s));
    return;
  }
  if (e.size == 0) return;
  // Marks the end of the finished elements. It advances only after a copy succeeded, so the
  // element that threw lies outside the rollback range.
  std::uint8_t* built = d;
  try {
    for (; s < end; s += e.size, built += e.size) copy_construct_value(e, built, s);
  } catch (...) {
    destroy_range(e, d, built);  // roll back the completed elements, last first
    throw;
  }
}

// Gives dst its own block and its own allocator reference. dst is written only once nothing can
// fail any more, so after a throw it still holds no vector and must not be destroyed.
void copy_construct_vector(const type_view_t& e, void* dst, const void* src) {
  const auto* s = static_cast<const raw_vector_t*>(src);
  auto* d = static_cast<raw_vector_t*>(dst);
  IAllocator* a = s->allocator;
  // Taken up front for the new vector; each failure path below has to give it back.
  if (a) a->AddRef();
  std::size_t bytes = static_cast<std::size_t>(s->end - s->begin);
  // An empty source needs no block, even if it has spare capacity, but the copy keeps the
  // allocator.
  if (bytes == 0) {
    *d = {nullptr, nullptr, nullptr, a};
    return;
  }
  // Picks the largest of 8, 4, 2 and 1 that divides the element size: 24 gives 8, 12 gives 4, 6
  // gives 2 and 5 gives 1. The real alignment isn't in the description, and a type's size is
  // always a multiple of it.
  std::size_t alignment = e.size % 8 == 0 ? 8 : e.size % 4 == 0 ? 4 : e.size % 2 == 0 ? 2 : 1;
  void* block = a ? a->Allocate(bytes, alignment) : std::malloc(bytes);
  if (!block) {
    if (a) a->Release();
    throw std::bad_alloc();
  }
  try {
    copy_construct_range(e, s->begin, s->end, block);
  } catch (...) {
    // The elements were already rolled back by copy_construct_range, so only the block and the
    // reference remain, in that order.
    if (a) {
      a->Deallocate(block);
      a->Release();
    } else {
      std::free(block);
    }
    throw;
  }
  // The block has exactly the size of the contents, so end and end_of_storage are equal and the
  // source's spare capacity is not carried over.
  auto* b = static_cast<std::uint8_t*>(block);
  *d = {b, b + bytes, b + bytes, a};
}

}  // namespace uvo::serialization
