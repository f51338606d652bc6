// The HPACK encoder and decoder (RFC 7541 sections 3 and 6).
#include <algorithm>
#include <cstring>
#include <new>

#include "component/traffic_processing/protocollers/http/http_parser/http2/header_coder.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_header.h"
#include "hpack_detail.h"
#include "received_octets.h"

namespace traffic_processing::protocollers::http::http_parser::hpack {
namespace {

using detail::kCoderFile;
using detail::ThrowCompressionError;

// The decoder or encoder failed before: its table may differ from the peer's.
constexpr std::int32_t kLineDecoderFailed = 41;
constexpr std::int32_t kLineEncoderFailed = 43;
// RFC 7541 section 4.2: size updates come at the start of a block only.
constexpr std::int32_t kLineSizeUpdateAfterField = 57;
// RFC 7541 section 6.3: an update above the SETTINGS_HEADER_TABLE_SIZE granted is an error.
constexpr std::int32_t kLineSizeUpdateAboveLimit = 59;
constexpr std::int32_t kLineHeaderListTooLarge = 75;

constexpr std::uint8_t kIndexedPattern = 0x80;
constexpr std::uint8_t kIndexedMask = 0x7F;
constexpr std::uint8_t kSizeUpdatePattern = 0x20;
constexpr std::uint8_t kSizeUpdateMask = 0x1F;

// A dynamic table size update as an item of a decoded block.
class TableSizeCoding final : public ICoding {
 public:
  explicit TableSizeCoding(std::uint32_t size) noexcept : size_(size) {}

  // The octets WriteInteger gives for a 5-bit prefix: one, then 7 bits per continuation.
  std::uint64_t EncodedSize() const noexcept override {
    if (size_ < kSizeUpdateMask) return 1;
    std::uint64_t octets = 2;
    for (std::uint32_t rest = size_ - kSizeUpdateMask; rest >= 0x80; rest >>= 7) ++octets;
    return octets;
  }
  void Encode(IEncoder& encoder, helpers::Buffer& out) const override { encoder.SetTableSize(size_, out); }
  std::unique_ptr<ICoding> CloneCoding() const override { return std::make_unique<TableSizeCoding>(size_); }

 private:
  std::uint32_t size_;
};

// Equal octets of a kept text and `text`, of the same length. The texts are short: whole
// words, the last one overlapping the one before, and no call.
bool SameText(const char* kept, std::string_view text) noexcept {
  const char* p = text.data();
  const std::size_t n = text.size();
  auto load8 = [](const char* q) {
    std::uint64_t w;
    std::memcpy(&w, q, 8);
    return w;
  };
  auto load4 = [](const char* q) {
    std::uint32_t w;
    std::memcpy(&w, q, 4);
    return w;
  };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (load8(kept + i) != load8(p + i)) return false;
    }
    return load8(kept + n - 8) == load8(p + n - 8);
  }
  if (n >= 4) return load4(kept) == load4(p) && load4(kept + n - 4) == load4(p + n - 4);
  for (std::size_t i = 0; i < n; ++i) {
    if (kept[i] != p[i]) return false;
  }
  return true;
}

}  // namespace

// ---- Encoder

std::unique_ptr<IEncoder> Encoder::Create(std::uint32_t max_table_size, std::uint32_t mode) {
  return std::make_unique<Encoder>(max_table_size, mode);
}

inline Encoder::Memo* Encoder::MemoSlot(std::string_view name, std::string_view value) noexcept {
  if (name.size() + value.size() > kMemoText) return nullptr;
  if (!memo_) {
    if (!remembering_) return nullptr;
    try {
      memo_ = std::make_unique<Memo[]>(kMemoSlots);
    } catch (const std::bad_alloc&) {
      return nullptr;  // the field is written as ever, only not kept
    }
  }
  return &memo_[(name.size() * 5 + value.size()) & (kMemoSlots - 1)];
}

inline bool Encoder::Holds(const Memo& memo, std::string_view name, std::string_view value, FieldKind kind) noexcept {
  return memo.kind == kind && memo.name_size == name.size() && memo.value_size == value.size() &&
         SameText(memo.text, name) && SameText(memo.text + name.size(), value);
}

