#include "component/traffic_processing/protocollers/http/pipeline/http2/in_place.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace pl = traffic_processing::protocollers::http::pipeline;

struct Part {
  virtual ~Part() = default;
};

// Records its destruction; the string makes a leak or a double destruction visible to ASan.
struct Recorded final : Part {
  Recorded(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
  ~Recorded() override { log_.push_back(name_); }

  std::vector<std::string>& log_;
  std::string name_;
};

bool Inside(const void* part, const void* room) {
  const auto* p = static_cast<const unsigned char*>(part);
  const auto* r = static_cast<const unsigned char*>(room);
  return p >= r && p < r + sizeof(pl::Room<Recorded>);
}

// A part is made in its room while the room is free and on the heap while it is taken; either
// way the owner's pointer destroys it through its interface, and a destroyed part frees the room.
TEST(InPlace, RoomHoldsOnePartAtATime) {
  std::vector<std::string> log;
  pl::Room<Recorded> room;
  pl::InPlacePtr<Part> first = room.Make(log, "first");
  EXPECT_TRUE(Inside(first.get(), &room));
  pl::InPlacePtr<Part> second = room.Make(log, "second");
  EXPECT_FALSE(Inside(second.get(), &room));
  first.reset();
  EXPECT_EQ(log, (std::vector<std::string>{"first"}));
  pl::InPlacePtr<Part> third = room.Make(log, "third");
  EXPECT_TRUE(Inside(third.get(), &room));
  second.reset();
  third.reset();
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "third"}));
}

// A part from std::make_unique, moved into the same pointer type, is deleted as a heap part.
TEST(InPlace, TakesHeapPartsFromMakeUnique) {
  std::vector<std::string> log;
  pl::Room<Recorded> room;
  pl::InPlacePtr<Part> part = std::make_unique<Recorded>(log, "heap");
  EXPECT_FALSE(Inside(part.get(), &room));
  part = room.Make(log, "room");
  EXPECT_EQ(log, (std::vector<std::string>{"heap"}));
  part = std::make_unique<Recorded>(log, "heap again");
  EXPECT_EQ(log, (std::vector<std::string>{"heap", "room"}));
  part = room.Make(log, "room again");
  EXPECT_TRUE(Inside(part.get(), &room));
}

}  // namespace
