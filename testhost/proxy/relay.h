#pragma once
// One intercepted connection: the client's socket, the upstream socket and what the module
// made for them. Bytes of each direction go to the detector until it decides, then to the
// processor, whose output goes out through the connection's controller; a connection that is
// neither HTTP/1 nor HTTP/2, or whose processor cannot be made, passes through unchanged. An
// event loop drives it; the connection's mutex is held around everything it does.
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "component/traffic_processing/traffic_monitor/protocol_detector_interface.h"
#include "component/uvo/trace/tracer.h"
#include "testhost/connection_info.h"
#include "testhost/host_object.h"

namespace testhost::proxy {

class EventLoop;
class SocketControllerImpl;

// What a person sees of a finished connection.
struct RelaySummary {
  std::string client;    // the client's address
  std::string protocol;  // "HTTP1", "HTTP2", "HTTP" (detected, trace not granted) or "none"
  std::string note;      // why it passed through, or empty
  std::uint64_t received[2] = {0, 0};  // from the client (direction 0), from the server (1)
  std::uint64_t sent[2] = {0, 0};      // to the server (direction 0), to the client (1)
};

class Relay {
 public:
  // Takes over the client's socket; the upstream is connected once a loop starts the relay.
  Relay(int client_fd, const sockaddr_storage& upstream, socklen_t upstream_length,
        traffic_processing::traffic_monitor::IProtocolDetectorFactory* factory, uvo::ITracer* tracer,
        std::uint32_t serial);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Carries the connection on a loop of its own until both sides are closed, then releases
  // every module object of it.
  void Run();
  // From any thread: ends the connection soon.
  void Stop() noexcept;
  // Before Run: the connection answers that it is decrypted TLS, and has a client process (the
  // proxy cannot tell which, so it is process 0), so that the module's TLS-only steps run over
  // plain HTTP.
  void SetDecryptedTls(bool decrypted) noexcept { decrypted_tls_ = decrypted; }
  bool finished() const noexcept { return finished_.load(); }
  const RelaySummary& summary() const noexcept { return summary_; }

  // What the loop calls, on its thread. Start begins the upstream connection.
  std::uint64_t key() const noexcept { return key_; }
  void Start(EventLoop& loop);
  void OnReady(int which, std::uint32_t events);
  void OnWake();
  void OnDeadline();
  // What the module sent during the loop's last events, held back until they were all handled.
  void WriteDeferred();
  // When OnDeadline is due, if ever.
  std::optional<std::chrono::steady_clock::time_point> deadline() const noexcept;

  // The controller's operations; the caller holds the connection's mutex.
  uvo::result_t Send(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end);
  uvo::result_t Close(std::uint32_t direction);
  uvo::result_t Terminate();
  uvo::result_t SwitchToDetect(const std::uint8_t* begin0, const std::uint8_t* end0, const std::uint8_t* begin1,
                               const std::uint8_t* end1);
  uvo::result_t SwitchToRetranslate();
  uvo::result_t Flush(std::uint32_t direction);

 private:
  // kClosing: a call into the module failed; what it sent goes out, input is drained.
  enum class Mode { kConnecting, kDetect, kProcess, kPass, kClosing };

  struct Output {
    std::string bytes;
    std::size_t offset = 0;   // bytes before it are written
    bool close_wanted = false;  // half-close once everything is written
    bool closed = false;
    // The last write found the socket full: the next reads of this direction are smaller, so
    // that a slow peer does not make the proxy buffer much.
    bool congested = false;
    std::size_t pending() const noexcept { return bytes.size() - offset; }
  };

  class Scope;
  class Batch;

  void Connected();
  void FailToConnect(int error);
  // After every event: applies what the module asked for, ends the connection when it is over
  // and watches what the sockets must be watched for.
  void Settle();
  void UpdateInterest();
  // Answers whether the read filled its chunk, so that more may wait.
  bool ReadFrom(std::uint32_t direction);
  // Hands bytes of a direction to whatever handles the connection now.
  void Route(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end);
  void Route(std::uint32_t direction, const std::string& bytes);
  void OnEnd(std::uint32_t direction);
  // The last new_bytes of the held bytes are the new ones.
  void Detect(std::uint32_t direction, std::size_t new_bytes);
  void Detected(std::uint32_t direction);
  // Detection ended without a processor: the connection passes through unchanged.
  void GiveUp(const char* why);
  // A call into the module failed: the connection passes through (noted as "why: code"), or is
  // closed once what the module sent is out: both peers get a FIN, and what they still send is
  // read and dropped, so that neither gets a reset.
  void PassThroughAfter(std::uint32_t level, const char* call, const char* why, uvo::result_t code);
  void CloseAfter(const char* call, uvo::result_t code);
  void Retranslate();
  void Deliver(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end);
  void ApplyRequests();
  void Queue(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end);
  void Queue(std::uint32_t direction, const std::string& bytes);
  // Writes what it can of [data, data + size) towards the direction's target; answers how much.
  std::size_t WriteSome(std::uint32_t direction, const char* data, std::size_t size);
  void WriteOut(std::uint32_t direction);
  void Wake() noexcept;
  bool Done() const noexcept;
  void Teardown();
  int SourceOf(std::uint32_t direction) const noexcept { return direction == 0 ? client_fd_ : server_fd_; }
  int TargetOf(std::uint32_t direction) const noexcept { return direction == 0 ? server_fd_ : client_fd_; }
  void Trace(std::uint32_t level, const std::string& text) noexcept;

  const std::uint64_t key_;
  int client_fd_;
  int server_fd_ = -1;
  sockaddr_storage upstream_;
  socklen_t upstream_length_;
  uvo::ref_ptr<traffic_processing::traffic_monitor::IProtocolDetectorFactory> factory_;
  uvo::ref_ptr<uvo::ITracer> tracer_;
  std::uint32_t serial_;
  std::atomic<EventLoop*> loop_{nullptr};
  std::uint32_t watched_[2] = {0, 0};  // the events each socket is registered for
  bool registered_[2] = {false, false};
  bool dead_[2] = {false, false};  // hung up with nothing left to do: no longer watched

  uvo::ref_ptr<ConnectionInfo> connection_;
  pthread_mutex_t* mutex_ = nullptr;  // the connection's, taken around everything the relay does
  uvo::ref_ptr<HostObject<SocketControllerImpl>> controller_;
  uvo::ref_ptr<traffic_processing::traffic_monitor::IProtocolDetector> detector_;
  uvo::ref_ptr<traffic_processing::traffic_monitor::IProtocolProcessor> processor_;
  Mode mode_ = Mode::kConnecting;
  std::string held_[2];
  bool read_open_[2] = {true, true};
  Output out_[2];
  // Inside a call of the processor: what it sends is gathered and written once the call
  // returns, its flushes included: one write for many frames.
  int batching_ = 0;
  // The gathered bytes wait for the loop's WriteDeferred.
  bool write_deferred_ = false;
  bool terminated_ = false;
  // Asked for by the controller during a call into the module; done once that call returns.
  bool retranslate_requested_ = false;
  bool detect_requested_ = false;
  std::string redetect_[2];
  std::chrono::steady_clock::time_point closing_deadline_{};

  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  RelaySummary summary_;
  bool saw_detected_verdict_ = false;
  bool decrypted_tls_ = false;
};

}  // namespace testhost::proxy
