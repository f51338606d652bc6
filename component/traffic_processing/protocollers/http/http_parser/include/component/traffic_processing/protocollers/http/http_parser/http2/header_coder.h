#pragma once
// HPACK encoder and decoder (RFC 7541), one of each per direction of a connection. A block
// must be encoded or decoded whole and in order for the two ends' tables to stay in step.
#include <cstdint>
#include <memory>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_fields.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_primitives.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_tables.h"

namespace traffic_processing::protocollers::http::http_parser::hpack {

class IHeader;

class IEncoder {
 public:
  virtual ~IEncoder() = default;
  // Appends the field in the representation the encoder chooses.
  virtual void Encode(const IField& field, helpers::Buffer& out) = 0;
  // Appends a dynamic table size update and applies it. The size is capped at the limit; an
  // update asked for after a field of the block goes out at the start of the next block,
  // the only place a peer accepts it (RFC 7541 section 4.2).
  virtual void SetTableSize(std::uint32_t size, helpers::Buffer& out) = 0;
  // The SETTINGS_HEADER_TABLE_SIZE the peer granted, once it applies. When it is below the
  // table in use, the next block starts with the size updates that shrink the table.
  virtual void SetTableSizeLimit(std::uint32_t limit) = 0;
  // Called by every header block at its start: writes the size updates that are due.
  virtual void BeginBlock(helpers::Buffer& out) = 0;
};

// Something that encodes itself as one whole header block.
class IHeaderCoder {
 public:
  // Starts with the encoder's BeginBlock.
  virtual void Encode(IEncoder& encoder, helpers::Buffer& out) const = 0;
  virtual ~IHeaderCoder() = default;
};

class Encoder final : public IEncoder {
 public:
  // Indexes fields in the dynamic table and Huffman-codes strings when that is shorter. Any
  // other mode does neither: it uses the static table only.
  static constexpr std::uint32_t kModeIndexing = 1;

  static std::unique_ptr<IEncoder> Create(std::uint32_t max_table_size, std::uint32_t mode);

  Encoder(std::uint32_t max_table_size, std::uint32_t mode) noexcept
      : tables_(max_table_size), mode_(mode), limit_(max_table_size) {}
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  void Encode(const IField& field, helpers::Buffer& out) override;
  void SetTableSize(std::uint32_t size, helpers::Buffer& out) override;
  void SetTableSizeLimit(std::uint32_t limit) override;
  void BeginBlock(helpers::Buffer& out) override;

  const Tables& tables() const noexcept { return tables_; }

 private:
  void WriteDueUpdates(helpers::Buffer& out);
  void WriteTableSize(std::uint32_t size, helpers::Buffer& out);

  // The representations of recent fields. What Encode writes for a field that is not a whole
  // static entry depends only on its text, its kind, the mode and the table, so while the
  // table's generation is the same a field sent in every block is copied out, not worked out.
  static constexpr std::size_t kMemoSlots = 16;
  static constexpr std::size_t kMemoText = 40;
  static constexpr std::size_t kMemoBytes = 58;  // the room Encode takes for that much text
  struct Memo {
    std::uint64_t generation = 0;  // 0: empty
    FieldKind kind = FieldKind::kWithIndexing;
    std::uint8_t name_size = 0;
    std::uint8_t value_size = 0;
    std::uint8_t size = 0;
    char text[kMemoText];  // name, then value
    std::uint8_t bytes[kMemoBytes];
  };
  // The slot for this text; null when the text is too long to keep or there are no slots.
  Memo* MemoSlot(std::string_view name, std::string_view value) noexcept;
  static bool Holds(const Memo& memo, std::string_view name, std::string_view value, FieldKind kind) noexcept;
  void Remember(Memo& memo, std::string_view name, std::string_view value, FieldKind kind,
                const std::uint8_t* bytes, std::size_t size) noexcept;

  Tables tables_;
  std::uint32_t mode_;
  std::uint32_t limit_;
  bool failed_ = false;         // an earlier call threw: the table may differ from the peer's
  bool field_written_ = false;  // in the current block
  // Size updates due at the start of the next block: the smallest limit since the last one
  // (when it went below the table), then the size the table ends at.
  bool update_due_ = false;
  std::uint32_t due_smallest_ = UINT32_MAX;
  bool due_size_set_ = false;
  std::uint32_t due_size_ = 0;
  std::unique_ptr<Memo[]> memo_;  // made on the first field kept
  // Fields are kept only while blocks leave the table as it was: where every block adds to
  // it, no copy would ever be used again.
  bool remembering_ = false;
  std::uint64_t block_generation_ = 0;  // the table's, at the start of the last block
};

class IDecoder {
 public:
  virtual ~IDecoder() = default;
  // Decodes one complete block. Every failure is a connection error COMPRESSION_ERROR, and
  // the decoder stays failed: its table may already differ from the peer's.
  virtual std::shared_ptr<IHeader> Decode(Bytes block) = 0;
  // The SETTINGS_HEADER_TABLE_SIZE granted to the peer whose blocks this decoder reads: its
  // size updates may not go above it. Raised when the grant is sent, lowered when it is
  // acknowledged.
  virtual void SetTableSizeLimit(std::uint32_t limit) = 0;
};

class Decoder final : public IDecoder {
 public:
  // A decoded header list, counted as RFC 9113 section 6.5.2 counts SETTINGS_MAX_HEADER_LIST_SIZE
  // (name, value and 32 octets per field), is bounded: a few octets of indexed fields can
  // otherwise name megabytes of table text.
  static constexpr std::uint64_t kMaxHeaderListSize = 1u << 20;

  static std::unique_ptr<IDecoder> Create(std::uint32_t max_table_size);

  explicit Decoder(std::uint32_t max_table_size) noexcept : tables_(max_table_size), limit_(max_table_size) {}
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  std::shared_ptr<IHeader> Decode(Bytes block) override;
  void SetTableSizeLimit(std::uint32_t limit) override { limit_ = limit; }

  const Tables& tables() const noexcept { return tables_; }

 private:
  std::shared_ptr<IHeader> DecodeBlock(Bytes block);

  Tables tables_;
  std::uint32_t limit_;
  bool failed_ = false;
  // Huffman-decoded names and values, reused from block to block.
  detail::Scratch name_scratch_;
  detail::Scratch value_scratch_;
};

}  // namespace traffic_processing::protocollers::http::http_parser::hpack
