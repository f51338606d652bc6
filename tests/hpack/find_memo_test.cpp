// The encoder's lookup remembers its last answers per text: they must be what a fresh search
// of the same table gives, however the table changed in between.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "component/traffic_processing/protocollers/http/http_parser/http2/hpack_tables.h"
#include "hpack_test_util.h"

namespace {

using namespace hpack_test;

// Two tables given the same adds and resizes. The second one is resized to its own size
// before every lookup, which changes nothing in it but leaves it no remembered answer.
struct TwinTables {
  hpack::Tables remembering{256};
  hpack::Tables searching{256};

  void Add(const std::string& name, const std::string& value) {
    remembering.Add(name, value);
    searching.Add(name, value);
  }
  void SetMaxSize(std::uint32_t size) {
    remembering.SetMaxSize(size);
    searching.SetMaxSize(size);
  }
  void ExpectSameFind(std::string name, std::string value, int step) {
    searching.SetMaxSize(searching.max_size());
    bool name_only = false, expected_name_only = true;
    hpack::Tables::Probe probe, expected_probe;
    const std::uint32_t expected = searching.Find(name, value, expected_name_only, expected_probe);
    ASSERT_EQ(remembering.Find(name, value, name_only, probe), expected) << step << " " << name << ": " << value;
    ASSERT_EQ(name_only, expected_name_only) << step;
    ASSERT_EQ(probe.name_hash, expected_probe.name_hash);
    ASSERT_EQ(probe.value_hash, expected_probe.value_hash);
  }
};

TEST(HpackFindMemo, AnswersAsASearchThroughAddsEvictionsAndResizes) {
  // Texts of 39, 40 and 41 octets in all: the longest remembered and the first that is not.
  const std::vector<std::string> names = {":path", "user-agent", "x-a", "content-length", "",
                                          std::string(30, 'n')};
  const std::vector<std::string> values = {"/", "/resource", "42", "", "bench/1.0", std::string(9, 'v'),
                                           std::string(10, 'v'), std::string(11, 'v')};
  std::mt19937 rng(7541);
  TwinTables t;
  for (int step = 0; step < 4000; ++step) {
    const unsigned op = rng() % 16;
    if (op == 0) {
      t.SetMaxSize(static_cast<std::uint32_t>(rng() % 400));
    } else if (op < 6) {
      t.Add(names[rng() % names.size()], values[rng() % values.size()]);
    }
    // The same texts again, from other copies, between changes and across them.
    for (int lookup = 0; lookup < 6; ++lookup) {
      t.ExpectSameFind(names[rng() % names.size()], values[rng() % values.size()], step);
    }
  }
}

TEST(HpackFindMemo, AnEvictionWithoutAddChangesTheAnswer) {
  TwinTables t;
  t.SetMaxSize(4096);
  t.Add("x-a", "1");
  t.Add("x-b", "2");
  t.ExpectSameFind("x-a", "1", 0);  // 63 now
  t.ExpectSameFind("x-a", "1", 0);
  t.SetMaxSize(40);  // evicts "x-a"
  t.ExpectSameFind("x-a", "1", 1);
  t.ExpectSameFind("x-b", "2", 1);
  t.SetMaxSize(0);
  t.ExpectSameFind("x-b", "2", 2);
}

}  // namespace
