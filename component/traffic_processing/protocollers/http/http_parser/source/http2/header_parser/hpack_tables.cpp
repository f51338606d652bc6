// The static table of RFC 7541 Appendix A and the dynamic table (section 2.3.2).
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_tables.h"

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "hpack_detail.h"

namespace traffic_processing::protocollers::http::http_parser::hpack {
namespace {

using detail::kTablesFile;
using detail::ThrowCompressionError;

constexpr std::int32_t kLineStaticIndex = 28;
constexpr std::int32_t kLineIndexedField = 110;
constexpr std::int32_t kLineIndexedName = 135;

// Index 0 is no entry; it keeps the array indexed as the wire indexes it.
constexpr std::array<TableEntry, kStaticTableSize + 1> kStaticTable = {{
    {"", ""},
    {":authority", ""},
    {":method", "GET"},
    {":method", "POST"},
    {":path", "/"},
    {":path", "/index.html"},
    {":scheme", "http"},
    {":scheme", "https"},
    {":status", "200"},
    {":status", "204"},
    {":status", "206"},
    {":status", "304"},
    {":status", "400"},
    {":status", "404"},
    {":status", "500"},
    {"accept-charset", ""},
    {"accept-encoding", "gzip, deflate"},
    {"accept-language", ""},
    {"accept-ranges", ""},
    {"accept", ""},
    {"access-control-allow-origin", ""},
    {"age", ""},
    {"allow", ""},
    {"authorization", ""},
    {"cache-control", ""},
    {"content-disposition", ""},
    {"content-encoding", ""},
    {"content-language", ""},
    {"content-length", ""},
    {"content-location", ""},
    {"content-range", ""},
    {"content-type", ""},
    {"cookie", ""},
    {"date", ""},
    {"etag", ""},
    {"expect", ""},
    {"expires", ""},
    {"from", ""},
    {"host", ""},
    {"if-match", ""},
    {"if-modified-since", ""},
    {"if-none-match", ""},
    {"if-range", ""},
    {"if-unmodified-since", ""},
    {"last-modified", ""},
    {"link", ""},
    {"location", ""},
    {"max-forwards", ""},
    {"proxy-authenticate", ""},
    {"proxy-authorization", ""},
    {"range", ""},
    {"referer", ""},
    {"refresh", ""},
    {"retry-after", ""},
    {"server", ""},
    {"set-cookie", ""},
    {"strict-transport-security", ""},
    {"transfer-encoding", ""},
    {"user-agent", ""},
    {"vary", ""},
    {"via", ""},
    {"www-authenticate", ""},
}};

// Up to 8 octets from p as a little-endian number, also at compile time.
constexpr std::uint64_t LoadLittle(const char* p, std::size_t n) noexcept {
  if (!std::is_constant_evaluated()) {
    if (n == 8) {
      std::uint64_t v;
      std::memcpy(&v, p, 8);
      if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
      return v;
    }
    if (n == 4) {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
      return v;
    }
  }
  std::uint64_t v = 0;
  for (std::size_t i = n; i-- > 0;) v = v << 8 | static_cast<std::uint8_t>(p[i]);
  return v;
}

// A cheap hash of a name or value: its length and octets from each end. It places the
// static names too, so that the encoder hashes a field's name once for both tables.
constexpr std::uint32_t TextHash(std::string_view text) noexcept {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::uint64_t head = 0, tail = 0;
  if (n >= 8) {
    head = LoadLittle(p, 8);
    tail = LoadLittle(p + n - 8, 8);
  } else if (n >= 4) {
    head = LoadLittle(p, 4);
    tail = LoadLittle(p + n - 4, 4);
  } else if (n) {
    head = static_cast<std::uint8_t>(p[0]) | static_cast<std::uint8_t>(p[n / 2]) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(p[n - 1])) << 16;
  }
  std::uint64_t h = (head ^ n) * 0x9E3779B97F4A7C15ull;
  h ^= (tail + (h >> 29)) * 0xC2B2AE3D27D4EB4Full;
  return static_cast<std::uint32_t>(h >> 32);
}

// Equal octets of two texts of the same length n. Header names and most values are short:
// two overlapping loads from each end settle them without a call.
bool SameOctets(const char* a, const char* b, std::size_t n) noexcept {
  if (n >= 8) {
    if (LoadLittle(a, 8) != LoadLittle(b, 8) || LoadLittle(a + n - 8, 8) != LoadLittle(b + n - 8, 8)) return false;
    return n <= 16 || std::memcmp(a + 8, b + 8, n - 16) == 0;
  }
  if (n >= 4) return LoadLittle(a, 4) == LoadLittle(b, 4) && LoadLittle(a + n - 4, 4) == LoadLittle(b + n - 4, 4);
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

bool SameText(const char* text, std::size_t size, std::string_view s) noexcept {
  return size == s.size() && SameOctets(text, s.data(), size);
}

// The static names in a small open-addressing hash, so that the encoder finds a name's
// entries without comparing it against all 61. Entries of one name are consecutive.
struct StaticName {
  std::uint8_t first = 0;  // 0: empty slot
  std::uint8_t count = 0;
};

constexpr std::size_t kNameSlots = 128;

constexpr std::size_t NameSlot(std::uint32_t name_hash) noexcept { return name_hash >> 8 & (kNameSlots - 1); }

constexpr std::array<StaticName, kNameSlots> BuildNames() {
  std::array<StaticName, kNameSlots> slots{};
  for (std::uint32_t i = 1; i <= kStaticTableSize;) {
    std::uint32_t n = 1;
    while (i + n <= kStaticTableSize && kStaticTable[i + n].name == kStaticTable[i].name) ++n;
    std::size_t s = NameSlot(TextHash(kStaticTable[i].name));
    while (slots[s].first != 0) {
      if (kStaticTable[slots[s].first].name == kStaticTable[i].name) throw "static names must be consecutive";
      s = (s + 1) & (kNameSlots - 1);
    }
    slots[s] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(n)};
    i += n;
  }
  return slots;
}

constexpr std::array<StaticName, kNameSlots> kStaticNames = BuildNames();

// Buckets of each of the encoder's lookups of dynamic entries (by name, by name and value);
// both live in one array, the second half for the fields.
constexpr std::size_t kBuckets = 256;

constexpr std::size_t NameBucket(std::uint32_t name_hash) noexcept { return name_hash & (kBuckets - 1); }
constexpr std::size_t FieldBucket(std::uint32_t name_hash, std::uint32_t value_hash) noexcept {
  return kBuckets + ((name_hash * 0x9E3779B1u ^ value_hash) >> 24 & (kBuckets - 1));
}

StaticName FindStaticName(std::string_view name, std::uint32_t name_hash) noexcept {
  for (std::size_t s = NameSlot(name_hash);; s = (s + 1) & (kNameSlots - 1)) {
    const StaticName slot = kStaticNames[s];
    if (slot.first == 0) return slot;
    const std::string_view candidate = kStaticTable[slot.first].name;
    if (SameText(candidate.data(), candidate.size(), name)) return slot;
  }
}

}  // namespace

