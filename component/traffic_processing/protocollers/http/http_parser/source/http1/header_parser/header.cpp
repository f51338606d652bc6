#include "component/traffic_processing/protocollers/http/http_parser/http1/header.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "component/traffic_processing/helpers/exception.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/ascii.h"
#include "component/traffic_processing/protocollers/http/http_parser/http1/header.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::http_parser {
namespace {

constexpr const char kFile[] = "component/traffic_processing/protocollers/http/http_parser/source/http1/header_parser/header";
constexpr std::int32_t kLineIndexOutOfRange = 150;
constexpr std::int32_t kLineFramingText = 160;

using detail::Http1Field;
using detail::Http1HeadLayout;
using detail::TextRange;

uvo::types::u16string_t Text(std::u16string_view text) { return {text.data(), text.size()}; }

// Text set into a head never holds CR, LF or NUL: a peer would read other lines there than
// the ones stored.
void CheckSetText(std::string_view text) {
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') {
      throw traffic_processing::Exception(kFile, kLineFramingText, uvo::eInvalidArgument,
                                          Text(u"Header text must not hold CR, LF or NUL"));
    }
  }
}

// Replaces every CR that is not part of a CR LF pair by a blank (RFC 9112 section 2.2).
void BlankBareCrs(char* begin, char* end) noexcept {
  for (char* c = begin; c < end; ++c) {
    if (*c == '\r' && (c + 1 == end || c[1] != '\n')) *c = ' ';
  }
}

// Where the block of a new header set room for its fields and bytes.
struct TrailingRoom {
  std::size_t extra = 0;
  char* at = nullptr;
};

// One freed head block kept per thread for the next head of its size class: a connection's
// heads are made and released one after another, and most come in like sizes.
constexpr std::size_t kBlockClass = 256;
constexpr std::size_t kMaxKeptBlock = 4096;

class KeptBlock {
 public:
  // Heads released later on this thread (by static objects at exit) are freed, not kept.
  ~KeptBlock() {
    ::operator delete(block_);
    block_ = nullptr;
    closed_ = true;
  }
  static std::size_t Class(std::size_t size) noexcept { return (size + kBlockClass - 1) & ~(kBlockClass - 1); }
  void* Take(std::size_t size) {
    if (size > kMaxKeptBlock || closed_) return ::operator new(size);
    size = Class(size);
    if (block_ && size_ == size) return std::exchange(block_, nullptr);
    return ::operator new(size);
  }
  void Give(void* block, std::size_t size) noexcept {
    if (size <= kMaxKeptBlock && !block_ && !closed_) {
      block_ = block;
      size_ = Class(size);
      return;
    }
    ::operator delete(block);
  }

 private:
  void* block_ = nullptr;
  std::size_t size_ = 0;
  bool closed_ = false;
};
thread_local KeptBlock kept_block;

// Allocates the shared object's block with room.extra bytes after it and tells where they
// start, so that a head, its fields and its owner take one allocation.
template <class T>
struct TrailingRoomAllocator {
  using value_type = T;
  TrailingRoom* room;
  std::size_t extra;  // kept by value: the copy kept with the object frees the block

  explicit TrailingRoomAllocator(TrailingRoom* r) noexcept : room(r), extra(r->extra) {}
  template <class U>
  TrailingRoomAllocator(const TrailingRoomAllocator<U>& o) noexcept : room(o.room), extra(o.extra) {}

