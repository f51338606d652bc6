#pragma once
// The HPACK tables of one encoder or decoder (RFC 7541 section 2.3): the static table and a
// dynamic table whose entries cost their name and value length plus 32 octets.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_fields.h"

namespace traffic_processing::protocollers::http::http_parser::hpack {

// Entries of the static table (RFC 7541 Appendix A); dynamic indices follow them.
inline constexpr std::uint32_t kStaticTableSize = 61;
inline constexpr std::uint32_t kFirstDynamicIndex = kStaticTableSize + 1;
// What an entry costs beyond its name and value (RFC 7541 section 4.1).
inline constexpr std::uint32_t kEntryOverhead = 32;
// The table size both ends start from (RFC 9113 SETTINGS_HEADER_TABLE_SIZE default).
inline constexpr std::uint32_t kDefaultTableSize = 4096;

struct TableEntry {
  std::string_view name;
  std::string_view value;
};

class Tables {
 public:
  explicit Tables(std::uint32_t max_size) noexcept : max_size_(max_size) {}
  Tables(const Tables&) = delete;
  Tables& operator=(const Tables&) = delete;
  ~Tables();

  // Index 1 to 61.
  static TableEntry GetStaticEntry(std::uint32_t index);
  // The field an indexed representation names; a new field goes in `arena` when it fits.
  std::unique_ptr<IFieldCoding> GetIndexedField(std::uint32_t index, FieldArena* arena = nullptr) const;
  // The field of a literal whose name is indexed; it goes in `arena` when it fits.
  std::unique_ptr<IFieldCoding> GetFieldWithName(std::uint32_t index, std::string_view value, FieldKind kind,
                                                 FieldArena* arena = nullptr) const;
  // The index of an entry with this name and value (name_only false), or failing that of an
  // entry with this name (name_only true); 0 (name_only true) when there is none.
  std::uint32_t Find(std::string_view name, std::string_view value, bool& name_only) const noexcept;
  // Copies the entry in as the newest, then evicts the oldest ones until the size fits; an
  // entry larger than the maximum leaves the table empty. The text may lie in the table.
  void Add(std::string_view name, std::string_view value);
  // A decoder's Add: `well_formed` tells whether the text keeps the octet rules of a received
  // field, and the fields GetIndexedField makes of the entry say so.
  void Add(std::string_view name, std::string_view value, bool well_formed);

  // What Find learnt of a field, so that the Add of the same field need not work it out again.
  struct Probe {
    std::uint32_t name_hash = 0;
    std::uint32_t value_hash = 0;
  };
  std::uint32_t Find(std::string_view name, std::string_view value, bool& name_only, Probe& probe) const noexcept;
  void Add(std::string_view name, std::string_view value, const Probe& probe);
  void SetMaxSize(std::uint32_t max_size) noexcept;

  std::uint32_t max_size() const noexcept { return max_size_; }
  std::uint32_t size() const noexcept { return size_; }
  std::size_t entry_count() const noexcept { return count_; }
  // Changes with every Add and SetMaxSize, and nothing else changes what Find answers: equal
  // generations mean equal answers.
  std::uint64_t generation() const noexcept { return generation_; }
  // Dynamic entry by age, 0 for the newest (index 62).
  TableEntry GetDynamicEntry(std::size_t position) const noexcept;

 private:
  struct Entry {
    char* text;  // name, then value; one block of exactly their size
    std::uint32_t name_size;
    std::uint32_t value_size;
    std::uint32_t name_hash;  // the lookup compares text only where these match
    std::uint32_t value_hash;
    // 1 + the number of the next older entry in the same bucket of the lookup by name, and in
    // that by name and value; 0: none.
    std::uint64_t older_name;
    std::uint64_t older_field;
    bool well_formed;
  };

  // 1 to 61 + entry count (RFC 7541 section 2.3.3).
  bool IsValidIndex(std::uint32_t index) const noexcept {
    return index != 0 && (index <= kStaticTableSize || index - kFirstDynamicIndex < count_);
  }
  // Entries are numbered in the order they came; entry n lives in ring_[n % capacity_].
  const Entry& Numbered(std::uint64_t n) const noexcept { return ring_[n & (capacity_ - 1)]; }
  const Entry& At(std::size_t position) const noexcept { return Numbered(next_number_ - 1 - position); }
  bool IsLive(std::uint64_t n) const noexcept { return n < next_number_ && n >= next_number_ - count_; }
  void AddEntry(std::string_view name, std::string_view value, const Probe& probe, bool well_formed);
  void Evict(std::uint32_t room) noexcept;
  void Grow();
  void Link(std::uint64_t number) const noexcept;
  void BuildIndex() const;

  std::uint32_t max_size_;
  std::uint32_t size_ = 0;
  mutable std::unique_ptr<Entry[]> ring_;  // a power-of-two capacity; `older` kept by the lookup
  std::size_t capacity_ = 0;
  std::size_t count_ = 0;
  std::uint64_t next_number_ = 0;
  // The encoder's lookups, by name and by name and value: per bucket, 1 + the number of its
  // newest entry (0: none). Made on the first Find, so decoders never carry them.
  mutable std::unique_ptr<std::uint64_t[]> buckets_;
  std::uint64_t generation_ = 1;
};

}  // namespace traffic_processing::protocollers::http::http_parser::hpack
