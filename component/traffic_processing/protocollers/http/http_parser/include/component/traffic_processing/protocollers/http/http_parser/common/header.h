#pragma once
// The parsed head of a message of any HTTP version. Names compare ASCII-case-insensitively.
// Every view handed out points into the head's own storage and stays valid until the head
// is next modified or destroyed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/uvo/types/vector.h"

namespace traffic_processing::protocollers::http::http_parser {

using FieldValues = uvo::types::vector_t<std::string_view>;

class IHeader {
 public:
  // The start line without its terminator.
  virtual std::string_view GetStartLine() const = 0;
  virtual bool HasField(std::string_view name) const = 0;
  // The value of the first field with that name; an empty view when there is none.
  virtual std::string_view GetField(std::string_view name) const = 0;
  // Empties `values`, then appends the values of all fields with that name in head order.
  virtual void GetFieldValues(std::string_view name, FieldValues& values) const = 0;
  virtual std::size_t GetFieldCount() const = 0;
  // An index at or past GetFieldCount() throws.
  virtual void GetFieldByIndex(std::size_t index, std::string_view& name, std::string_view& value) const = 0;
  virtual void SetStartLine(std::string_view text) = 0;
  // Sets the first field with that name (later ones are removed) or appends a new one.
  virtual void SetField(std::string_view name, std::string_view value) = 0;
  // Replaces all fields with that name by one field per value, where the first one stood.
  virtual void SetFieldValues(std::string_view name, const FieldValues& values) = 0;
  virtual void RemoveField(std::string_view name) = 0;
  virtual std::size_t GetSerializedSize() const = 0;
  // Replaces the buffer's content with the head as it goes on the wire.
  virtual void Serialize(traffic_processing::helpers::Buffer& out) const = 0;
  virtual std::shared_ptr<IHeader> Clone() const = 0;
  // A head that built its start line from parts may hand them over, so that the typed views
  // need not split the line again. True only with exactly what SplitRequestLine (or
  // SplitStatusLine) gives over GetStartLine(); false says nothing, and the line is split.
  virtual bool GetRequestLineParts(std::string_view& /*method*/, std::string_view& /*target*/,
                                   std::string_view& /*version*/) const noexcept {
    return false;
  }
  virtual bool GetStatusLineParts(std::string_view& /*version*/, std::uint16_t& /*code*/,
                                  std::string_view& /*reason*/) const noexcept {
    return false;
  }
  virtual ~IHeader() = default;
};

}  // namespace traffic_processing::protocollers::http::http_parser
