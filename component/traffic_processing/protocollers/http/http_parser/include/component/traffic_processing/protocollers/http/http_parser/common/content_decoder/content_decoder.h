#pragma once
// Content decoders: undo the codings of a message's Content-Encoding chunk by chunk, so that
// filters see decoded bodies, and refuse output that grows too fast (decompression bombs).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "component/traffic_processing/helpers/exception.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/header.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/string.h"
#include "component/uvo/types/vector.h"

namespace traffic_processing::protocollers::http::http_parser {

struct DecoderLimits {
  // A call whose output passes size_threshold bytes may not exceed factor_limit times its
  // input (integer ratio).
  std::uint32_t factor_limit = 0;
  std::uint32_t size_threshold = 0;
};

class IContentDecoder {
 public:
  class Error : public uvo::ExceptionBase<Error, traffic_processing::Exception> {
   public:
    Error(const char* file, std::int32_t line) : ExceptionBase(file, line, uvo::eUnspecified) {}
    Error* clone() const override { return new Error(*this); }
  };
  class CompressionFactorLimitError : public uvo::ExceptionBase<CompressionFactorLimitError, Error> {
   public:
    using ExceptionBase::ExceptionBase;
    CompressionFactorLimitError* clone() const override { return new CompressionFactorLimitError(*this); }
  };

  // On entry `range` is the next encoded chunk; on return it is that chunk's decoded bytes,
  // possibly empty, valid until the next call or the decoder's end. An empty chunk gives an
  // empty result and changes nothing.
  virtual void Decode(std::string_view& range) = 0;
  virtual ~IContentDecoder() = default;
};

class IDecoderFactory {
 public:
  // Null for identity.
  virtual std::unique_ptr<IContentDecoder> Create(DecoderLimits limits) const = 0;
  virtual ~IDecoderFactory() = default;
};

class GZipDecoderFactory final : public IDecoderFactory {
 public:
  constexpr GZipDecoderFactory() noexcept = default;
  std::unique_ptr<IContentDecoder> Create(DecoderLimits limits) const override;
};
class DeflateDecoderFactory final : public IDecoderFactory {
 public:
  constexpr DeflateDecoderFactory() noexcept = default;
  std::unique_ptr<IContentDecoder> Create(DecoderLimits limits) const override;
};
class BrotliDecoderFactory final : public IDecoderFactory {
 public:
  constexpr BrotliDecoderFactory() noexcept = default;
  std::unique_ptr<IContentDecoder> Create(DecoderLimits limits) const override;
};
class ZstdDecoderFactory final : public IDecoderFactory {
 public:
  constexpr ZstdDecoderFactory() noexcept = default;
  std::unique_ptr<IContentDecoder> Create(DecoderLimits limits) const override;
};
class IdentityDecoderFactory final : public IDecoderFactory {
 public:
  constexpr IdentityDecoderFactory() noexcept = default;
  std::unique_ptr<IContentDecoder> Create(DecoderLimits limits) const override;
};

struct ContentCoding {
  const char* name;
  std::size_t length;
  const IDecoderFactory* factory;

  std::string_view view() const noexcept { return {name, length}; }
};

inline constexpr std::size_t kContentCodingCount = 8;
// deflate, br, zstd, gzip, "" (identity), x-gzip, x-deflate, identity: the order decides
// which name a token that contains several is taken for.
extern const ContentCoding kContentCodings[kContentCodingCount];

// The row whose name equals the token (ASCII case folded), else the first row whose non-empty
// name occurs inside it, else null. "gzip; q=1" and "x-gzip; q=1" both give gzip.
const ContentCoding* FindContentCoding(std::string_view token) noexcept;

// Appends to `out` each token that names no coding of the table, tracing it at level 300,
// unless it ends in ";q=0" (the client refuses that coding already).
void ExtractUnsupportedContentEncodings(uvo::ITracer* tracer, const FieldValues& tokens, FieldValues& out);

// Leaves every chunk as it is.
class NullContentDecoder final : public IContentDecoder {
 public:
  static std::unique_ptr<IContentDecoder> Create();
  void Decode(std::string_view& range) override;
};

// The decoders of one message's codings, undone from the last listed (applied last by the
// sender) to the first. A coding whose decoder fails on its first input passes as identity
// from then on (traced "Switch content decoder to identity" at level 500); a failure after
// that propagates.
class CompositContentDecoder final : public IContentDecoder, public uvo::WeakTracerProvider {
 public:
  // Every token must name a coding of the table (callers remove the others first).
  static std::unique_ptr<CompositContentDecoder> Create(uvo::ITracer* tracer, const FieldValues& tokens,
                                                        DecoderLimits limits);

  void Decode(std::string_view& range) override;

  // What the message's Content-Encoding still has to say about the bytes Decode returns: the
  // tokens (views into the decoder's own copies) whose codings fell back to identity, in list
  // order. Identity tokens are in neither list.
  FieldValues KeptCodings() const;
  // The tokens whose codings are being undone, in list order.
  FieldValues DecodedCodings() const;
  bool FellBack() const noexcept;
  // True once no coding can fall back any more: every decoder has had input.
  bool Settled() const noexcept;

  explicit CompositContentDecoder(uvo::ITracer* tracer) noexcept : WeakTracerProvider(tracer) {}

 private:
  struct Stage {
    std::unique_ptr<IContentDecoder> decoder;  // null once the coding fell back
    uvo::types::string_t token;
    bool settled = false;  // had its first input: failures propagate from now on
  };

  uvo::types::vector_t<Stage> stages_;  // in list order
};

}  // namespace traffic_processing::protocollers::http::http_parser
