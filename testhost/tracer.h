#pragma once
// The host's tracer: grants or refuses each level, serves or refuses growth in scripted ways,
// may move the buffer, keeps the committed records and can write them to stderr.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "component/uvo/trace/tracer.h"
#include "testhost/host_object.h"

namespace testhost {

class TracerImpl : public uvo::object::Ifaces<uvo::ITracer> {
 public:
  enum class Growth {
    kGrant,            // result 0 with a (possibly moved) buffer
    kRefuseNegative,   // negative result, buffer untouched
    kRefusePositive,   // result 1, buffer untouched
    kRefuseNull,       // result 0 with a null buffer (the record is dropped)
  };

  struct Request {
    std::uint32_t level;
    std::size_t size;
    bool growth;
  };

  struct Record {
    std::uint32_t level;
    std::string text;
  };

  // Levels up to and including this one are granted (0 refuses all).
  void SetMaxLevel(std::uint32_t level) { max_level_ = level; }
  void SetGrowth(Growth g) { growth_ = g; }
  // Every granted growth moves the record to a new block.
  void SetMoveOnGrowth(bool move) { move_on_growth_ = move; }
  void SetEcho(bool echo) { echo_ = echo; }

  uvo::result_t record(std::uint32_t level, char** buffer, std::size_t size) noexcept override;
  uvo::result_t commit(char* buffer, std::size_t used) noexcept override;

  std::vector<Record> records() const;
  // The texts of the committed records at exactly this level, in order.
  std::vector<std::string> texts(std::uint32_t level) const;
  std::vector<Request> requests() const;
  std::size_t open_records() const;
  // Whether commit was ever called with a pointer that this tracer did not lend.
  bool foreign_commit() const { return foreign_commit_; }
  void Clear();

  ~TracerImpl();

 private:
  struct Block {
    char* data;
    std::size_t size;
    std::uint32_t level;
  };
  Block* find_block(char* p);

  mutable std::mutex mutex_;
  std::uint32_t max_level_ = 1000;
  Growth growth_ = Growth::kGrant;
  bool move_on_growth_ = false;
  bool echo_ = false;
  bool foreign_commit_ = false;
  std::vector<Block> open_;
  std::vector<Record> records_;
  std::vector<Request> requests_;
};

using Tracer = HostObject<TracerImpl>;

}  // namespace testhost
