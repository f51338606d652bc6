#pragma once
// One epoll set on one thread, carrying many connections. Each relay registers its two sockets
// here; the loop hands it their readiness and any wake-up asked for from another thread (a
// module's asynchronous controller), calls it back when its deadline passes, and releases it
// once it has finished. Several loops, each on its own thread, share the proxy's connections.
#include <sys/epoll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace testhost::proxy {

class Relay;

class EventLoop {
 public:
  using Finished = std::function<void(Relay&)>;

  // `finished` runs on the loop's thread for each relay that ends, before it is released.
  explicit EventLoop(Finished finished = {});
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Carries the relays until Stop. With `only` (which its caller keeps), starts that relay and
  // returns as soon as it has finished.
  void Run(Relay* only = nullptr);
  // From any thread: stops every relay and ends Run.
  void Stop() noexcept;
  // From any thread: the loop takes the relay over and starts it.
  void Adopt(std::unique_ptr<Relay> relay);
  // From any thread: the relay with this key is looked at again soon.
  void Wake(std::uint64_t key) noexcept;
  bool OnLoopThread() const noexcept { return std::this_thread::get_id() == thread_; }

  // For relays, on the loop's thread. `which` tells the relay's sockets apart (0 client, 1 server).
  bool Watch(std::uint64_t key, int which, int fd, std::uint32_t events, bool added);
  void Forget(int fd) noexcept;
  // Every relay of this loop reads into this one buffer; what must outlive a read is copied.
  std::uint8_t* read_buffer() noexcept { return read_buffer_.get(); }
  static constexpr std::size_t kReadBufferSize = 64 << 10;
  static constexpr int kEventsPerWait = 256;
  // On the loop's thread: an empty string with room, for a relay's output queue that starts
  // filling, and its room back once the queue drained. Queues then cost no allocation per
  // message (many fill at once while writes wait for the end of a wait's events), and an idle
  // connection still holds no memory. Each direction keeps its own spares: requests and
  // answers differ in size, and a small room taken for a large answer would grow step by step.
  void TakeSpare(std::string& out, std::uint32_t direction = 0) noexcept {
    std::vector<std::string>& spares = spares_[direction & 1];
    if (!out.empty() || spares.empty() || out.capacity() >= spares.back().capacity()) return;
    out.swap(spares.back());
    if (out.capacity() > kSmallSpareCapacity) --large_spares_;
    spares.pop_back();
  }
  void GiveBack(std::string& drained, std::uint32_t direction = 0) noexcept {
    drained.clear();
    const std::size_t room = drained.capacity();
    if (room <= std::string().capacity()) return;  // no heap memory to keep
    const bool large = room > kSmallSpareCapacity;
    const bool kept = !large || (large_spares_ < kLargeSpares && room <= kSpareCapacity);
    if (kept && spares_[0].size() + spares_[1].size() < kLargeSpares + kSmallSpares) {
      large_spares_ += large ? 1 : 0;
      spares_[direction & 1].emplace_back().swap(drained);
    } else {
      std::string().swap(drained);
    }
  }
  std::size_t relays() const noexcept { return relays_.size(); }
  // On the loop's thread, while the events of one wait are handled: answers whether what the
  // module sends may wait until they all are, and takes the relay's key to write it out then.
  // Peers then get their bytes in one burst per wait instead of one wake-up per message.
  static constexpr std::size_t kDeferredBytes = 16 << 10;  // at most, per relay and wait
  bool DeferWrites(std::uint64_t key) noexcept;

 private:
  struct Entry {
    Relay* relay = nullptr;
    std::unique_ptr<Relay> owned;
    bool gone = false;  // finished during a wait: released once that wait's events are past
  };

  void Start(Entry entry);
  // Lets the relay act; releases it when it has finished. Answers whether it finished.
  bool Settle(Entry& entry);
  void TakeRequests();
  int Timeout();
  void StopAll();
  // Writes what DeferWrites held back.
  void WriteDeferred();

  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  Finished finished_;
  std::thread::id thread_;
  std::unique_ptr<std::uint8_t[]> read_buffer_;
  // Large spares: one for each direction of the relay at work; small ones: a message each way
  // for every relay of one wait.
  static constexpr std::size_t kLargeSpares = 2;
  static constexpr std::size_t kSpareCapacity = kReadBufferSize + (4 << 10);
  static constexpr std::size_t kSmallSpares = 2 * kEventsPerWait;
  static constexpr std::size_t kSmallSpareCapacity = kDeferredBytes;
  // By direction; each reserved once for all of them: giving back allocates nothing.
  std::vector<std::string> spares_[2];
  std::size_t large_spares_ = 0;
  // The sockets' events name the entries themselves: an unordered_map keeps them in place.
  std::unordered_map<std::uint64_t, Entry> relays_;
  // Relays with a deadline, by key.
  std::map<std::uint64_t, std::chrono::steady_clock::time_point> deadlines_;
  bool in_wait_ = false;      // handling the events of one wait and then its held writes
  bool dispatching_ = false;  // handling the events: writes may be held
  Entry* current_ = nullptr;  // the relay whose socket event is being handled
  std::vector<Entry*> deferred_;
  std::vector<std::uint64_t> gone_;

  std::mutex mutex_;  // guards what other threads hand over
  std::vector<std::unique_ptr<Relay>> adopted_;
  std::vector<std::uint64_t> woken_;
  bool stop_ = false;
};

}  // namespace testhost::proxy