// The field object of each static entry, made with the table at compile time: no guard on
// the way to them. Never destroyed, as lists may give theirs back until the process ends.
struct StaticFields {
  template <std::size_t... I>
  constexpr explicit StaticFields(std::index_sequence<I...>) noexcept
      : entries{FieldStatic(static_cast<std::uint32_t>(I), kStaticTable[I].name, kStaticTable[I].value)...} {}
  ~StaticFields() {}

  union {
    FieldStatic entries[kStaticTableSize + 1];  // 0 holds no entry
  };
};

namespace {
constinit StaticFields static_fields{std::make_index_sequence<kStaticTableSize + 1>{}};
}  // namespace

const TableEntry& detail::StaticEntry(std::uint32_t index) noexcept { return kStaticTable[index]; }

FieldStatic* detail::StaticField(std::uint32_t index) noexcept { return &static_fields.entries[index]; }

Tables::~Tables() {
  for (std::size_t i = 0; i < count_; ++i) std::free(At(i).text);
}

TableEntry Tables::GetStaticEntry(std::uint32_t index) {
  if (index == 0 || index > kStaticTableSize) ThrowCompressionError(kTablesFile, kLineStaticIndex);
  return kStaticTable[index];
}

TableEntry Tables::GetDynamicEntry(std::size_t position) const noexcept {
  const Entry& e = At(position);
  return {{e.text, e.name_size}, {e.text + e.name_size, e.value_size}};
}

