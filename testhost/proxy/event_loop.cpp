/*
 * Drives relays on one thread with epoll. Each round waits, handles socket events and the requests
 * announced through an eventfd, fires due deadlines and then does the deferred writes. After a
 * relay's handler has run, Settle refreshes its deadline or retires it. Adopt, Wake and Stop hand
 * over their requests under the mutex; relays_, deadlines_ and deferred_ are used without it and
 * belong to the thread in Run. A relay that finishes during a round stays in relays_ until its
 * end, because pending events and deferred_ hold pointers to its entry.
 */
#include "testhost/proxy/event_loop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "testhost/proxy/relay.h"

namespace testhost::proxy {

namespace {

constexpr std::uint64_t kWakeTag = ~std::uint64_t{0};

}  // namespace

EventLoop::EventLoop(Finished finished)
    : finished_(std::move(finished)), read_buffer_(std::make_unique<std::uint8_t[]>(kReadBufferSize)) {
  for (auto& spares : spares_) spares.reserve(kLargeSpares + kSmallSpares);
  // The reserved size is also the limit: DeferWrites refuses when it is reached, so its push_back
  // never has to allocate inside a noexcept method.
  deferred_.reserve(kEventsPerWait);  // one per relay that moved in a wait, mostly
  gone_.reserve(kEventsPerWait);
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_fd_ < 0 || wake_fd_ < 0) throw std::runtime_error("event loop: no epoll or eventfd");
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeTag;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &event);
}

EventLoop::~EventLoop() {
  StopAll();
  if (wake_fd_ >= 0) close(wake_fd_);
  if (epoll_fd_ >= 0) close(epoll_fd_);
}

void EventLoop::Adopt(std::unique_ptr<Relay> relay) {
  {
    std::lock_guard lock(mutex_);
    adopted_.push_back(std::move(relay));
  }
  Wake(0);
}

void EventLoop::Wake(std::uint64_t key) noexcept {
  try {
    std::lock_guard lock(mutex_);
    // Queued before the write below, so the loop finds the key when it wakes; 0 wakes it without
    // naming a relay.
    if (key != 0) woken_.push_back(key);
  } catch (...) {
    // Without room for the key the relay is still looked at when its sockets next move.
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
}

void EventLoop::Stop() noexcept {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  Wake(0);
}

bool EventLoop::Watch(std::uint64_t key, int which, int fd, std::uint32_t events, bool added) {
  auto it = relays_.find(key);
  if (it == relays_.end()) return false;
  // The low bit of the tag carries the side, which needs entries at even addresses: one at 0x1000
  // gives the tags 0x1000 and 0x1001.
  epoll_event event{};
  event.events = events;
  // The entry itself, which stays in place until the events of the wait that ends it are past.
  event.data.u64 = reinterpret_cast<std::uintptr_t>(&it->second) | static_cast<std::uint64_t>(which & 1);
  return epoll_ctl(epoll_fd_, added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) == 0;
}

void EventLoop::Forget(int fd) noexcept { epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr); }

bool EventLoop::DeferWrites(std::uint64_t key) noexcept {
  if (!dispatching_ || deferred_.size() == deferred_.capacity()) return false;
  Entry* entry = current_ && current_->relay->key() == key ? current_ : nullptr;
  if (!entry) {
    auto it = relays_.find(key);
    if (it == relays_.end()) return false;
    entry = &it->second;
  }
  deferred_.push_back(entry);
  return true;
}

void EventLoop::Start(Entry entry) {
  Relay& relay = *entry.relay;
  // Entered before its Start runs, because Watch looks the key up and fails for a relay that is
  // not in relays_.
  auto [it, added] = relays_.emplace(relay.key(), std::move(entry));
  relay.Start(*this);
  Settle(it->second);
}

// Returns true once the relay is finished. Outside a wait the entry is then already erased, along
// with a relay it owns, so the caller must not touch either afterwards.
bool EventLoop::Settle(Entry& entry) {
  if (entry.gone) return true;
  Relay& relay = *entry.relay;
  const std::uint64_t key = relay.key();
  if (!relay.finished()) {
    if (const auto when = relay.deadline()) {
      deadlines_[key] = *when;
    } else {
      deadlines_.erase(key);
    }
    return false;
  }
  deadlines_.erase(key);
  if (finished_) finished_(relay);
  if (in_wait_) {
    // Events of this wait may still name the entry.
    entry.gone = true;
    gone_.push_back(key);
  } else {
    relays_.erase(key);
  }
  return true;
}

