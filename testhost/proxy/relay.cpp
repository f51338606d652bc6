#include "testhost/proxy/relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "testhost/client_process.h"
#include "testhost/proxy/socket_controller.h"
#include "testhost/proxy/stderr_tracer.h"

namespace testhost::proxy {

namespace tm = traffic_processing::traffic_monitor;

namespace {

// A detection still undecided after this many bytes is given up: the connection passes through.
constexpr std::size_t kMaxHeldBytes = 1 << 20;
// A side is not read while more than this waits to be written towards the other side.
constexpr std::size_t kMaxQueuedBytes = 4 << 20;
constexpr std::size_t kReadChunk = 64 << 10;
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

const std::uint8_t* BytesOf(const std::string& bytes) noexcept {
  return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

}  // namespace

Relay::Relay(int client_fd, const sockaddr_storage& upstream, socklen_t upstream_length,
             tm::IProtocolDetectorFactory* factory, uvo::ITracer* tracer, std::uint32_t serial)
    : client_fd_(client_fd),
      upstream_(upstream),
      upstream_length_(upstream_length),
      factory_(factory),
      tracer_(tracer),
      serial_(serial) {
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  read_buffer_.resize(kReadChunk);
}

Relay::~Relay() {
  if (client_fd_ >= 0) close(client_fd_);
  if (server_fd_ >= 0) close(server_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

void Relay::Trace(std::uint32_t level, const std::string& text) noexcept {
  if (!tracer_) return;
  const std::string prefix = "Proxy(" + std::to_string(serial_) + "): ";
  uvo::trace::write(tracer_.get(), level, std::string_view(prefix), std::string_view(text));
}

bool Relay::ConnectUpstream() {
  server_fd_ = socket(upstream_.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server_fd_ < 0) return false;
  return connect(server_fd_, reinterpret_cast<const sockaddr*>(&upstream_), upstream_length_) == 0;
}

void Relay::Run() {
  loop_thread_ = std::this_thread::get_id();
  sockaddr_storage client{};
  socklen_t client_length = sizeof client;
  getpeername(client_fd_, reinterpret_cast<sockaddr*>(&client), &client_length);
  summary_.client = AddressText(client);
  StderrTracerImpl::SetThreadObserver([this](std::string_view text) {
    if (text.find("HTTP1 detected") != std::string_view::npos) summary_.protocol = "HTTP1";
    if (text.find("HTTP2 detected") != std::string_view::npos) summary_.protocol = "HTTP2";
  });

  if (!ConnectUpstream()) {
    summary_.note = std::string("upstream not reached: ") + std::strerror(errno);
    summary_.protocol = "none";
    close(client_fd_);
    client_fd_ = -1;
    StderrTracerImpl::SetThreadObserver({});
    finished_ = true;
    return;
  }
  SetNonBlocking(client_fd_);
  SetNonBlocking(server_fd_);

  connection_ = make<ConnectionInfoImpl>();
  connection_->SetLocalAddress(reinterpret_cast<const sockaddr*>(&client));
  connection_->SetRemoteAddress(reinterpret_cast<const sockaddr*>(&upstream_));
  connection_->SetSessionId(serial_);
  connection_->SetText("Connection(" + std::to_string(serial_) + "): ");
  if (decrypted_tls_) {
    connection_->SetTlsStatus(traffic_processing::traffic_monitor::kTlsDecoded);
    connection_->SetProcess(make<ClientProcessImpl>(0, "(client of tp_proxy)").get());
  }
  controller_ = make<SocketControllerImpl>(this, connection_.get());

  pthread_mutex_t* mutex = connection_->GetMutex();
  pthread_mutex_lock(mutex);
  const uvo::result_t r = factory_->CreateProtocolDetector(connection_.get(), detector_.put());
  if (uvo::failed(r) || !detector_) PassThroughAfter(uvo::kTraceWarning, "CreateProtocolDetector", "no detector", r);
  Loop();
  Teardown();
  pthread_mutex_unlock(mutex);
  // The module may still hold the controller; it now answers 0x8000006A.
  controller_.reset();
  connection_.reset();
  StderrTracerImpl::SetThreadObserver({});
  if (summary_.protocol.empty()) summary_.protocol = saw_detected_verdict_ ? "HTTP" : "none";
  finished_ = true;
}

void Relay::Stop() noexcept {
  stop_ = true;
  Wake();
}

void Relay::Wake() noexcept {
  if (wake_fd_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
}

void Relay::WakeFromOtherThread() noexcept {
  if (std::this_thread::get_id() != loop_thread_) Wake();
}

bool Relay::Done() const noexcept {
  return !read_open_[0] && !read_open_[1] && out_[0].pending() == 0 && out_[1].pending() == 0;
}

void Relay::Loop() {
  pthread_mutex_t* mutex = connection_->GetMutex();
  for (;;) {
    ApplyRequests();
    if (stop_ && summary_.note.empty()) summary_.note = "ended by the proxy's stop";
    if (terminated_ || stop_ || Done()) return;
    short events[2] = {0, 0};  // client socket, server socket
    for (std::uint32_t d : {0U, 1U}) {
      // Direction d is read from socket d and written to the other one.
      if (read_open_[d] && (out_[d].pending() < kMaxQueuedBytes || mode_ == Mode::kClosing)) events[d] |= POLLIN;
      if (out_[d].pending() > 0) events[Other(d)] |= POLLOUT;
    }
    pollfd fds[3] = {{events[0] ? client_fd_ : -1, events[0], 0},
                     {events[1] ? server_fd_ : -1, events[1], 0},
                     {wake_fd_, POLLIN, 0}};
    pthread_mutex_unlock(mutex);
    const int n = poll(fds, 3, PollTimeout());
    pthread_mutex_lock(mutex);
    if (n == 0 && mode_ == Mode::kClosing) {
      Trace(uvo::kTraceNotice, "the peers did not close in time");
      terminated_ = true;
      return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      Trace(uvo::kTraceError, std::string("poll failed: ") + std::strerror(errno));
      terminated_ = true;
      return;
    }
    if (fds[2].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] ssize_t r = read(wake_fd_, &count, sizeof count);
    }
    for (std::uint32_t d : {0U, 1U}) {
      const short writable = fds[Other(d)].revents;
      if ((writable & (POLLOUT | POLLERR | POLLHUP)) && out_[d].pending() > 0) WriteOut(d);
    }
    for (std::uint32_t d : {0U, 1U}) {
      if (terminated_) break;
      const short readable = fds[d].revents;
      if ((readable & (POLLIN | POLLERR | POLLHUP)) && read_open_[d]) ReadFrom(d);
    }
  }
}

int Relay::PollTimeout() const noexcept {
  if (mode_ != Mode::kClosing) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(closing_deadline_ -
                                                                         std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void Relay::ReadFrom(std::uint32_t direction) {
  const ssize_t n = recv(SourceOf(direction), read_buffer_.data(), read_buffer_.size(), 0);
  if (n > 0) {
    summary_.received[direction] += static_cast<std::uint64_t>(n);
    Route(direction, BytesOf(read_buffer_), BytesOf(read_buffer_) + n);
  } else if (n == 0) {
    OnEnd(direction);
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    const char* side = direction == 0 ? "client" : "server";
    Trace(uvo::kTraceNotice, std::string(side) + " read failed: " + std::strerror(errno));
    terminated_ = true;
  }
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
  const uvo::result_t r = processor->ProcessData(direction, begin, end);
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
      const uvo::result_t r = processor->EndOfData(direction);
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
  out.bytes.append(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
  WriteOut(direction);
}

void Relay::WriteOut(std::uint32_t direction) {
  Output& out = out_[direction];
  const int fd = TargetOf(direction);
  while (out.pending() > 0 && !terminated_) {
    const ssize_t n = send(fd, out.bytes.data() + out.offset, out.pending(), MSG_NOSIGNAL);
    if (n > 0) {
      out.offset += static_cast<std::size_t>(n);
      summary_.sent[direction] += static_cast<std::uint64_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      const char* side = direction == 0 ? "server" : "client";
      Trace(uvo::kTraceNotice, std::string(side) + " write failed: " + std::strerror(errno));
      terminated_ = true;
      Wake();
      return;
    }
  }
  if (out.pending() == 0) {
    out.bytes.clear();
    out.offset = 0;
    if (out.close_wanted && !out.closed) {
      shutdown(fd, SHUT_WR);
      out.closed = true;
    }
  } else if (out.offset >= kReadChunk && out.offset * 2 >= out.bytes.size()) {
    out.bytes.erase(0, out.offset);
    out.offset = 0;
  }
}

void Relay::Teardown() {
  controller_->Detach();
  processor_.reset();
  detector_.reset();
  if (!terminated_) {
    for (std::uint32_t d : {0U, 1U}) WriteOut(d);
  }
  if (client_fd_ >= 0) close(client_fd_);
  if (server_fd_ >= 0) close(server_fd_);
  client_fd_ = -1;
  server_fd_ = -1;
}

uvo::result_t Relay::Send(std::uint32_t direction, const std::uint8_t* begin, const std::uint8_t* end) {
  if (terminated_ || out_[direction].close_wanted) return uvo::eInvalidState;
  Queue(direction, begin, end);
  WakeFromOtherThread();
  return uvo::sOk;
}

uvo::result_t Relay::Close(std::uint32_t direction) {
  if (terminated_) return uvo::eInvalidState;
  out_[direction].close_wanted = true;
  WriteOut(direction);
  WakeFromOtherThread();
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
  WakeFromOtherThread();
  return uvo::sOk;
}

uvo::result_t Relay::SwitchToRetranslate() {
  if (terminated_ || mode_ == Mode::kClosing) return uvo::eInvalidState;
  retranslate_requested_ = true;
  WakeFromOtherThread();
  return uvo::sOk;
}

uvo::result_t Relay::Flush(std::uint32_t direction) {
  if (terminated_) return uvo::eInvalidState;
  WriteOut(direction);
  return uvo::sOk;
}

}  // namespace testhost::proxy
