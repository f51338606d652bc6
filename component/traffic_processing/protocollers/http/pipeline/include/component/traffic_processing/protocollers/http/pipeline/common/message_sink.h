#pragma once
// Where a data session writes what its filters let through: the processors' HTTP/1 and HTTP/2
// sinks implement IMessageSink<H> (H is IRequestMessageHeader or IResponseMessageHeader) and,
// beside it, ICommitable. The data session does not own its sink.
#include <cstdint>

#include "component/traffic_processing/protocollers/http/message_header.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/commitable.h"

namespace traffic_processing::protocollers::http::pipeline {

class IMessageSinkMonitor {
 public:
  // Some of the message has already gone to the peer.
  virtual bool IsDataSent() = 0;
  virtual ~IMessageSinkMonitor() = default;
};

template <class H>
class IMessageSink : public IMessageSinkMonitor {
 public:
  // From now on the raw bytes received for the message go out instead of what WriteData
  // gives. Called at most once per message, before anything was sent.
  virtual void SwitchToOriginalDataOutput() = 0;
  // The next accepted bytes; an empty range still lets the head go out. `modified`: the body
  // was edited; `last`: the message ends here.
  virtual void WriteData(const std::uint8_t* begin, const std::uint8_t* end, bool modified, bool last) = 0;
  // A replacement message, written whole.
  virtual void WriteMessage(H* header, const std::uint8_t* body_begin, const std::uint8_t* body_end) = 0;
  virtual void Flush() = 0;
};

using IRequestMessageSink = IMessageSink<IRequestMessageHeader>;
using IResponseMessageSink = IMessageSink<IResponseMessageHeader>;

}  // namespace traffic_processing::protocollers::http::pipeline