void EventLoop::TakeRequests() {
  std::uint64_t count = 0;
  // Resets the counter before the queues are taken: a request that arrives in between leaves it
  // raised, which costs at most a spare round and loses nothing.
  [[maybe_unused]] ssize_t n = read(wake_fd_, &count, sizeof count);
  std::vector<std::unique_ptr<Relay>> adopted;
  std::vector<std::uint64_t> woken;
  {
    std::lock_guard lock(mutex_);
    adopted.swap(adopted_);
    woken.swap(woken_);
  }
  for (auto& relay : adopted) {
    Relay* raw = relay.get();
    Start(Entry{raw, std::move(relay)});
  }
  for (std::uint64_t key : woken) {
    auto it = relays_.find(key);
    if (it == relays_.end() || it->second.gone) continue;
    it->second.relay->OnWake();
    Settle(it->second);
  }
}

int EventLoop::Timeout() {
  if (deadlines_.empty()) return -1;
  auto first = std::chrono::steady_clock::time_point::max();
  for (const auto& [key, when] : deadlines_) first = std::min(first, when);
  // Rounded up, as 0.4 ms cut to 0 would make the loop spin until the deadline; 2.3 ms waits 3.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void EventLoop::Run(Relay* only) {
  thread_ = std::this_thread::get_id();
  if (only) Start(Entry{only, nullptr});
  epoll_event events[kEventsPerWait];
  for (;;) {
    // The caller keeps ownership of this relay, and Run returns here without StopAll.
    if (only && only->finished()) return;
    {
      std::lock_guard lock(mutex_);
      if (stop_) break;
    }
    const int n = epoll_wait(epoll_fd_, events, kEventsPerWait, Timeout());
    // After EINTR n is -1, so no event is handled but the deadlines are still checked.
    if (n < 0 && errno != EINTR) break;
    in_wait_ = true;
    dispatching_ = true;
    for (int i = 0; i < n; ++i) {
      const std::uint64_t tag = events[i].data.u64;
      if (tag == kWakeTag) {
        TakeRequests();
        continue;
      }
      Entry& entry = *reinterpret_cast<Entry*>(static_cast<std::uintptr_t>(tag & ~std::uint64_t{1}));
      // A relay that finished earlier in this wait leaves events behind.
      if (entry.gone) continue;
      current_ = &entry;
      entry.relay->OnReady(static_cast<int>(tag & 1), events[i].events);
      current_ = nullptr;
      Settle(entry);
    }
    if (!deadlines_.empty()) {
      const auto now = std::chrono::steady_clock::now();
      // Collected first, since OnDeadline and Settle may change deadlines_, which must not happen
      // during the walk.
      std::vector<std::uint64_t> due;
      for (const auto& [key, when] : deadlines_) {
        if (when <= now) due.push_back(key);
      }
      for (std::uint64_t key : due) {
        auto it = relays_.find(key);
        if (it == relays_.end() || it->second.gone) continue;
        it->second.relay->OnDeadline();
        Settle(it->second);
      }
    }
    // Still inside the wait, so a relay that finishes here is only marked and the pointers in
    // deferred_ stay valid.
    WriteDeferred();
    in_wait_ = false;
    for (std::uint64_t key : gone_) relays_.erase(key);
    gone_.clear();
  }
  StopAll();
}

void EventLoop::WriteDeferred() {
  // Cleared first, so DeferWrites refuses from here on and the list does not grow while it is
  // walked.
  dispatching_ = false;
  // Relays that finished meanwhile wrote what they held when they did.
  for (Entry* entry : deferred_) {
    if (entry->gone) continue;
    entry->relay->WriteDeferred();
    Settle(*entry);
  }
  deferred_.clear();
}

void EventLoop::StopAll() {
  std::vector<std::unique_ptr<Relay>> adopted;
  {
    std::lock_guard lock(mutex_);
    adopted.swap(adopted_);
  }
  for (auto& relay : adopted) {
    Relay* raw = relay.get();
    relays_.emplace(raw->key(), Entry{raw, std::move(relay)});
  }
  while (!relays_.empty()) {
    auto it = relays_.begin();
    const std::uint64_t key = it->first;
    Relay& relay = *it->second.relay;
    relay.Stop();
    relay.OnWake();
    // A relay that is still unfinished is dropped without the finished_ call, so each pass removes
    // one entry and the loop ends.
    if (!Settle(it->second)) relays_.erase(key);
  }
}

}  // namespace testhost::proxy
