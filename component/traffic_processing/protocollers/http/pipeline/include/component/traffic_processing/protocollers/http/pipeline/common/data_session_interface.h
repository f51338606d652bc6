#pragma once
// The contract between a processor's message session and the data session it owns: the
// session feeds the body and ends, cuts off or resumes it; the data session asks its owner
// whether the message is held and tells it when the last await is over.
#include <cstdint>

namespace traffic_processing::protocollers::http::pipeline {

// Owned exclusively by the processor's session. Operations throw on failure.
class IDataSession {
 public:
  // The next body bytes as received (content coding still on, transfer coding removed);
  // `last`: the message ends with them. An empty range with `last` ends a message.
  virtual void ProcessData(const std::uint8_t* begin, const std::uint8_t* end, bool last) = 0;
  // A hold or await was released: write what is due (only flush with `flush_only`).
  virtual void Resume(bool flush_only) = 0;
  // The message is cut off.
  virtual void Terminate() = 0;
  // Shuts down every asynchronous controller of the message.
  virtual void CancelAwaits() = 0;
  virtual bool IsAwaiting() = 0;
  // A filter blocked, replaced or answered the message: nothing more of what was received
  // goes out, so the owner need not keep it.
  virtual bool IsBlocked() { return false; }
  virtual ~IDataSession() = default;
};

// Implemented by the processor's session that owns a data session.
class IResumableSession {
 public:
  // Go on with the message: its last await ended.
  virtual void Resume() = 0;
  // The owner holds the message (for example while it is queued).
  virtual bool IsHeld() = 0;
  virtual ~IResumableSession() = default;
};

}  // namespace traffic_processing::protocollers::http::pipeline
