/*
 * Feeds the bytes of a tunnelled connection to a detector until it decides, then to the processor
 * it makes, while a handler and a listener may look on. Both entry points for data end in Feed,
 * whose result is what the caller sends on unchanged; it is empty while bytes are held or a
 * processor takes them. held_ carries undecided bytes from Detect to Process, Join or SendHeld. A
 * processor can call back into this object while it runs, so Process and EndOfData keep their own
 * reference to it and compare the member again afterwards.
 */
#include "component/traffic_processing/traffic_monitor/stream_processor.h"

#include <cassert>
#include <string_view>
#include <utility>

#include "component/traffic_processing/traffic_monitor/connection_controller_wrapper.h"
#include "component/traffic_processing/traffic_monitor/protocol_detector_factory_wrapper.h"

namespace traffic_processing::traffic_monitor {

namespace {

constexpr std::u16string_view kCreateProcessorFailed = u"Failed to create protocol processor";
constexpr std::u16string_view kProcessDataFailed = u"Failed to process data in high layer protocol";

constexpr std::uint32_t Other(std::uint32_t direction) noexcept {
  return direction == kToServer ? kToClient : kToServer;
}

std::size_t Size(const std::uint8_t* begin, const std::uint8_t* end) noexcept {
  return static_cast<std::size_t>(end - begin);
}

[[noreturn]] void ThrowHighLayer(uvo::result_t code, std::u16string_view message) {
  throw StreamProcessor::HighLayerProtoError(code, uvo::types::u16string_t(message.data(), message.size()));
}

// The buffer stays empty and the range points into the caller's own input, so the result is usable
// only as long as that input is.
StreamProcessor::PassThrough Unchanged(const std::uint8_t* begin, const std::uint8_t* end) {
  StreamProcessor::PassThrough result;
  result.begin = begin;
  result.end = end;
  return result;
}

bool WantsNoMore(uvo::result_t result) noexcept { return result == uvo::sFalse || uvo::failed(result); }

}  // namespace

StreamProcessor::HighLayerProtoError::HighLayerProtoError(uvo::result_t code, uvo::types::u16string_t message)
    : ExceptionBase("", 0, code, std::move(message)) {}

StreamProcessor::StreamProcessor(uvo::ITracer* tracer, IConnectionInfoEx* connection, IConnectionController* controller,
                                 IProtocolDetectorFactory* factory, ITcpListener* listener, IStreamDataHandler* handler)
    : tracer_(tracer), connection_(connection), controller_(controller), factory_(factory) {
  listener_.object = uvo::ref_ptr<ITcpListener>(listener);
  handler_.object = uvo::ref_ptr<IStreamDataHandler>(handler);
  // Comes last because it can throw. The destructor body does not run then, so listener and
  // handler are released without being told of any end.
  if (factory_) detector_ = ProtocolDetectorFactoryWrapper::CreateProtocolDetector(factory_.get(), connection_);
}

StreamProcessor::StreamProcessor(uvo::ITracer* tracer, IConnectionInfoEx* connection, IConnectionController* controller,
                                 IStreamDataHandler* handler)
    : tracer_(tracer), connection_(connection), controller_(controller) {
  handler_.object = uvo::ref_ptr<IStreamDataHandler>(handler);
}

StreamProcessor::~StreamProcessor() {
  // Must precede the calls below: data that comes back in is then returned unchanged, and a mode
  // switch does nothing.
  closing_ = true;
  // Bytes of an undecided detection are discarded here; it is EndOfData that still sends them.
  held_[0] = helpers::Buffer();
  held_[1] = helpers::Buffer();
  for (std::uint32_t d : {kToServer, kToClient}) {
    if (handler_.object && !handler_.ended[d]) {
      handler_.ended[d] = true;
      std::uint32_t verdict = 0;
      // Result and verdict are ignored, since the handler is dropped next in any case.
      handler_.object->EndOfData(d, &verdict);
    }
  }
  handler_.reset();
  for (std::uint32_t d : {kToServer, kToClient}) {
    if (listener_.object && !listener_.ended[d]) {
      listener_.ended[d] = true;
      listener_.object->EndOfData(&d);
    }
  }
  listener_.reset();
  // Its last output still goes out through the controller; what it asks of the controller
  // beyond that finds this object closing and changes nothing.
  for (std::uint32_t d : {kToServer, kToClient}) {
    if (processor_.object && !processor_.ended[d]) {
      processor_.ended[d] = true;
      processor_.object->EndOfData(d);
    }
  }
  processor_.reset();
  detector_.reset();
  factory_.reset();
}

StreamProcessor::PassThrough StreamProcessor::ProcessData(std::uint32_t direction, const std::uint8_t* begin,
                                                          const std::uint8_t* end) {
  if (closing_) return Unchanged(begin, end);
  return Feed(direction, begin, end, true);
}

StreamProcessor::PassThrough StreamProcessor::ProcessPendingData(std::uint32_t direction, const std::uint8_t* begin,
                                                                 const std::uint8_t* end) {
  if (closing_) return Unchanged(begin, end);
  return Feed(direction, begin, end, false);
}

// With fresh false, handler and listener are left out. A detector that decides here sets
// processor_, so the same call goes on to Process: with 3 bytes held and 5 arriving, the processor
// gets all 8 in one range.
StreamProcessor::PassThrough StreamProcessor::Feed(std::uint32_t direction, const std::uint8_t* begin,
                                                   const std::uint8_t* end, bool fresh) {
  assert(direction == kToServer || direction == kToClient);
  PassThrough result;
  // With a processor the result stays empty, because the processor sends its own output through
  // the controller and returning the input too would send it twice.
  if (!detector_ && !processor_.object) result = Unchanged(begin, end);
  try {
    if (detector_) result = Detect(direction, begin, end);
    if (fresh && handler_.object) {
      const DataRange range{begin, end};
      std::uint32_t verdict = 0;
      const uvo::result_t r = handler_.object->ProcessData(direction, &range, &verdict);
      HandlerVerdict(r, verdict);
    }
    if (processor_.object) Process(direction, begin, end, result);
  } catch (...) {
    // The listener gets a copy of every byte that arrived, also when processing failed.
    if (fresh) FeedListener(direction, begin, end);
    throw;
  }
  if (fresh) FeedListener(direction, begin, end);
  return result;
}

StreamProcessor::PassThrough StreamProcessor::Detect(std::uint32_t direction, const std::uint8_t* begin,
                                                     const std::uint8_t* end) {
  // Preset because a failing Detect leaves the verdict unwritten.
  std::uint32_t verdict = kVerdictNotThisProtocol;
  if (uvo::failed(detector_->Detect(direction, begin, end, &verdict))) verdict = kVerdictNotThisProtocol;
  switch (verdict) {
    case kVerdictHold: {
      const std::size_t n = Size(begin, end);
      // Compared by subtraction so that no sum can overflow; the first test keeps the difference
      // from wrapping. With 1,000,000 bytes held, 48,576 more just fit into 1,048,576, while
      // 48,577 end the detection.
      if (n > kMaxHeldBytes || held_[direction].size() > kMaxHeldBytes - n) break;  // gives up, below
      uvo::trace::write(tracer_, uvo::kTraceInfo, "Detect data hold");
      held_[direction].Append(begin, end);
      return {};
    }
    case kVerdictPassOn:
      return Join(direction, begin, end);
    case kVerdictDetected: {
      uvo::trace::write(tracer_, uvo::kTraceInfo, "Protocol detected. Switch to PROCESS mode");
      // SwitchToDetect takes this back once it has a new detector.
      connection_->IncrementProcessingDepth();
      uvo::ref_ptr<IProtocolProcessor> processor;
      const uvo::result_t r = detector_->CreateProtocolProcessor(controller_, processor.put());
      if (uvo::failed(r)) ThrowHighLayer(r, kCreateProcessorFailed);
      // A success without a processor would leave the tunnel without one, unnoticed.
      if (!processor) ThrowHighLayer(uvo::eNotFound, kCreateProcessorFailed);
      // Also clears the ended flags, which assigning the object alone would carry over from an
      // earlier processor to the new one.
      processor_.reset();
      processor_.object = std::move(processor);
      detector_.reset();
      return {};  // the held bytes stay for the processor
    }
    default:
      // Not this protocol, a failed detector, or a verdict that no detector gives: a verdict
      // that kept nothing and passed nothing would lose the bytes.
      break;
  }
  // The held bytes go out through the controller before the new range is returned for sending,
  // which keeps the order within the direction.
  GiveUpDetection();
  return Unchanged(begin, end);
}

StreamProcessor::PassThrough StreamProcessor::Join(std::uint32_t direction, const std::uint8_t* begin,
                                                   const std::uint8_t* end) {
  if (held_[direction].empty()) return Unchanged(begin, end);
  held_[direction].Append(begin, end);
  PassThrough result;
  result.buffer = std::move(held_[direction]);
  // Taken after the move, so that the range lies in the result's buffer. It has to stay valid
  // while the result is moved up to the caller, which relies on a moved Buffer handing over its
  // storage.
  result.begin = result.buffer.begin();
  result.end = result.buffer.end();
  return result;
}

void StreamProcessor::GiveUpDetection() {
  connection_->MarkUnprocessed();
  // Detection is over before anything is sent, so a failing send leaves the tunnel passing through
  // and not half undecided.
  detector_.reset();
  processor_.reset();
  SendHeld();
}

void StreamProcessor::SendHeld() {
  // Both directions at once: the other side's bytes must not wait for its next delivery, which
  // may never come when that peer waits for an answer.
  for (std::uint32_t d : {kToServer, kToClient}) {
    if (held_[d].empty()) continue;
    // Moved out before the send, so that a call coming back in or a later attempt after a failure
    // cannot send the same bytes again.
    helpers::Buffer bytes = std::move(held_[d]);
    ConnectionControllerWrapper::SendData(controller_, d, bytes.begin(), bytes.end());
  }
}

void StreamProcessor::Process(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end,
                              PassThrough& result) {
  // Our own reference keeps the processor alive when a call it makes drops it.
  const uvo::ref_ptr<IProtocolProcessor> processor = processor_.object;
  // Taken out first, so that a detection started by the processor holds its bytes behind these.
  helpers::Buffer other = std::move(held_[Other(direction)]);
  helpers::Buffer mine = std::move(held_[direction]);
  try {
    // The other direction goes first because its held bytes arrived before the range now being
    // processed.
    Deliver(processor.get(), Other(direction), other.begin(), other.end());
    if (!mine.empty()) {
      mine.Append(begin, end);
      begin = mine.begin();
      end = mine.end();
    }
    // Happens when the processor called SwitchToDetect or SwitchToRetranslate during the delivery
    // above. Feed then holds the rest, passes it on or gives it to a new processor; fresh is false
    // because the outer Feed serves handler and listener itself.
    if (processor_.object.get() != processor.get()) {
      // Replaced while it handled the other direction: the rest belongs to what took over.
      result = Feed(direction, begin, end, false);
      // The returned range may lie in mine, which dies with this call, so the storage moves into
      // the result. A filled result buffer means Join already made its own copy.
      if (result.buffer.empty() && !result.empty()) result.buffer = std::move(mine);
      return;
    }
    Deliver(processor.get(), direction, begin, end);
  } catch (...) {
    // Drops just the processor that was running; one that took its place in the meantime stays.
    if (processor_.object.get() == processor.get()) processor_.reset();
    throw;
  }
}

void StreamProcessor::Deliver(IProtocolProcessor* processor, std::uint32_t direction, const std::uint8_t* begin,
                              const std::uint8_t* end) {
  // Nothing held, often a null pair, must not reach the processor as an empty delivery.
  if (begin == end) return;
  const uvo::result_t r = processor->ProcessData(direction, begin, end);
  if (uvo::failed(r)) ThrowHighLayer(r, kProcessDataFailed);
}

// A failing handler is dropped without an exception, so it cannot disturb the tunnel. After a
// close verdict it stays, and still gets the ends of data.
void StreamProcessor::HandlerVerdict(uvo::result_t result, std::uint32_t verdict) {
  if (uvo::failed(result) || verdict == kHandlerDone) {
    handler_.reset();
  } else if (verdict == kHandlerCloseConnection) {
    ConnectionControllerWrapper::Close(controller_);
  }
}

// Called from the catch block of Feed, so it must not throw; a listener that fails is simply let
// go.
void StreamProcessor::FeedListener(std::uint32_t direction, const std::uint8_t* begin,
                                   const std::uint8_t* end) noexcept {
  if (!listener_.object) return;
  const DataRange range{begin, end};
  if (WantsNoMore(listener_.object->ProcessData(&direction, &range))) listener_.reset();
}

void StreamProcessor::EndOfData(std::uint32_t direction) {
  assert(direction == kToServer || direction == kToClient);
  // Held bytes of an undecided detection go out before the end, after which the session
  // refuses data for that side.
  if (detector_ && !held_[direction].empty()) {
    helpers::Buffer bytes = std::move(held_[direction]);
    ConnectionControllerWrapper::SendData(controller_, direction, bytes.begin(), bytes.end());
  }
  if (handler_.object) {
    // Set before the call, so that the destructor does not end this direction a second time even
    // if acting on the verdict throws.
    handler_.ended[direction] = true;
    std::uint32_t verdict = 0;
    const uvo::result_t r = handler_.object->EndOfData(direction, &verdict);
    HandlerVerdict(r, verdict);
  }
  if (processor_.object) {
    const uvo::ref_ptr<IProtocolProcessor> processor = processor_.object;
    processor_.ended[direction] = true;
    const uvo::result_t r = processor->EndOfData(direction);
    // Unlike in Deliver, a failure here is not thrown: it ends the processor just as "finished"
    // does. One that was replaced during the call is left alone.
    if (WantsNoMore(r) && processor_.object.get() == processor.get()) processor_.reset();
  }
  if (listener_.object) {
    listener_.ended[direction] = true;
    if (WantsNoMore(listener_.object->EndOfData(&direction))) listener_.reset();
  }
}

void StreamProcessor::SwitchToDetect() {
  if (closing_) return;
  processor_.reset();
  // Without a factory there is nothing to detect with, and the tunnel passes unchanged from here
  // on.
  if (!factory_) return;
  // When this throws, the old processor is already gone and the processing depth is still as it
  // was.
  detector_ = ProtocolDetectorFactoryWrapper::CreateProtocolDetector(factory_.get(), connection_);
  connection_->DecrementProcessingDepth();
}

void StreamProcessor::SwitchToRetranslate() {
  if (closing_) return;
  detector_.reset();
  processor_.reset();
  // Bytes held by a detection that ends here would otherwise never go out.
  SendHeld();
}

// False means that bytes pass with nobody looking at them. It is not final: with a factory,
// SwitchToDetect makes the object active again.
bool StreamProcessor::IsActive() const noexcept {
  return detector_ || processor_.object || listener_.object || handler_.object;
}

}  // namespace traffic_processing::traffic_monitor
