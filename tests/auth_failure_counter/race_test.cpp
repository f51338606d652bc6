// Registrations, resets and threshold queries from several threads at once (also run under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/auth_failure_counter/counter_world.h"

namespace {

using namespace epa_test;

constexpr int kRounds = 2000;

FailureKey Key(std::uint64_t process, std::uint16_t port = 443) {
  return {process, "/usr/bin/client", "server.example", port};
}

TEST(HttpAuthFailureCounterRace, NoFailureIsLostWhileOthersResetAndRead) {
  CounterWorld w;
  const auto counter = w.MakeCounter({1000000, 64});
  std::atomic<bool> stop{false};
  std::atomic<int> out_of_order{0};
  std::vector<std::thread> threads;
  // Four threads with keys of their own: each sees its count rise by one at a time.
  for (std::uint64_t p = 1; p <= 4; ++p) {
    threads.emplace_back([&, p] {
      const FailureKey key = Key(p);
      for (int i = 1; i <= kRounds; ++i) {
        bool reached = true;
        if (key.Register(*counter, &reached) != static_cast<std::uint32_t>(i) || reached) ++out_of_order;
      }
    });
  }
  // Two threads share a key.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      bool reached = false;
      for (int i = 0; i < kRounds; ++i) Key(9).Register(*counter, &reached);
    });
  }
  // One key is reset while it is counted, and every key is read.
  threads.emplace_back([&] {
    bool reached = false;
    for (int i = 0; i < kRounds; ++i) Key(7).Register(*counter, &reached);
  });
  std::thread resetter([&] {
    while (!stop) Key(7).Reset(*counter);
  });
  std::thread reader([&] {
    while (!stop) {
      for (std::uint64_t p = 1; p <= 9; ++p) {
        if (Key(p).Reached(*counter)) ++out_of_order;
      }
    }
  });
  for (auto& t : threads) t.join();
  stop = true;
  resetter.join();
  reader.join();

  EXPECT_EQ(out_of_order, 0);
  bool reached = false;
  for (std::uint64_t p = 1; p <= 4; ++p) EXPECT_EQ(Key(p).Register(*counter, &reached), kRounds + 1u);
  EXPECT_EQ(Key(9).Register(*counter, &reached), 2u * kRounds + 1u);
  EXPECT_LE(Key(7).Register(*counter, &reached), kRounds + 1u);
}

// A table at its limit replaces entries while others look them up.
TEST(HttpAuthFailureCounterRace, ReplacingEntriesAtTheLimit) {
  CounterWorld w;
  const auto counter = w.MakeCounter({3, 4});
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (std::uint16_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      bool reached = false;
      for (int i = 0; i < kRounds; ++i) {
        const FailureKey key = Key(1, static_cast<std::uint16_t>(1000 + (i * 7 + t) % 11));
        const std::uint32_t count = key.Register(*counter, &reached);
        if (count == 0 || reached != (count >= 3)) ++bad;
        if (i % 5 == 0) key.Reset(*counter);
        key.Reached(*counter);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