std::unique_ptr<IFieldCoding> Tables::GetIndexedField(std::uint32_t index, FieldArena* arena) const {
  if (!IsValidIndex(index)) ThrowCompressionError(kTablesFile, kLineIndexedField);
  if (index <= kStaticTableSize) return std::unique_ptr<FieldStatic>(&static_fields.entries[index]);
  const Entry& e = At(index - kFirstDynamicIndex);
  std::unique_ptr<LiteralField> field =
      LiteralField::Create({e.text, e.name_size}, {e.text + e.name_size, e.value_size}, FieldKind::kWithIndexing, arena);
  field->well_formed_ = e.well_formed;
  return field;
}

std::unique_ptr<IFieldCoding> Tables::GetFieldWithName(std::uint32_t index, std::string_view value, FieldKind kind,
                                                       FieldArena* arena) const {
  if (!IsValidIndex(index)) ThrowCompressionError(kTablesFile, kLineIndexedName);
  if (index <= kStaticTableSize) return FieldNameStatic::Create(index, value, kind, arena);
  return LiteralField::Create(GetDynamicEntry(index - kFirstDynamicIndex).name, value, kind, arena);
}

std::uint32_t Tables::Find(std::string_view name, std::string_view value, bool& name_only) const noexcept {
  Probe probe;
  return Find(name, value, name_only, probe);
}

std::uint32_t Tables::Find(std::string_view name, std::string_view value, bool& name_only,
                           Probe& probe) const noexcept {
  probe = {TextHash(name), TextHash(value)};
  std::uint32_t static_name = 0;
  const StaticName s = FindStaticName(name, probe.name_hash);
  for (std::uint32_t i = s.first; i < s.first + s.count; ++i) {
    const std::string_view candidate = kStaticTable[i].value;
    if (SameText(candidate.data(), candidate.size(), value)) {
      name_only = false;
      return i;
    }
  }
  if (s.count) static_name = s.first;
  if (count_ == 0) {
    name_only = true;
    return static_name;
  }
  if (!buckets_) BuildIndex();
  // Dynamic: the newest full match wins. Entries of a bucket are chained from the newest to
  // the oldest; a link to an evicted entry ends the chain, as all behind it are older.
  for (std::uint64_t link = buckets_[FieldBucket(probe.name_hash, probe.value_hash)]; link && IsLive(link - 1);) {
    const Entry& e = Numbered(link - 1);
    if (e.name_hash == probe.name_hash && e.value_hash == probe.value_hash && SameText(e.text, e.name_size, name) &&
        SameText(e.text + e.name_size, e.value_size, value)) {
      name_only = false;
      return static_cast<std::uint32_t>(kFirstDynamicIndex + (next_number_ - link));
    }
    link = e.older_field;
  }
  name_only = true;
  if (static_name) return static_name;
  // Of the dynamic name matches the oldest one.
  std::uint32_t dynamic_name = 0;
  for (std::uint64_t link = buckets_[NameBucket(probe.name_hash)]; link && IsLive(link - 1);) {
    const Entry& e = Numbered(link - 1);
    if (e.name_hash == probe.name_hash && SameText(e.text, e.name_size, name)) {
      dynamic_name = static_cast<std::uint32_t>(kFirstDynamicIndex + (next_number_ - link));
    }
    link = e.older_name;
  }
  return dynamic_name;
}

