#include "testhost/proxy/relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "testhost/client_process.h"
#include "testhost/proxy/event_loop.h"
#include "testhost/proxy/socket_controller.h"
#include "testhost/proxy/stderr_tracer.h"

namespace testhost::proxy {

namespace tm = traffic_processing::traffic_monitor;

namespace {

// A detection still undecided after this many bytes is given up: the connection passes through.
constexpr std::size_t kMaxHeldBytes = 1 << 20;
// A side is read only while nothing waits to be written towards the other side, so that what a
// slow peer leaves queued is at most one read: a full one, or a small one once the peer was
// found slow.
constexpr std::size_t kReadChunk = EventLoop::kReadBufferSize;
constexpr std::size_t kCongestedReadChunk = 16 << 10;
// Reads of one passed-through side per readiness event, at most.
constexpr int kReadsPerEvent = 4;
// How long a connection closed after a failure waits for its peers to close their sides.
constexpr std::chrono::milliseconds kClosingPatience{2000};

std::string Hex(uvo::result_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", code);
  return text;
}

std::string AddressText(const sockaddr_storage& address) {
  char host[INET6_ADDRSTRLEN] = "?";
  unsigned port = 0;
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  return "?";
}

void SetNonBlocking(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

constexpr std::uint32_t Other(std::uint32_t direction) noexcept { return direction ^ 1U; }

std::atomic<std::uint64_t> g_next_key{1};

// The relay whose event this thread is handling: the tracer's observer reports to it.
thread_local Relay* t_current = nullptr;

const std::uint8_t* BytesOf(const std::string& bytes) noexcept {
  return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

}  // namespace

Relay::Relay(int client_fd, const sockaddr_storage& upstream, socklen_t upstream_length,
             tm::IProtocolDetectorFactory* factory, uvo::ITracer* tracer, std::uint32_t serial)
    : key_(g_next_key.fetch_add(1)),
      client_fd_(client_fd),
      upstream_(upstream),
      upstream_length_(upstream_length),
      factory_(factory),
      tracer_(tracer),
      serial_(serial) {}

Relay::~Relay() {
  if (client_fd_ >= 0) close(client_fd_);
  if (server_fd_ >= 0) close(server_fd_);
}

// Everything the relay does runs inside one: the connection's mutex is held, and the tracer's
// records written meanwhile are this connection's.
class Relay::Scope {
 public:
  explicit Scope(Relay& relay)
      : saved_(t_current), mutex_(relay.mutex_) {
    static thread_local bool observing = false;
    if (!observing) {
      // Which protocol the detector reported shows only in its traces.
      StderrTracerImpl::SetThreadObserver([](std::string_view text) {
        if (!t_current) return;
        if (text.find("HTTP1 detected") != std::string_view::npos) t_current->summary_.protocol = "HTTP1";
        if (text.find("HTTP2 detected") != std::string_view::npos) t_current->summary_.protocol = "HTTP2";
      });
      observing = true;
    }
    t_current = &relay;
    if (mutex_) pthread_mutex_lock(mutex_);
  }
  ~Scope() {
    if (mutex_) pthread_mutex_unlock(mutex_);
    t_current = saved_;
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  Relay* saved_;
  pthread_mutex_t* mutex_;
};

// Gathers what the processor sends during one call, its flushes included, and writes it when the
// call returns.
class Relay::Batch {
 public:
  explicit Batch(Relay& relay) : relay_(relay) { ++relay_.batching_; }
  ~Batch() {
    if (--relay_.batching_ != 0 || relay_.write_deferred_) return;
    const std::size_t pending = relay_.out_[0].pending() + relay_.out_[1].pending();
    if (pending == 0) return;
    // Small messages wait for the rest of the loop's events; bulk data goes out at once.
    EventLoop* loop = relay_.loop_.load();
    if (pending <= EventLoop::kDeferredBytes && loop && loop->OnLoopThread() && loop->DeferWrites(relay_.key_)) {
      relay_.write_deferred_ = true;
      return;
    }
    for (std::uint32_t d : {0U, 1U}) {
      if (relay_.out_[d].pending() > 0) relay_.WriteOut(d);
    }
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

 private:
  Relay& relay_;
};

void Relay::Trace(std::uint32_t level, const std::string& text) noexcept {
  if (!tracer_) return;
  const std::string prefix = "Proxy(" + std::to_string(serial_) + "): ";
  uvo::trace::write(tracer_.get(), level, std::string_view(prefix), std::string_view(text));
}

void Relay::Run() {
  EventLoop loop;
  loop.Run(this);
}

void Relay::Start(EventLoop& loop) {
  loop_ = &loop;
  Scope scope(*this);
  sockaddr_storage client{};
  socklen_t client_length = sizeof client;
  getpeername(client_fd_, reinterpret_cast<sockaddr*>(&client), &client_length);
  summary_.client = AddressText(client);
  SetNonBlocking(client_fd_);
  server_fd_ = socket(upstream_.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (server_fd_ < 0) return FailToConnect(errno);
  if (connect(server_fd_, reinterpret_cast<const sockaddr*>(&upstream_), upstream_length_) == 0) return Connected();
  if (errno != EINPROGRESS) return FailToConnect(errno);
  // Connected once the socket is writable.
  UpdateInterest();
}

void Relay::FailToConnect(int error) {
  summary_.note = std::string("upstream not reached: ") + std::strerror(error);
  summary_.protocol = "none";
  Teardown();
}

void Relay::Connected() {
  SetNonBlocking(server_fd_);
  sockaddr_storage client{};
  socklen_t client_length = sizeof client;
  getpeername(client_fd_, reinterpret_cast<sockaddr*>(&client), &client_length);
  connection_ = make<ConnectionInfoImpl>();
  // Nobody reads the calls of a real connection.
  connection_->SetRecording(false);
  connection_->SetLocalAddress(reinterpret_cast<const sockaddr*>(&client));
  connection_->SetRemoteAddress(reinterpret_cast<const sockaddr*>(&upstream_));
  connection_->SetSessionId(serial_);
  connection_->SetText("Connection(" + std::to_string(serial_) + "): ");
  if (decrypted_tls_) {
    connection_->SetTlsStatus(traffic_processing::traffic_monitor::kTlsDecoded);
    connection_->SetProcess(make<ClientProcessImpl>(0, "(client of tp_proxy)").get());
  }
  controller_ = make<SocketControllerImpl>(this, connection_.get());
  mode_ = Mode::kDetect;
  // From here on the connection's mutex guards everything; the caller's scope did not take it.
  mutex_ = connection_->GetMutex();
  pthread_mutex_lock(mutex_);
  const uvo::result_t r = factory_->CreateProtocolDetector(connection_.get(), detector_.put());
  if (uvo::failed(r) || !detector_) PassThroughAfter(uvo::kTraceWarning, "CreateProtocolDetector", "no detector", r);
  Settle();
  pthread_mutex_unlock(mutex_);
}

void Relay::OnReady(int which, std::uint32_t events) {
  if (finished_) return;
  Scope scope(*this);
  if (mode_ == Mode::kConnecting) {
    if (which != 1) return;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(server_fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) return FailToConnect(error);
    // Connected takes the mutex itself, now that the connection exists.
    return Connected();
  }
  // Socket `which` is the source of direction `which` and the target of the other direction.
  const std::uint32_t d = static_cast<std::uint32_t>(which);
  // A hang-up or error is reported whatever is asked for: once nothing is read or written on that
  // socket any more it would wake the loop without end, so the socket is no longer watched (a
  // later write to it fails and ends the connection).
  const bool hung = (events & (EPOLLHUP | EPOLLERR)) != 0;
  if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) && out_[Other(d)].pending() > 0) WriteOut(Other(d));
  if (!terminated_ && (events & (EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLRDHUP)) && read_open_[d]) {
    // A full read leaves more to read: take it now rather than after another wait, as long as
    // the other side keeps up and nothing else changed.
    for (int reads = 0; reads < kReadsPerEvent && ReadFrom(d) && out_[d].pending() == 0 && mode_ == Mode::kPass;
         ++reads) {
    }
  }
  if (hung && !read_open_[d] && out_[Other(d)].pending() == 0) dead_[which] = true;
  Settle();
}

void Relay::OnWake() {
  if (finished_ || mode_ == Mode::kConnecting) {
    if (stop_ && !finished_) {
      summary_.note = "ended by the proxy's stop";
      Teardown();
    }
    return;
  }
  Scope scope(*this);
  Settle();
}

void Relay::WriteDeferred() {
  if (finished_ || !write_deferred_) return;
  Scope scope(*this);
  for (std::uint32_t d : {0U, 1U}) {
    if (out_[d].pending() > 0) WriteOut(d);
  }
  write_deferred_ = false;
  Settle();
}

void Relay::OnDeadline() {
  if (finished_) return;
  Scope scope(*this);
  if (mode_ == Mode::kClosing && std::chrono::steady_clock::now() >= closing_deadline_) {
    Trace(uvo::kTraceNotice, "the peers did not close in time");
    terminated_ = true;
  }
  Settle();
}

std::optional<std::chrono::steady_clock::time_point> Relay::deadline() const noexcept {
  if (mode_ == Mode::kClosing && !finished_) return closing_deadline_;
  return std::nullopt;
}

void Relay::Settle() {
  ApplyRequests();
  if (stop_ && summary_.note.empty()) summary_.note = "ended by the proxy's stop";
  if (terminated_ || stop_ || Done()) return Teardown();
  UpdateInterest();
}

void Relay::UpdateInterest() {
  EventLoop* loop = loop_.load();
  // Held-back output goes out shortly; watching for it now would only be undone then.
  if (!loop || finished_ || write_deferred_) return;
  std::uint32_t want[2] = {0, 0};  // client socket, server socket
  if (mode_ == Mode::kConnecting) {
    want[1] = EPOLLOUT;
  } else {
    for (std::uint32_t d : {0U, 1U}) {
      // Direction d is read from socket d and written to the other one.
      if (read_open_[d] && (out_[d].pending() == 0 || mode_ == Mode::kClosing)) want[d] |= EPOLLIN | EPOLLRDHUP;
      if (out_[d].pending() > 0) want[Other(d)] |= EPOLLOUT;
    }
  }
  for (int which : {0, 1}) {
    const int fd = which == 0 ? client_fd_ : server_fd_;
    // The client waits unwatched until the upstream answers.
    if (fd < 0 || (which == 0 && mode_ == Mode::kConnecting)) continue;
    if (dead_[which]) {
      if (registered_[which]) loop->Forget(fd);
      registered_[which] = false;
      continue;
    }
    if (registered_[which] && watched_[which] == want[which]) continue;
    if (loop->Watch(key_, which, fd, want[which], registered_[which])) {
      registered_[which] = true;
      watched_[which] = want[which];
    }
  }
}

void Relay::Stop() noexcept {
  stop_ = true;
  Wake();
}

void Relay::Wake() noexcept {
  EventLoop* loop = loop_.load();
  // On the loop's own thread the request is seen once the running call returns.
  if (loop && !loop->OnLoopThread()) loop->Wake(key_);
}

bool Relay::Done() const noexcept {
  return !read_open_[0] && !read_open_[1] && out_[0].pending() == 0 && out_[1].pending() == 0;
}

bool Relay::ReadFrom(std::uint32_t direction) {
  std::uint8_t* buffer = loop_.load()->read_buffer();
  const std::size_t size = out_[direction].congested ? kCongestedReadChunk : kReadChunk;
  const ssize_t n = recv(SourceOf(direction), buffer, size, 0);
  if (n > 0) {
    summary_.received[direction] += static_cast<std::uint64_t>(n);
    Route(direction, buffer, buffer + n);
    return static_cast<std::size_t>(n) == size && !terminated_ && read_open_[direction];
  }
  if (n == 0) {
    OnEnd(direction);
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    const char* side = direction == 0 ? "client" : "server";
    Trace(uvo::kTraceNotice, std::string(side) + " read failed: " + std::strerror(errno));
    terminated_ = true;
  }
  return false;
}

void Relay::Route(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end) {
  if (terminated_ || begin == end) return;
  switch (mode_) {
    case Mode::kPass:
      Queue(direction, begin, end);
      break;
    case Mode::kDetect:
      held_[direction].append(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
      Detect(direction, static_cast<std::size_t>(end - begin));
      break;
    case Mode::kProcess:
      Deliver(direction, begin, end);
      ApplyRequests();
      break;
    case Mode::kConnecting:  // nothing is read before the upstream is connected
    case Mode::kClosing:
      break;
  }
}

void Relay::Route(std::uint32_t direction, const std::string& bytes) {
  Route(direction, BytesOf(bytes), BytesOf(bytes) + bytes.size());
}

void Relay::Detect(std::uint32_t direction, std::size_t new_bytes) {
  const std::string& held = held_[direction];
  const auto* end = reinterpret_cast<const std::uint8_t*>(held.data() + held.size());
  std::uint32_t verdict = tm::kVerdictNotThisProtocol;
  const uvo::result_t r = detector_->Detect(direction, end - new_bytes, end, &verdict);
  if (uvo::failed(r)) {
    PassThroughAfter(uvo::kTraceWarning, "Detect", "detector failed", r);
    return;
  }
  switch (verdict) {
    case tm::kVerdictDetected:
      Detected(direction);
      break;
    case tm::kVerdictHold:
      if (held_[0].size() + held_[1].size() > kMaxHeldBytes) GiveUp("undecided after too many bytes");
      break;
    case tm::kVerdictPassOn:
      Queue(direction, std::exchange(held_[direction], {}));
      break;
    case tm::kVerdictNotThisProtocol:
      GiveUp(nullptr);
      break;
    default:
      GiveUp(("unknown verdict " + std::to_string(verdict)).c_str());
      break;
  }
}

void Relay::Detected(std::uint32_t direction) {
  saw_detected_verdict_ = true;
  connection_->IncrementProcessingDepth();
  uvo::ref_ptr<tm::IProtocolProcessor> processor;
  const uvo::result_t r = detector_->CreateProtocolProcessor(controller_.get(), processor.put());
  if (uvo::failed(r) || !processor) {
    // Nothing was consumed yet, so passing the held bytes on loses none.
    PassThroughAfter(uvo::kTraceNotice, "CreateProtocolProcessor", "processor not made", r);
    return;
  }
  detector_.reset();
  processor_ = std::move(processor);
  mode_ = Mode::kProcess;
  // The other side's held bytes arrived before this delivery.
  const std::string other = std::exchange(held_[Other(direction)], {});
  const std::string mine = std::exchange(held_[direction], {});
  Route(Other(direction), other);
  Route(direction, mine);
}

void Relay::PassThroughAfter(std::uint32_t level, const char* call, const char* why, uvo::result_t code) {
  Trace(level, std::string(call) + " failed (" + Hex(code) + "): the connection passes through");
  GiveUp((std::string(why) + ": " + Hex(code)).c_str());
}

void Relay::CloseAfter(const char* call, uvo::result_t code) {
  Trace(uvo::kTraceWarning, std::string(call) + " failed (" + Hex(code) + "): the connection is closed");
  summary_.note = std::string("closed: ") + call + " " + Hex(code);
  mode_ = Mode::kClosing;
  closing_deadline_ = std::chrono::steady_clock::now() + kClosingPatience;
  detect_requested_ = false;
  retranslate_requested_ = false;
  for (std::uint32_t d : {0U, 1U}) {
    out_[d].close_wanted = true;
    WriteOut(d);
  }
}

void Relay::GiveUp(const char* why) {
  if (mode_ == Mode::kPass || mode_ == Mode::kClosing) return;
  connection_->MarkUnprocessed();
  if (why && summary_.note.empty()) summary_.note = std::string("passed through: ") + why;
  Retranslate();
}

void Relay::Retranslate() {
  mode_ = Mode::kPass;
  detector_.reset();
  processor_.reset();
  for (std::uint32_t d : {0U, 1U}) {
    Queue(d, std::exchange(held_[d], {}));
    // A side that already ended ends towards the other peer as well.
    if (!read_open_[d]) {
      out_[d].close_wanted = true;
      WriteOut(d);
    }
  }
}

void Relay::Deliver(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end) {
  if (begin == end || terminated_) return;
  // Our own reference keeps the processor alive when a call it makes drops it.
  const uvo::ref_ptr<tm::IProtocolProcessor> processor = processor_;
  uvo::result_t r;
  {
    Batch batch(*this);
    r = processor->ProcessData(direction, begin, end);
  }
  // What the processor consumed is unknown, so passing the rest on could corrupt the stream.
  if (uvo::failed(r)) CloseAfter("ProcessData", r);
}

void Relay::OnEnd(std::uint32_t direction) {
  read_open_[direction] = false;
  switch (mode_) {
    case Mode::kDetect:
      // No more bytes can decide the detection.
      GiveUp("closed before a verdict");
      break;
    case Mode::kPass:
      out_[direction].close_wanted = true;
      WriteOut(direction);
      break;
    case Mode::kProcess: {
      // The peer's FIN is not passed on by itself: the processor may still have bytes to send
      // that way, which it does inside EndOfData.
      const uvo::ref_ptr<tm::IProtocolProcessor> processor = processor_;
      uvo::result_t r;
      {
        Batch batch(*this);
        r = processor->EndOfData(direction);
      }
      if (uvo::failed(r)) {
        CloseAfter("EndOfData", r);
        return;
      }
      ApplyRequests();
      // A finished processor wants nothing more: the rest passes unchanged.
      if (r == uvo::sFalse && mode_ == Mode::kProcess && processor_.get() == processor.get()) Retranslate();
      if (mode_ == Mode::kProcess) {
        out_[direction].close_wanted = true;
        WriteOut(direction);
      }
      break;
    }
    case Mode::kConnecting:  // nothing is read before the upstream is connected
    case Mode::kClosing:
      break;
  }
}

void Relay::ApplyRequests() {
  if (terminated_ || mode_ == Mode::kClosing) return;
  if (detect_requested_) {
    detect_requested_ = false;
    std::string bytes[2] = {std::exchange(redetect_[0], {}), std::exchange(redetect_[1], {})};
    processor_.reset();
    connection_->DecrementProcessingDepth();
    mode_ = Mode::kDetect;
    held_[0].clear();
    held_[1].clear();
    const uvo::result_t r = factory_->CreateProtocolDetector(connection_.get(), detector_.put());
    if (uvo::failed(r) || !detector_) {
      held_[0] = std::move(bytes[0]);
      held_[1] = std::move(bytes[1]);
      PassThroughAfter(uvo::kTraceWarning, "CreateProtocolDetector", "no detector", r);
    } else {
      for (std::uint32_t d : {0U, 1U}) Route(d, bytes[d]);
      if (mode_ == Mode::kDetect && (!read_open_[0] || !read_open_[1])) GiveUp("closed before a verdict");
    }
  }
  if (retranslate_requested_) {
    retranslate_requested_ = false;
    if (mode_ != Mode::kPass) Retranslate();
  }
}

void Relay::Queue(std::uint32_t direction, const std::string& bytes) {
  Queue(direction, BytesOf(bytes), BytesOf(bytes) + bytes.size());
}

void Relay::Queue(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end) {
  Output& out = out_[direction];
  if (terminated_ || out.close_wanted || begin == end) return;
  const char* data = reinterpret_cast<const char*>(begin);
  std::size_t size = static_cast<std::size_t>(end - begin);
  // Straight to the socket when nothing waits before; only what it does not take is copied.
  if (out.pending() == 0 && batching_ == 0) {
    const std::size_t written = WriteSome(direction, data, size);
    data += written;
    size -= written;
  }
  if (size == 0 || terminated_) return;
  EventLoop* loop = loop_.load();
  if (loop && loop->OnLoopThread()) loop->TakeSpare(out.bytes, direction);
  // Small rooms are powers of two: a queue held for the wait's end (at most kDeferredBytes)
  // then always fits a small spare, where an exact-size room would outgrow one at its next
  // doubling. Bulk rooms grow as before: rounded up, a full read would outgrow a large spare.
  const std::size_t needed = out.bytes.size() + size;
  if (needed > out.bytes.capacity() && needed <= EventLoop::kDeferredBytes) {
    out.bytes.reserve(std::bit_ceil(needed));
  }
  out.bytes.append(data, size);
  if (batching_ == 0) UpdateInterest();
}

std::size_t Relay::WriteSome(std::uint32_t direction, const char* data, std::size_t size) {
  Output& out = out_[direction];
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = send(TargetOf(direction), data + written, size - written, MSG_NOSIGNAL);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      summary_.sent[direction] += static_cast<std::uint64_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      out.congested = true;
      return written;
    } else {
      const char* side = direction == 0 ? "server" : "client";
      Trace(uvo::kTraceNotice, std::string(side) + " write failed: " + std::strerror(errno));
      terminated_ = true;
      Wake();
      return written;
    }
  }
  out.congested = false;
  return written;
}

void Relay::WriteOut(std::uint32_t direction) {
  Output& out = out_[direction];
  if (out.pending() > 0 && !terminated_) out.offset += WriteSome(direction, out.bytes.data() + out.offset, out.pending());
  if (out.pending() == 0) {
    // A drained queue gives its memory back: idle connections hold none.
    EventLoop* loop = loop_.load();
    if (loop && loop->OnLoopThread()) {
      loop->GiveBack(out.bytes, direction);
    } else {
      std::string().swap(out.bytes);
    }
    out.offset = 0;
    if (out.close_wanted && !out.closed && !terminated_) {
      shutdown(TargetOf(direction), SHUT_WR);
      out.closed = true;
    }
  } else if (out.offset >= kReadChunk && out.offset * 2 >= out.bytes.size()) {
    out.bytes.erase(0, out.offset);
    out.offset = 0;
  }
  UpdateInterest();
}

void Relay::Teardown() {
  if (finished_) return;
  if (controller_) controller_->Detach();
  processor_.reset();
  detector_.reset();
  if (!terminated_) {
    for (std::uint32_t d : {0U, 1U}) {
      if (out_[d].pending() > 0) out_[d].offset += WriteSome(d, out_[d].bytes.data() + out_[d].offset, out_[d].pending());
    }
  }
  EventLoop* loop = loop_.load();
  for (int* fd : {&client_fd_, &server_fd_}) {
    if (*fd < 0) continue;
    if (loop) loop->Forget(*fd);
    close(*fd);
    *fd = -1;
  }
  if (summary_.protocol.empty()) summary_.protocol = saw_detected_verdict_ ? "HTTP" : "none";
  finished_ = true;
}

uvo::result_t Relay::Send(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end) {
  if (terminated_ || out_[direction].close_wanted) return uvo::eInvalidState;
  Queue(direction, begin, end);
  Wake();
  return uvo::sOk;
}

uvo::result_t Relay::Close(std::uint32_t direction) {
  if (terminated_) return uvo::eInvalidState;
  out_[direction].close_wanted = true;
  WriteOut(direction);
  Wake();
  return uvo::sOk;
}

uvo::result_t Relay::Terminate() {
  terminated_ = true;
  Wake();
  return uvo::sOk;
}

uvo::result_t Relay::SwitchToDetect(const std::uint8_t* begin0, const std::uint8_t* end0, const std::uint8_t* begin1,
                                    const std::uint8_t* end1) {
  if (terminated_ || mode_ == Mode::kClosing) return uvo::eInvalidState;
  // Copied now: the ranges may point into the processor, which is released before they are read.
  const auto copy = [](const std::uint8_t* begin, const std::uint8_t* end) {
    if (begin == end) return std::string();
    return std::string(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
  };
  redetect_[0] = copy(begin0, end0);
  redetect_[1] = copy(begin1, end1);
  detect_requested_ = true;
  retranslate_requested_ = false;
  Wake();
  return uvo::sOk;
}

uvo::result_t Relay::SwitchToRetranslate() {
  if (terminated_ || mode_ == Mode::kClosing) return uvo::eInvalidState;
  retranslate_requested_ = true;
  Wake();
  return uvo::sOk;
}

uvo::result_t Relay::Flush(std::uint32_t direction) {
  if (terminated_) return uvo::eInvalidState;
  // Inside a processor call the call's end writes (or holds for the wait's end) everything it
  // sent, in order: an HTTP/2 processor flushes once per stream it starts, and a write each
  // would cost a syscall and a wake-up of the peer per request.
  if (batching_ > 0) return uvo::sOk;
  WriteOut(direction);
  return uvo::sOk;
}

}  // namespace testhost::proxy
