// The field objects of decoded and built header blocks.
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_fields.h"

#include <cstring>
#include <new>

#include "component/traffic_processing/protocollers/http/http_parser/http2/header_coder.h"
#include "hpack_detail.h"

namespace traffic_processing::protocollers::http::http_parser::hpack {
namespace {

// Copies the texts into the block right behind the object.
void CopyBehind(void* object_end, std::string_view first, std::string_view second) noexcept {
  auto* p = static_cast<char*>(object_end);
  if (first.data() + first.size() == second.data()) {
    // One text already, as a dynamic table entry's name and value are.
    detail::CopyShort(p, first.data(), first.size() + second.size());
    return;
  }
  // The name goes first and the value starts at its end, so the two lie back to back behind the
  // object.
  detail::CopyShort(p, first.data(), first.size());
  detail::CopyShort(p + first.size(), second.data(), second.size());
}

// Room in the arena when there is one with enough left, else a heap block.
void* PlaceField(std::size_t size, FieldArena* arena, bool& in_arena) {
  // Without an arena, or when the arena answers null, the block comes from the heap.
  void* block = arena ? arena->Allocate(size) : nullptr;
  // Callers pass this flag on to the object's constructor: a block from operator new has to be
  // freed, while arena room has not.
  in_arena = block != nullptr;
  return in_arena ? block : ::operator new(size);
}

}  // namespace

// The 3 stands for the opening octet and two one-octet lengths, which hold for texts under 127
// octets: ":path" with "/" gives 5 + 1 + 3 = 9. Longer texts take longer length prefixes, so treat
// the result as an estimate and not as a bound.
std::uint64_t FieldCoding::EncodedSize() const noexcept { return std::uint64_t{name().size()} + value().size() + 3; }

void FieldCoding::Encode(IEncoder& encoder, helpers::Buffer& out) const { encoder.Encode(*this, out); }

std::unique_ptr<ICoding> FieldCoding::CloneCoding() const { return Clone(); }

std::unique_ptr<LiteralField> LiteralField::Create(std::string_view name, std::string_view value, FieldKind kind,
                                                   FieldArena* arena) {
  bool in_arena = false;
  // A single block holds the object and both texts, so the field does not depend on the caller's
  // strings afterwards.
  void* block = PlaceField(sizeof(LiteralField) + name.size() + value.size(), arena, in_arena);
  auto* field = new (block) LiteralField(name.size(), value.size(), kind, in_arena);
  // The constructor was given only the sizes; the characters arrive here, at the first address
  // past the object.
  CopyBehind(field + 1, name, value);
  return std::unique_ptr<LiteralField>(field);
}

std::unique_ptr<IFieldCoding> LiteralField::Clone() const { return Create(name(), value(), kind_); }

std::unique_ptr<FieldStatic> FieldStatic::Create(std::uint32_t index) {
  // No allocation: calls with the same index give the same object, and the index must already be
  // known to lie in 1 to 61.
  return std::unique_ptr<FieldStatic>(detail::StaticField(index));
}

std::unique_ptr<IFieldCoding> FieldStatic::Clone() const { return Create(index_); }

std::unique_ptr<FieldNameStatic> FieldNameStatic::Create(std::uint32_t index, std::string_view value, FieldKind kind,
                                                         FieldArena* arena) {
  bool in_arena = false;
  void* block = PlaceField(sizeof(FieldNameStatic) + value.size(), arena, in_arena);
  auto* field = new (block) FieldNameStatic(index, value.size(), kind, in_arena);
  CopyBehind(field + 1, value, {});
  return std::unique_ptr<FieldNameStatic>(field);
}

FieldNameStatic::FieldNameStatic(std::uint32_t index, std::size_t value_size, FieldKind kind, bool in_arena) noexcept
    : index_(index), kind_(kind), in_arena_(in_arena) {
  // The name is a view of the static table's text, and only the value lives behind the object. The
  // view is set before Create has copied the value there, so the constructor must not read it.
  SetText(detail::StaticEntry(index).name, {reinterpret_cast<const char*>(this + 1), value_size});
}

std::unique_ptr<IFieldCoding> FieldNameStatic::Clone() const { return Create(index_, value(), kind_); }

}  // namespace traffic_processing::protocollers::http::http_parser::hpack
