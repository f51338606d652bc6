#pragma once
// The settings that every message session copies: hold limits, content-decoding limits and how
// Accept-Encoding is narrowed. Published once, never changed afterwards.
#include <cstdint>

#include "component/uvo/types/string.h"
#include "component/uvo/types/vector.h"

namespace traffic_processing::protocollers::http::pipeline {

struct DataSessionSettings {
  std::uint32_t hold_time_limit = 0;       // milliseconds a filter may hold a message
  std::uint32_t hold_size_limit = 0;       // bytes up to which a message may be held
  std::uint32_t decoder_factor_limit = 0;  // compression-factor limit of the content decoders
  std::uint32_t accept_encoding_mode = 0;  // 0 keep, 1 decodable codings, other: `codings`
  uvo::types::vector_t<uvo::types::string_t> codings;
  bool content_conversion_statistics = false;
};

}  // namespace traffic_processing::protocollers::http::pipeline
