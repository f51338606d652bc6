// The remembered closed ids against a plain model: the oldest goes past the bound, a known id
// keeps its place and takes the new reasons.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>

#include "component/traffic_processing/protocollers/http/pipeline/http2/stream_manager.h"

namespace {

namespace pl = traffic_processing::protocollers::http::pipeline;
using pl::StreamClosure;

// Reference for the comparison: order holds the ids by first insertion and entries holds the same
// ids, so after each Add both have equal size, at most bound.
struct Model {
  std::size_t bound;
  std::deque<std::uint32_t> order;
  std::map<std::uint32_t, pl::ClosedStreams::Entry> entries;

  void Add(std::uint32_t id, StreamClosure client, StreamClosure server) {
    auto [it, added] = entries.try_emplace(id, pl::ClosedStreams::Entry{{client, server}});
    // A known id is not pushed again: a second copy in order would outlive the first and let one
    // id count twice against the bound.
    if (!added) {
      it->second = pl::ClosedStreams::Entry{{client, server}};
      return;
    }
    order.push_back(id);
    // With bound 3, adding 1, 3, 5, 7 drops 1; with bound 0 the id just pushed is itself the
    // front, so nothing stays.
    if (order.size() > bound) {
      entries.erase(order.front());
      order.pop_front();
    }
  }
};

void ExpectSame(const pl::ClosedStreams& closed, const Model& model, std::uint32_t highest) {
  ASSERT_EQ(closed.size(), model.entries.size());
  // Probing absent ids too shows an id kept too long, not just one lost.
  for (std::uint32_t id = 0; id <= highest; ++id) {
    const pl::ClosedStreams::Entry* got = closed.Find(id);
    const auto want = model.entries.find(id);
    ASSERT_EQ(got != nullptr, want != model.entries.end()) << "id " << id;
    if (!got) continue;
    EXPECT_EQ(got->closure[0], want->second.closure[0]) << "id " << id;
    EXPECT_EQ(got->closure[1], want->second.closure[1]) << "id " << id;
  }
}

TEST(ClosedStreams, KeepsTheNewestIdsUpToTheBound) {
  for (std::size_t bound : {0u, 1u, 3u, 64u, 2000u}) {
    pl::ClosedStreams closed(bound);
    Model model{bound, {}, {}};
    EXPECT_EQ(closed.Find(1), nullptr);
    std::mt19937 random(static_cast<std::uint32_t>(bound) + 7);
    // Bound 3 gives 59, so the 30 odd ids outnumber the bound and early ones are evicted before
    // next wraps to 1.
    const std::uint32_t highest = static_cast<std::uint32_t>(3 * bound + 50);
    const StreamClosure kinds[] = {StreamClosure::kEnded, StreamClosure::kResetByModule, StreamClosure::kResetByPeer};
    // Mostly new ids one after another, as streams close, and some repeated or out of order.
    std::uint32_t next = 1;
    for (int i = 0; i < 20000; ++i) {
      std::uint32_t id = next;
      if (random() % 4 == 0) {
        id = static_cast<std::uint32_t>(random() % (highest + 1));
      } else {
        next = next + 2 > highest ? 1 : next + 2;
      }
      const StreamClosure client = kinds[random() % 3];
      const StreamClosure server = kinds[random() % 3];
      closed.Add(id, client, server);
      model.Add(id, client, server);
      // A full comparison looks up highest + 1 ids, so it runs only on every 997th step.
      if (i % 997 == 0) ExpectSame(closed, model, highest);
    }
    ExpectSame(closed, model, highest);
  }
}

}  // namespace
