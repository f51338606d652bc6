/*
 * Turns the result codes of the common header interface into exceptions and its output parameters
 * into return values where there is just one. The functions take IMessageHeader, so they serve
 * requests and responses, guarded or not.
 */
#pragma once
// Calls on a filter-side header object that throw on a failed result, for code that reads
// header objects it did not make.
#include <cstdint>

#include "component/traffic_processing/protocollers/http/message_header.h"
#include "component/uvo/rtl/error_handling/exception.h"

namespace traffic_processing::protocollers::http::wrapper {

inline constexpr const char kMessageHeaderFile[] =
    "component/traffic_processing/protocollers/http/include/component/traffic_processing/protocollers/http/"
    "message_header_wrapper";

// The value is returned only after the check has passed, so a caller never gets a string from a
// failed call.
inline uvo::types::string_t GetField(IMessageHeader& header, const char* name) {
  uvo::types::string_t value;
  uvo::check_result(header.GetField(name, value), kMessageHeaderFile, 45);
  return value;
}

inline StringList GetFieldValues(IMessageHeader& header, const char* name) {
  StringList values;
  uvo::check_result(header.GetFieldValues(name, values), kMessageHeaderFile, 30);
  return values;
}

inline std::uint32_t GetFieldCount(IMessageHeader& header) {
  std::uint32_t count = 0;
  uvo::check_result(header.GetFieldCount(count), kMessageHeaderFile, 65);
  return count;
}

// Has two results, so they stay output parameters. With a count of 3, index 3 throws.
inline void GetFieldByIndex(IMessageHeader& header, std::uint32_t index, uvo::types::string_t& name,
                            uvo::types::string_t& value) {
  uvo::check_result(header.GetFieldByIndex(index, name, value), kMessageHeaderFile, 72);
}

}  // namespace traffic_processing::protocollers::http::wrapper
