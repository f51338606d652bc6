#pragma once
// One log shared by the test detectors and processors of a connection, so that a test can read
// what each of them saw, in order, also after they were released.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace testhost {

struct ProtocolEvent {
  enum Kind {
    kDetect,             // a detector's Detect: direction, bytes
    kCreateProcessor,    // a detector's CreateProtocolProcessor; object: the new processor's serial
    kDetectorDestroyed,  // object: the detector's serial
    kData,               // a processor's ProcessData: direction, bytes
    kEnd,                // a processor's EndOfData: direction
    kProcessorDestroyed,
  };
  Kind kind;
  int object;  // serial of the detector or processor
  std::uint32_t direction = 0;
  std::string bytes;
};

class ProtocolLog {
 public:
  void Add(ProtocolEvent event);
  std::vector<ProtocolEvent> events() const;
  // Serials count from 1, detectors and processors each on their own.
  int NextDetector();
  int NextProcessor();

  // The bytes that processor got in one direction, in order.
  std::string received(int processor, std::uint32_t direction) const;
  // What detector saw in one direction, in order.
  std::string detected(int detector, std::uint32_t direction) const;
  int ends(int processor, std::uint32_t direction) const;
  int count(ProtocolEvent::Kind kind, int object) const;
  int processors() const;
  int detectors() const;

 private:
  mutable std::mutex mutex_;
  std::vector<ProtocolEvent> events_;
  int detectors_ = 0;
  int processors_ = 0;
};

}  // namespace testhost
