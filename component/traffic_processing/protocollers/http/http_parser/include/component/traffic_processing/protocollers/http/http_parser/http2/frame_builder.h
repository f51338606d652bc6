#pragma once
// Writers of outgoing HTTP/2 frames. Every writer first empties the output buffer and leaves
// in it exactly the octets of the frame or frames it wrote. No padding is ever written.
#include <cstdint>
#include <memory>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/protocollers/http/http_parser/http2/frame.h"
#include "component/uvo/types/vector.h"

namespace traffic_processing::protocollers::http::http_parser {

namespace hpack {
class IEncoder;
class IHeaderCoder;
}  // namespace hpack

struct HeadersPriority {
  StreamPriority priority;
  bool has_priority = false;
};

// The frames of one stream.
class IStreamFrameBuilder {
 public:
  // HEADERS, followed by CONTINUATION frames when the block is longer than the maximum
  // frame size. `flags` adds to the first frame's flags (END_STREAM).
  virtual void WriteHeaders(std::uint32_t stream_id, const HeadersPriority& priority, const hpack::IHeaderCoder& header,
                            std::uint8_t flags, helpers::Buffer& out) = 0;
  virtual void WritePushPromise(std::uint32_t stream_id, std::uint32_t promised_stream_id,
                                const hpack::IHeaderCoder& header, helpers::Buffer& out) = 0;
  // One DATA frame per maximum frame size of data; empty data still gives one frame.
  // END_STREAM goes on the last one only.
  virtual void WriteData(std::uint32_t stream_id, const std::uint8_t* begin, const std::uint8_t* end, bool end_stream,
                         helpers::Buffer& out) = 0;
  // The 9 header octets of the one DATA frame WriteData writes for `size` octets; false, with
  // nothing written, when that data takes more than one frame.
  virtual bool WriteDataHeader(std::uint32_t stream_id, std::size_t size, bool end_stream,
                               std::uint8_t (&header)[kFrameHeaderSize]) const noexcept = 0;
  // Whether the 9 octets at `header` are the header WriteDataHeader writes for these arguments.
  virtual bool IsDataHeader(const std::uint8_t* header, std::uint32_t stream_id, std::size_t size,
                            bool end_stream) const noexcept = 0;
  // `block` is the 5-octet priority block as it goes on the wire.
  virtual void WritePriority(std::uint32_t stream_id, const std::uint8_t* block, helpers::Buffer& out) = 0;
  virtual void WriteRstStream(std::uint32_t stream_id, std::uint32_t error_code, helpers::Buffer& out) = 0;
  virtual ~IStreamFrameBuilder() = default;
};

class IFrameBuilder : public IStreamFrameBuilder {
 public:
  virtual void WriteSettings(const uvo::types::vector_t<SettingsEntry>& entries, helpers::Buffer& out) = 0;
  virtual void WriteSettingsAck(helpers::Buffer& out) = 0;
  virtual void WriteWindowUpdate(std::uint32_t stream_id, std::uint32_t increment, helpers::Buffer& out) = 0;
  virtual void WritePing(bool ack, std::uint64_t data, helpers::Buffer& out) = 0;
  // No debug data.
  virtual void WriteGoAway(std::uint32_t last_stream_id, std::uint32_t error_code, helpers::Buffer& out) = 0;
  virtual void WriteAltSvc(std::uint32_t stream_id, Http2Bytes origin, Http2Bytes value, helpers::Buffer& out) = 0;
  // The receiving peer's SETTINGS_MAX_FRAME_SIZE; only values that passed the SETTINGS
  // check (16,384 to 16,777,215) come here.
  virtual void SetMaxFrameSize(std::uint32_t size) = 0;
};

class FrameBuilder final : public IFrameBuilder {
 public:
  // The encoder writes the header blocks; the builder uses it and does not own it.
  static std::unique_ptr<IFrameBuilder> Create(hpack::IEncoder* encoder);

  explicit FrameBuilder(hpack::IEncoder* encoder) noexcept : encoder_(encoder) {}
  FrameBuilder(const FrameBuilder&) = delete;
  FrameBuilder& operator=(const FrameBuilder&) = delete;

  void WriteHeaders(std::uint32_t stream_id, const HeadersPriority& priority, const hpack::IHeaderCoder& header,
                    std::uint8_t flags, helpers::Buffer& out) override;
  void WritePushPromise(std::uint32_t stream_id, std::uint32_t promised_stream_id, const hpack::IHeaderCoder& header,
                        helpers::Buffer& out) override;
  void WriteData(std::uint32_t stream_id, const std::uint8_t* begin, const std::uint8_t* end, bool end_stream,
                 helpers::Buffer& out) override;
  bool WriteDataHeader(std::uint32_t stream_id, std::size_t size, bool end_stream,
                       std::uint8_t (&header)[kFrameHeaderSize]) const noexcept override;
  bool IsDataHeader(const std::uint8_t* header, std::uint32_t stream_id, std::size_t size,
                    bool end_stream) const noexcept override;
  void WritePriority(std::uint32_t stream_id, const std::uint8_t* block, helpers::Buffer& out) override;
  void WriteRstStream(std::uint32_t stream_id, std::uint32_t error_code, helpers::Buffer& out) override;
  void WriteSettings(const uvo::types::vector_t<SettingsEntry>& entries, helpers::Buffer& out) override;
  void WriteSettingsAck(helpers::Buffer& out) override;
  void WriteWindowUpdate(std::uint32_t stream_id, std::uint32_t increment, helpers::Buffer& out) override;
  void WritePing(bool ack, std::uint64_t data, helpers::Buffer& out) override;
  void WriteGoAway(std::uint32_t last_stream_id, std::uint32_t error_code, helpers::Buffer& out) override;
  void WriteAltSvc(std::uint32_t stream_id, Http2Bytes origin, Http2Bytes value, helpers::Buffer& out) override;
  void SetMaxFrameSize(std::uint32_t size) override;

 private:
  // Encodes the block behind the first frame's header and `fixed` octets of its own fields,
  // then cuts it into that frame plus CONTINUATION frames.
  void WriteHeaderBlock(std::uint32_t stream_id, std::uint8_t type, std::uint8_t flags, std::size_t fixed,
                        const hpack::IHeaderCoder& header, helpers::Buffer& out);

  std::uint32_t max_frame_size_ = kDefaultMaxFrameSize;
  hpack::IEncoder* encoder_;
};

}  // namespace traffic_processing::protocollers::http::http_parser