void Encoder::Remember(Memo& memo, std::string_view name, std::string_view value, FieldKind kind,
                       const std::uint8_t* bytes, std::size_t size) noexcept {
  if (!remembering_) return;
  if (size > kMemoBytes) {
    memo.generation = 0;
    return;
  }
  memo.generation = tables_.generation();
  memo.kind = kind;
  memo.name_size = static_cast<std::uint8_t>(name.size());
  memo.value_size = static_cast<std::uint8_t>(value.size());
  memo.size = static_cast<std::uint8_t>(size);
  if (!name.empty()) std::memcpy(memo.text, name.data(), name.size());
  if (!value.empty()) std::memcpy(memo.text + name.size(), value.data(), value.size());
  std::memcpy(memo.bytes, bytes, size);
}

void Encoder::Encode(const IField& field, helpers::Buffer& out) {
  if (failed_) ThrowCompressionError(kCoderFile, kLineEncoderFailed);
  try {
    if (update_due_ && !field_written_) WriteDueUpdates(out);
    field_written_ = true;
    const std::string_view name = field.name();
    const std::string_view value = field.value();
    const FieldKind kind = field.kind();
    std::uint32_t index = 0;
    Tables::Probe probe;
    // A whole static entry is what the lookup would find: no entry matches before it.
    if (kind != FieldKind::kNeverIndexed && field.static_entry()) {
      // 61 at most: one octet (RFC 7541 section 6.1).
      static_assert(kStaticTableSize < kIndexedMask);
      *detail::AppendRoom(out, 1) = static_cast<std::uint8_t>(kIndexedPattern | field.static_entry());
      return;
    }
    const std::size_t start = out.size();
    Memo* const memo = MemoSlot(name, value);
    if (memo && memo->generation == tables_.generation() && Holds(*memo, name, value, kind)) {
      std::memcpy(detail::AppendRoom(out, memo->size), memo->bytes, memo->size);
      return;
    }
    if (kind != FieldKind::kNeverIndexed) {
      bool name_only = true;
      index = tables_.Find(name, value, name_only, probe);
      if (index && !name_only) {
        WriteInteger(kIndexedPattern, kIndexedMask, index, out);
        if (memo) Remember(*memo, name, value, kind, out.data() + start, out.size() - start);
        return;
      }
    }
    const bool indexing = mode_ == kModeIndexing;
    Representation representation = Representation::kLiteralWithoutIndexing;
    if (kind == FieldKind::kNeverIndexed) {
      // Written whole as literals: a never indexed field takes nothing from the tables.
      representation = Representation::kLiteralNeverIndexed;
      index = 0;
    } else if (indexing && kind == FieldKind::kWithIndexing) {
      representation = Representation::kLiteralWithIndexing;
    }
    // One room for the whole representation, given back in part at the end.
    const std::size_t room = 3 * detail::kMaxIntegerOctets + (index ? 0 : name.size()) + value.size();
    std::uint8_t* const base = detail::AppendRoom(out, room);
    const detail::RepresentationBits bits = detail::kRepresentations[static_cast<std::uint32_t>(representation)];
    std::uint8_t* o = detail::PutInteger(bits.pattern, bits.mask, index, base);
    if (index == 0) o = detail::PutLiteral(name, indexing, o);
    o = detail::PutLiteral(value, indexing, o);
    out.Resize(start + static_cast<std::size_t>(o - base));
    if (representation == Representation::kLiteralWithIndexing) {
      tables_.Add(name, value, probe);  // a new generation: nothing to remember
    } else if (memo) {
      Remember(*memo, name, value, kind, base, static_cast<std::size_t>(o - base));
    }
  } catch (...) {
    failed_ = true;
    throw;
  }
}

void Encoder::SetTableSize(std::uint32_t size, helpers::Buffer& out) {
  if (failed_) ThrowCompressionError(kCoderFile, kLineEncoderFailed);
  try {
    size = std::min(size, limit_);
    if (field_written_) {
      update_due_ = true;
      due_size_set_ = true;
      due_size_ = size;
      return;
    }
    if (update_due_) WriteDueUpdates(out);
    WriteTableSize(size, out);
  } catch (...) {
    failed_ = true;
    throw;
  }
}

void Encoder::SetTableSizeLimit(std::uint32_t limit) {
  limit_ = limit;
  // RFC 7541 section 4.2: a peer that lowered its table below ours must see the smallest
  // size it allowed in the meantime before anything else.
  const std::uint32_t planned = due_size_set_ ? due_size_ : tables_.max_size();
  if (limit < planned || update_due_) {
    update_due_ = true;
    due_smallest_ = std::min(due_smallest_, limit);
  }
}

void Encoder::BeginBlock(helpers::Buffer& out) {
  if (failed_) ThrowCompressionError(kCoderFile, kLineEncoderFailed);
  field_written_ = false;
  remembering_ = tables_.generation() == block_generation_;
  if (update_due_) {
    try {
      WriteDueUpdates(out);
    } catch (...) {
      failed_ = true;
      throw;
    }
  }
  block_generation_ = tables_.generation();
}

