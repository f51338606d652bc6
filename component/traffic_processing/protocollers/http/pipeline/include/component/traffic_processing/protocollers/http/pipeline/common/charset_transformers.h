#pragma once
// The transformers that the creator makes: conversion of a text body to UTF-8 with a host
// converter, and decoding of URL-encoded form bodies; and the charset-name rules they share.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "component/traffic_processing/protocollers/http/pipeline/common/charset_converter.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/transformers_creator.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"
#include "component/uvo/types/string.h"
#include "component/uvo/types/vector.h"

namespace traffic_processing::protocollers::http::pipeline {

// The HTML encoding prescan reads at most this much of a body for a declaration (HTML,
// "prescan a byte stream to determine its encoding"); so does the meta search below once the
// body's start came in short runs.
constexpr std::size_t kMetaSearchLimit = 1024;

// "utf-8" or "utf8", ASCII case-insensitively, as the whole name.
bool IsUtf8Name(std::string_view name) noexcept;
// A Content-Type charset without the double quotes of a quoted-string (RFC 9110 section 5.6.4).
std::string_view UnquoteCharset(std::string_view charset) noexcept;
// The name to ask the factory for after it refused `name`: the name's alias, if it has one,
// when the factory knows it; otherwise empty.
uvo::types::string_t NormalizeCharsetName(std::string_view name, ICharsetConverterFactory& factory);
// A converter for the name (NUL-terminated for the factory), or null.
uvo::ref_ptr<ICharsetConverter> CreateConverter(ICharsetConverterFactory& factory, std::string_view name);

// The charset that an HTML meta tag declares in the bytes: first read as bytes, then as
// UTF-16LE code units (any alignment). Nothing when none is declared.
std::optional<uvo::types::string_t> FindMetaCharset(const std::uint8_t* begin, const std::uint8_t* end);

// Converts a body to UTF-8. The charset comes from the head, else from a byte-order mark at
// the start, else from an HTML meta declaration; without one the body passes unconverted.
class Utf8Transformer final : public ITransformer, private uvo::WeakTracerProvider {
 public:
  // `converter` is the one for the head's charset, or null.
  Utf8Transformer(uvo::ITracer* tracer, ICharsetConverterFactory* factory,
                  uvo::ref_ptr<ICharsetConverter> converter) noexcept;

  // A conversion failure of the host's converter leaves as cf::icu::Utf8ConversionException.
  uvo::types::vector_t<std::uint8_t> Transform(const std::uint8_t* begin, const std::uint8_t* end) override;

 private:
  enum class State : std::uint8_t {
    kFirst,      // no byte seen yet
    kSearching,  // no charset found in the short start seen so far
    kDecided,
  };

  uvo::types::vector_t<std::uint8_t> FirstRun(const std::uint8_t* begin, const std::uint8_t* end);
  uvo::types::vector_t<std::uint8_t> LaterSearch(const std::uint8_t* begin, const std::uint8_t* end);
  void UseMetaCharset(uvo::types::string_t name);
  uvo::types::vector_t<std::uint8_t> Convert(const std::uint8_t* begin, const std::uint8_t* end);

  ICharsetConverterFactory* factory_;
  uvo::ref_ptr<ICharsetConverter> converter_;
  State state_ = State::kFirst;
  uvo::types::vector_t<std::uint8_t> seen_;  // the body's start while searching
};

// Decodes a URL-encoded form run by run: "+" is a space and "%" with two hexadecimal digits
// is that byte; anything else, also a "%" without two digits after it in the same run, stays.
class UrlEncodingTransformer final : public ITransformer {
 public:
  uvo::types::vector_t<std::uint8_t> Transform(const std::uint8_t* begin, const std::uint8_t* end) override;
};

}  // namespace traffic_processing::protocollers::http::pipeline
