/*
 * Lends heap buffers for trace records and turns each committed one into a stored string with its
 * level. record() opens a block or, for the grow level with a non-null buffer, resizes an open
 * one; commit() copies the used bytes and frees the block. Open blocks are found by address in
 * open_, and an address not found there sets foreign_commit_. Clear() drops finished records and
 * requests but leaves open blocks usable.
 */
#include "testhost/tracer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace testhost {

// Frees the blocks that were opened but not committed.
TracerImpl::~TracerImpl() {
  for (auto& b : open_) std::free(b.data);
}

TracerImpl::Block* TracerImpl::find_block(char* p) {
  for (auto& b : open_) {
    if (b.data == p) return &b;
  }
  return nullptr;
}

uvo::result_t TracerImpl::record(std::uint32_t level, char** buffer, std::size_t size) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  bool growth = level == uvo::kTraceGrow && *buffer != nullptr;
  // Noted before any decision, so requests() includes the refused ones.
  requests_.push_back({level, size, growth});
  if (!growth) {
    if (level > max_level_ || level == uvo::kTraceGrow) return 1;
    // Exact-size heap blocks, so that the sanitizer sees any write past the record.
    char* p = static_cast<char*>(std::malloc(size ? size : 1));
    if (!p) return uvo::eOutOfMemory;
    open_.push_back({p, size, level});
    *buffer = p;
    return 0;
  }
  Block* b = find_block(*buffer);
  if (!b) {
    foreign_commit_ = true;
    return uvo::eInvalidArgument;
  }
  switch (growth_) {
    // This refusal and the next leave the block open at its old size, so the caller can still
    // commit it.
    case Growth::kRefuseNegative: return uvo::eOutOfMemory;
    case Growth::kRefusePositive: return 1;
    case Growth::kRefuseNull: {
      // Here the caller gets success with a null buffer and the block is gone. The last entry
      // fills its slot, as the order of open_ does not matter.
      std::free(b->data);
      *b = open_.back();
      open_.pop_back();
      *buffer = nullptr;
      return 0;
    }
    case Growth::kGrant: break;
  }
  char* p = nullptr;
  if (move_on_growth_) {
    // The old block is still allocated at this point, so the new address is certain to differ.
    p = static_cast<char*>(std::malloc(size));
    if (p) {
      // Copies the smaller size: growing 100 to 256 copies 100 bytes, shrinking 100 to 40 copies
      // 40.
      std::memcpy(p, b->data, b->size < size ? b->size : size);
      std::free(b->data);
    }
  } else {
    p = static_cast<char*>(std::realloc(b->data, size));
  }
  // A failed malloc or realloc leaves the old block intact and still open.
  if (!p) return uvo::eOutOfMemory;
  b->data = p;
  b->size = size;
  *buffer = p;
  return 0;
}

uvo::result_t TracerImpl::commit(char* buffer, std::size_t used) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  Block* b = find_block(buffer);
  // Using the whole block is allowed; one byte more is rejected and the block stays open.
  if (!b || used > b->size) {
    foreign_commit_ = true;
    return uvo::eInvalidArgument;
  }
  // The explicit length means the text needs no terminator and keeps zero bytes, while the echo
  // below stops at the first one.
  Record r{b->level, std::string(b->data, used)};
  if (echo_) std::fprintf(stderr, "[%u] %.*s\n", r.level, static_cast<int>(used), b->data);
  std::free(b->data);
  *b = open_.back();
  open_.pop_back();
  records_.push_back(std::move(r));
  return 0;
}

std::vector<TracerImpl::Record> TracerImpl::records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

std::vector<std::string> TracerImpl::texts(std::uint32_t level) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const Record& r : records_)
    if (r.level == level) out.push_back(r.text);
  return out;
}

std::vector<TracerImpl::Request> TracerImpl::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::size_t TracerImpl::open_records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_.size();
}

void TracerImpl::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
  requests_.clear();
}

}  // namespace testhost