  static std::size_t Base(std::size_t n) noexcept {
    // The room holds fields first: it starts aligned for them.
    return (n * sizeof(T) + alignof(Http1Field) - 1) & ~(alignof(Http1Field) - 1);
  }
  T* allocate(std::size_t n) {
    const std::size_t base = Base(n);
    char* block = static_cast<char*>(kept_block.Take(base + extra));
    room->at = block + base;
    return reinterpret_cast<T*>(block);
  }
  void deallocate(T* p, std::size_t n) noexcept { kept_block.Give(p, Base(n) + extra); }
  template <class U>
  bool operator==(const TrailingRoomAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace

namespace detail {

void Http1FieldList::reserve(std::size_t n) {
  if (n <= static_cast<std::size_t>(cap_ - begin_)) return;
  std::unique_ptr<Http1Field[]> grown(new Http1Field[n]);
  std::copy(begin_, end_, grown.get());
  const std::size_t count = size();
  heap_ = std::move(grown);
  begin_ = heap_.get();
  end_ = begin_ + count;
  cap_ = begin_ + n;
}

Http1Field* Http1FieldList::erase(Http1Field* first, Http1Field* last) noexcept {
  end_ = std::copy(last, end_, first);
  return first;
}

}  // namespace detail

Http1Header::Http1Header(Key, const Bytes& bytes, const detail::Http1HeadReader& reader,
                         Http1HeadLayout& layout) noexcept
    : raw_(bytes.room + reader.field_count() * sizeof(Http1Field)),
      raw_size_(bytes.held.size() + bytes.fresh.size()),
      modified_(false),
      fields_(reinterpret_cast<Http1Field*>(bytes.room), reader.field_count()) {
  if (!bytes.held.empty()) std::memcpy(raw_, bytes.held.data(), bytes.held.size());
  if (!bytes.fresh.empty()) std::memcpy(raw_ + bytes.held.size(), bytes.fresh.data(), bytes.fresh.size());
  // Filled in place and read back member by member: a copy of the whole layout would load
  // it in wider pieces than it was just stored in, which waits for the stores to complete.
  reader.Fill(raw_, fields_.begin(), layout);
  modified_ = layout.rebuild || layout.bare_cr;
  start_line_ = {raw_, layout.start_line.size};
}

void Http1Header::NormaliseParts(const Http1HeadLayout& layout) noexcept {
  if (layout.bare_cr) BlankBareCrs(raw_, layout.fields_end);
  if (!layout.rebuild) return;  // folds set it
  for (Http1Field& field : fields_) {
    if (!field.folded) continue;
    std::replace_if(field.value.data, field.value.data + field.value.size, [](char c) { return c == '\r' || c == '\n'; },
                    ' ');
  }
}

std::shared_ptr<IHeader> Http1Header::Create(std::string_view held, std::string_view fresh,
                                             const detail::Http1HeadReader& reader, Http1HeadLayout& layout) {
  reader.CheckComplete();
  const std::size_t size = held.size() + fresh.size();
  TrailingRoom room{reader.field_count() * sizeof(Http1Field) + size};
  // The fields are plain ranges and need no construction; the header fills them and copies
  // the bytes once the block exists.
  return std::allocate_shared<Http1Header>(TrailingRoomAllocator<Http1Header>(&room), Key{},
                                           Bytes{room.at, held, fresh}, reader, layout);
}

std::shared_ptr<Http1Header> Http1Header::CreateFromText(std::string_view head) {
  // The reader works on writable bytes; it only reads them, so the caller's text is read in
  // place and copied with the header.
  char* const begin = const_cast<char*>(head.data());
  detail::Http1HeadReader reader;
  reader.Read(begin, begin + head.size());
  Http1HeadLayout layout;
  std::shared_ptr<IHeader> header = Create({}, head, reader, layout);
  static_cast<Http1Header&>(*header).Normalise(layout);
  return std::static_pointer_cast<Http1Header>(std::move(header));
}

bool Http1Header::HasField(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Http1Field& f) { return EqualsIgnoreCase(f.name.view(), name); });
}

std::string_view Http1Header::GetField(std::string_view name) const {
  for (const Http1Field& f : fields_) {
    if (EqualsIgnoreCase(f.name.view(), name)) return f.value.view();
  }
  return {};
}

void Http1Header::GetFieldValues(std::string_view name, FieldValues& values) const {
  values.clear();
  for (const Http1Field& f : fields_) {
    if (EqualsIgnoreCase(f.name.view(), name)) values.push_back(f.value.view());
  }
}

void Http1Header::GetFieldByIndex(std::size_t index, std::string_view& name, std::string_view& value) const {
  if (index >= fields_.size()) {
    throw traffic_processing::Exception(kFile, kLineIndexOutOfRange, uvo::eOutOfRange,
                                        Text(u"Header field index out of range"));
  }
  name = fields_[index].name.view();
  value = fields_[index].value.view();
}

void Http1Header::Store(TextRange& range, std::string_view text) {
  if (text.size() <= range.size) {
    // The text may be a view of this very range.
    if (!text.empty()) std::memmove(range.data, text.data(), text.size());
    range.size = text.size();
    return;
  }
  std::unique_ptr<char[]> block(new char[text.size()]);
  std::memcpy(block.get(), text.data(), text.size());
  char* data = block.get();
  owned_.push_back(std::move(block));
  range = {data, text.size()};
}