void Encoder::WriteDueUpdates(helpers::Buffer& out) {
  const std::uint32_t size = std::min(due_size_set_ ? due_size_ : tables_.max_size(), limit_);
  if (due_smallest_ < size) WriteTableSize(due_smallest_, out);
  WriteTableSize(size, out);
  update_due_ = false;
  due_smallest_ = UINT32_MAX;
  due_size_set_ = false;
}

void Encoder::WriteTableSize(std::uint32_t size, helpers::Buffer& out) {
  WriteInteger(kSizeUpdatePattern, kSizeUpdateMask, size, out);
  tables_.SetMaxSize(size);
}

// ---- Decoder

std::unique_ptr<IDecoder> Decoder::Create(std::uint32_t max_table_size) {
  return std::make_unique<Decoder>(max_table_size);
}

std::shared_ptr<IHeader> Decoder::Decode(Bytes block) {
  if (failed_) ThrowCompressionError(kCoderFile, kLineDecoderFailed);
  try {
    return DecodeBlock(block);
  } catch (...) {
    failed_ = true;
    throw;
  }
}

std::shared_ptr<IHeader> Decoder::DecodeBlock(Bytes block) {
  // The list is made first and filled in place: its lists and fields share its one block.
  auto header = Header::Make();
  Header::CodingList& codings = header->codings_;
  Header::FieldList& fields = header->fields_;
  FieldArena* const arena = &header->arena_;
  std::uint64_t list_size = 0;
  // The run of size updates that may open the block. Its effect on the table is that of its
  // smallest size followed by its last (RFC 7541 section 4.2), so only those two are kept,
  // however long the run: a peer cannot grow the list, or its re-encoding, by repeating them.
  bool run = false;
  std::uint32_t run_smallest = 0;
  std::uint32_t run_last = 0;
  auto end_run = [&] {
    if (!run) return;
    run = false;
    if (run_smallest < run_last) codings.push_back(std::make_unique<TableSizeCoding>(run_smallest));
    codings.push_back(std::make_unique<TableSizeCoding>(run_last));
  };
  while (!block.empty()) {
    const Representation representation = detail::Classify(block[0]);
    if (representation == Representation::kTableSizeUpdate) {
      if (!fields.empty()) ThrowCompressionError(kCoderFile, kLineSizeUpdateAfterField);
      const std::uint32_t size = ReadInteger(block, kSizeUpdateMask);
      if (size > limit_) ThrowCompressionError(kCoderFile, kLineSizeUpdateAboveLimit);
      tables_.SetMaxSize(size);
      run_smallest = run ? std::min(run_smallest, size) : size;
      run_last = size;
      run = true;
      continue;
    }
    end_run();
    std::unique_ptr<IFieldCoding> field;
    if (representation == Representation::kIndexed) {
      field = tables_.GetIndexedField(detail::ReadPrefixed(block, kIndexedMask), arena);
    } else {
      const FieldKind kind = detail::KindOf(representation);
      const std::uint8_t mask = detail::kRepresentations[static_cast<std::uint32_t>(representation)].mask;
      const std::uint32_t index = detail::ReadPrefixed(block, mask);
      if (index) {
        const std::string_view value = detail::ReadStringView(block, value_scratch_);
        field = tables_.GetFieldWithName(index, value, kind, arena);
      } else {
        const std::string_view name = detail::ReadStringView(block, name_scratch_);
        const std::string_view value = detail::ReadStringView(block, value_scratch_);
        field = LiteralField::Create(name, value, kind, arena);
      }
      if (representation == Representation::kLiteralWithIndexing) {
        // Worked out once here rather than by the receive check at every use of the entry.
        field->well_formed_ = http_parser::detail::IsWellFormedField(field->name(), field->value());
        tables_.Add(field->name(), field->value(), field->well_formed_);
      }
    }
    const std::uint64_t field_size = std::uint64_t{field->name().size()} + field->value().size() + kEntryOverhead;
    if (field_size > kMaxHeaderListSize - list_size) ThrowCompressionError(kCoderFile, kLineHeaderListTooLarge);
    list_size += field_size;
    IField* const item = field.get();
    codings.push_back(std::move(field));
    fields.push_back(item);
    header->NoteName(item);
  }
  end_run();
  return header;
}

}  // namespace traffic_processing::protocollers::http::http_parser::hpack