void Tables::Add(std::string_view name, std::string_view value) { Add(name, value, false); }

void Tables::Add(std::string_view name, std::string_view value, bool well_formed) {
  // Decoders never look fields up: the hashes are worked out only once there is an index.
  AddEntry(name, value, buckets_ ? Probe{TextHash(name), TextHash(value)} : Probe{}, well_formed);
}

void Tables::Add(std::string_view name, std::string_view value, const Probe& probe) {
  AddEntry(name, value, probe, false);
}

void Tables::AddEntry(std::string_view name, std::string_view value, const Probe& probe, bool well_formed) {
  ++generation_;
  const std::uint64_t entry = std::uint64_t{name.size()} + value.size() + kEntryOverhead;
  if (entry > max_size_) {
    Evict(max_size_);
    return;
  }
  // The copy comes first: the text may be that of an entry about to be evicted.
  const std::size_t text_size = name.size() + value.size();
  char* text = nullptr;
  if (text_size) {
    text = static_cast<char*>(std::malloc(text_size));
    if (!text) throw std::bad_alloc();
    if (!name.empty()) std::memcpy(text, name.data(), name.size());
    if (!value.empty()) std::memcpy(text + name.size(), value.data(), value.size());
  }
  if (count_ == capacity_) {
    try {
      Grow();
    } catch (...) {
      std::free(text);
      throw;
    }
  }
  Evict(static_cast<std::uint32_t>(entry));
  const std::uint64_t number = next_number_++;
  ring_[number & (capacity_ - 1)] = {text,
                                     static_cast<std::uint32_t>(name.size()),
                                     static_cast<std::uint32_t>(value.size()),
                                     probe.name_hash,
                                     probe.value_hash,
                                     0,
                                     0,
                                     well_formed};
  ++count_;
  size_ += static_cast<std::uint32_t>(entry);
  if (buckets_) Link(number);
}

void Tables::Link(std::uint64_t number) const noexcept {
  Entry& e = ring_[number & (capacity_ - 1)];
  std::uint64_t& by_name = buckets_[NameBucket(e.name_hash)];
  e.older_name = by_name;
  by_name = number + 1;
  std::uint64_t& by_field = buckets_[FieldBucket(e.name_hash, e.value_hash)];
  e.older_field = by_field;
  by_field = number + 1;
}

void Tables::BuildIndex() const {
  buckets_ = std::make_unique<std::uint64_t[]>(2 * kBuckets);
  for (std::uint64_t n = next_number_ - count_; n < next_number_; ++n) {
    Entry& e = ring_[n & (capacity_ - 1)];
    e.name_hash = TextHash({e.text, e.name_size});
    e.value_hash = TextHash({e.text + e.name_size, e.value_size});
    Link(n);
  }
}

void Tables::SetMaxSize(std::uint32_t max_size) noexcept {
  ++generation_;
  max_size_ = max_size;
  Evict(0);
}

void Tables::Evict(std::uint32_t room) noexcept {
  // Oldest first, until `room` more octets fit under the maximum. Links to an evicted entry
  // end their chain: every entry behind it is older still.
  while (count_ && size_ > max_size_ - room) {
    const Entry& e = At(count_ - 1);
    size_ -= e.name_size + e.value_size + kEntryOverhead;
    std::free(e.text);
    --count_;
  }
}

void Tables::Grow() {
  const std::size_t capacity = capacity_ ? 2 * capacity_ : 16;
  auto ring = std::make_unique<Entry[]>(capacity);
  for (std::uint64_t n = next_number_ - count_; n < next_number_; ++n) ring[n & (capacity - 1)] = Numbered(n);
  ring_ = std::move(ring);
  capacity_ = capacity;
}

}  // namespace traffic_processing::protocollers::http::http_parser::hpack
