/*
 * Appends events to one list and answers questions by scanning it under the lock. Detectors and
 * processors draw their serials here when they are built and tag their events with them. Both
 * series start at 1, so a serial identifies an object only together with the event kind.
 */
#include "testhost/protocol_log.h"

#include <utility>

namespace testhost {

void ProtocolLog::Add(ProtocolEvent event) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<ProtocolEvent> ProtocolLog::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A copy, which later Add calls do not change.
  return events_;
}

int ProtocolLog::NextDetector() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Incremented first, so the first detector gets 1 and detectors() equals the last serial given.
  return ++detectors_;
}

int ProtocolLog::NextProcessor() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ++processors_;
}

std::string ProtocolLog::received(int processor, std::uint32_t direction) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string s;
  for (const ProtocolEvent& e : events_) {
    // Two matching events with "ab" and "c" give "abc"; where one call ended and the next began
    // shows only in events().
    if (e.kind == ProtocolEvent::kData && e.object == processor && e.direction == direction) s += e.bytes;
  }
  return s;
}

std::string ProtocolLog::detected(int detector, std::uint32_t direction) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string s;
  for (const ProtocolEvent& e : events_) {
    if (e.kind == ProtocolEvent::kDetect && e.object == detector && e.direction == direction) s += e.bytes;
  }
  return s;
}

int ProtocolLog::ends(int processor, std::uint32_t direction) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const ProtocolEvent& e : events_) {
    if (e.kind == ProtocolEvent::kEnd && e.object == processor && e.direction == direction) ++n;
  }
  return n;
}

int ProtocolLog::count(ProtocolEvent::Kind kind, int object) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const ProtocolEvent& e : events_) {
    if (e.kind == kind && e.object == object) ++n;
  }
  return n;
}

int ProtocolLog::processors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts the processors ever numbered, not those alive, as destruction does not lower it.
  return processors_;
}

int ProtocolLog::detectors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return detectors_;
}

}  // namespace testhost
