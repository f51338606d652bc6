#pragma once
#include <cstddef>
#include <cstdint>

#include "component/uvo/types/string.h"

namespace uvo::text {

// Standard alphabet with "=" padding (RFC 4648 section 4).
types::string_t base64_encode(const std::uint8_t* data, std::size_t n);

}  // namespace uvo::text
