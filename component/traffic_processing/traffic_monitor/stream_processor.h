#pragma once
// Protocol detection and processing of a connection tunnelled through an HTTP/2 CONNECT
// stream, which the host does not see as a connection of its own. The tunnelling session gives
// it every range of tunnel bytes and sends on unchanged what comes back; the inner processor
// sends everything else through the tunnel's connection controller.
#include <cstddef>
#include <cstdint>

#include "component/traffic_processing/helpers/buffer.h"
#include "component/traffic_processing/helpers/exception.h"
#include "component/traffic_processing/traffic_monitor/connection_controller_interface.h"
#include "component/traffic_processing/traffic_monitor/connection_info_interface.h"
#include "component/traffic_processing/traffic_monitor/protocol_detector_interface.h"
#include "component/traffic_processing/traffic_monitor/protocol_processor_interface.h"
#include "component/traffic_processing/traffic_monitor/stream_data_handler_interface.h"
#include "component/traffic_processing/traffic_monitor/tcp_listener_interface.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/trace/tracer.h"

namespace traffic_processing::traffic_monitor {

class StreamProcessor {
 public:
  // A failure of the inner protocol's detector or processor; its result is the failing call's.
  class HighLayerProtoError : public uvo::ExceptionBase<HighLayerProtoError, traffic_processing::Exception> {
   public:
    HighLayerProtoError(uvo::result_t code, uvo::types::u16string_t message);
  };

  // Bytes to send on unchanged in the direction they came from: a range of the given input, or
  // of the buffer when held bytes had to be joined with it.
  struct PassThrough {
    helpers::Buffer buffer;
    const std::uint8_t* begin = nullptr;
    const std::uint8_t* end = nullptr;
    bool empty() const noexcept { return begin == end; }
  };

  // Bytes held per direction while the detector asks for more. A detector that is still
  // undecided beyond this is given up: the tunnel passes through as for "not this protocol".
  static constexpr std::size_t kMaxHeldBytes = std::size_t{1} << 20;

  // Keeps tracer, connection and controller without a reference (the owner keeps them alive)
  // and references to the others, each of which may be null. Creates the first detector; a
  // failing factory throws uvo::CheckResultFailedException (protocol_detector_factory_wrapper).
  StreamProcessor(uvo::ITracer* tracer, IConnectionInfoEx* connection, IConnectionController* controller,
                  IProtocolDetectorFactory* factory, ITcpListener* listener, IStreamDataHandler* handler);
  // Only the handler is fed.
  StreamProcessor(uvo::ITracer* tracer, IConnectionInfoEx* connection, IConnectionController* controller,
                  IStreamDataHandler* handler);
  StreamProcessor(const StreamProcessor&) = delete;
  StreamProcessor& operator=(const StreamProcessor&) = delete;
  // Ends each direction not yet ended of handler, listener and processor, in this order.
  ~StreamProcessor();

  // New tunnel bytes. Failures of the inner protocol throw HighLayerProtoError, failures of
  // the controller ConnectionControllerException.
  PassThrough ProcessData(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end);
  // Bytes that a processor handed back unprocessed with SwitchToDetect. They came with an
  // earlier ProcessData, so listener and handler, which saw them then, do not get them again.
  PassThrough ProcessPendingData(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end);
  // While detection is undecided the bytes held for the direction go out unchanged first.
  void EndOfData(std::uint32_t direction);
  // Drops the processor and starts a new detection.
  void SwitchToDetect();
  // Drops detector and processor: everything passes unchanged from now on.
  void SwitchToRetranslate();
  bool IsActive() const noexcept;

 private:
  // A counted member with the ends of data it was given, per direction.
  template <class I>
  struct Consumer {
    uvo::ref_ptr<I> object;
    bool ended[2] = {false, false};
    void reset() noexcept {
      ended[0] = ended[1] = false;
      object.reset();
    }
  };

  PassThrough Feed(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end, bool fresh);
  PassThrough Detect(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end);
  void Process(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end, PassThrough& result);
  void Deliver(IProtocolProcessor* processor, std::uint32_t direction, const std::uint8_t* begin,
               const std::uint8_t* end);
  void GiveUpDetection();
  void SendHeld();
  void HandlerVerdict(uvo::result_t result, std::uint32_t verdict);
  void FeedListener(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end) noexcept;
  PassThrough Join(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end);

  uvo::ITracer* tracer_;
  IConnectionInfoEx* connection_;
  IConnectionController* controller_;
  uvo::ref_ptr<IProtocolDetectorFactory> factory_;
  uvo::ref_ptr<IProtocolDetector> detector_;
  Consumer<IProtocolProcessor> processor_;
  Consumer<ITcpListener> listener_;
  Consumer<IStreamDataHandler> handler_;
  helpers::Buffer held_[2];
  // Set while the destructor ends the consumers: what they call back into (through the
  // controller and the session) must not rebuild what is being torn down.
  bool closing_ = false;
};

}  // namespace traffic_processing::traffic_monitor