Http1Field Http1Header::MakeOwnedField(std::string_view name, std::string_view value) {
  // Name and value share one array of exactly their size.
  std::unique_ptr<char[]> block(new char[name.size() + value.size()]);
  if (!name.empty()) std::memcpy(block.get(), name.data(), name.size());
  if (!value.empty()) std::memcpy(block.get() + name.size(), value.data(), value.size());
  char* data = block.get();
  owned_.push_back(std::move(block));
  return Http1Field{{data, name.size()}, {data + name.size(), value.size()}};
}

void Http1Header::SetStartLine(std::string_view text) {
  CheckSetText(text);
  Store(start_line_, text);
  modified_ = true;
}

void Http1Header::SetField(std::string_view name, std::string_view value) {
  CheckSetText(name);
  CheckSetText(value);
  auto matches = [&](const Http1Field& f) { return EqualsIgnoreCase(f.name.view(), name); };
  Http1Field* first = std::find_if(fields_.begin(), fields_.end(), matches);
  if (first == fields_.end()) {
    Http1Field field = MakeOwnedField(name, value);
    fields_.push_back(field);
  } else {
    // Drop the later ones before writing: `name` may be a view into the first one's value.
    fields_.erase(std::remove_if(first + 1, fields_.end(), matches), fields_.end());
    Store(first->value, value);
    first->folded = false;
  }
  modified_ = true;
}

void Http1Header::SetFieldValues(std::string_view name, const FieldValues& values) {
  CheckSetText(name);
  for (std::string_view v : values) CheckSetText(v);
  auto matches = [&](const Http1Field& f) { return EqualsIgnoreCase(f.name.view(), name); };
  const std::size_t at = static_cast<std::size_t>(std::find_if(fields_.begin(), fields_.end(), matches) - fields_.begin());
  // Room first, so that nothing changes when an allocation fails.
  const std::size_t before = fields_.size();
  fields_.reserve(before + values.size());
  try {
    for (std::string_view v : values) fields_.push_back(MakeOwnedField(name, v));
  } catch (...) {
    fields_.erase(fields_.begin() + before, fields_.end());
    throw;
  }
  // The new fields stand at the end; rotate them to where the first removed one stood.
  Http1Field* fresh = fields_.end() - values.size();
  Http1Field* kept_end = std::remove_if(fields_.begin(), fresh, matches);
  std::rotate(fields_.begin() + std::min(at, static_cast<std::size_t>(kept_end - fields_.begin())), fresh,
              fields_.end());
  fields_.erase(kept_end + (fields_.end() - fresh), fields_.end());
  modified_ = true;
}

void Http1Header::RemoveField(std::string_view name) {
  auto kept = std::remove_if(fields_.begin(), fields_.end(),
                             [&](const Http1Field& f) { return EqualsIgnoreCase(f.name.view(), name); });
  if (kept == fields_.end()) return;
  fields_.erase(kept, fields_.end());
  modified_ = true;
}

std::size_t Http1Header::GetSerializedSize() const {
  if (!modified_) return raw_size_;
  std::size_t size = start_line_.size + 2;
  for (const Http1Field& f : fields_) size += f.name.size + 2 + f.value.size + 2;
  return size + 2;
}

void Http1Header::Serialize(helpers::Buffer& out) const {
  if (!modified_) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(raw_);
    out.Assign(raw, raw + raw_size_);
    return;
  }
  const std::size_t size = GetSerializedSize();
  if (out.capacity() < size) {
    helpers::Buffer exact;
    exact.Resize(size);  // from empty, the block is exactly this size
    out.swap(exact);
  } else {
    out.Resize(size);
  }
  char* w = reinterpret_cast<char*>(out.data());
  auto put = [&w](std::string_view text) {
    if (!text.empty()) std::memcpy(w, text.data(), text.size());
    w += text.size();
  };
  put(start_line_.view());
  put("\r\n");
  for (const Http1Field& f : fields_) {
    put(f.name.view());
    put(": ");
    put(f.value.view());
    put("\r\n");
  }
  put("\r\n");
}

std::shared_ptr<IHeader> Http1Header::Clone() const {
  helpers::Buffer text;
  Serialize(text);
  return CreateFromText({reinterpret_cast<const char*>(text.data()), text.size()});
}

}  // namespace traffic_processing::protocollers::http::http_parser
