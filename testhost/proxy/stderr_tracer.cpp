/*
 * Hands out trace buffers and prints them when they are committed. Each block starts with the
 * record's level, and the writer gets a pointer just past it; growing and committing step back
 * from that pointer to the block. A granted buffer stays allocated until commit frees it, so the
 * writer must commit the pointer it last received, and once only.
 */
#include "testhost/proxy/stderr_tracer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace testhost::proxy {

namespace {

// Each record carries its level in a header in front of the text that the writer sees.
struct RecordHeader {
  std::uint32_t level;
};
// Keeps the text as strictly aligned as the block: where this is 16, a 4-byte level is followed by
// 12 unused bytes.
constexpr std::size_t kHeaderSize = alignof(std::max_align_t);
static_assert(sizeof(RecordHeader) <= kHeaderSize);

char* TextOf(char* block) noexcept { return block + kHeaderSize; }
char* BlockOf(char* text) noexcept { return text - kHeaderSize; }

thread_local StderrTracerImpl::Observer t_observer;

}  // namespace

void StderrTracerImpl::SetThreadObserver(Observer observer) { t_observer = std::move(observer); }

uvo::result_t StderrTracerImpl::record(std::uint32_t level, char** buffer, std::size_t size) noexcept {
  if (!buffer) return uvo::eInvalidArgument;
  if (level == uvo::kTraceGrow) {
    if (!*buffer) return 1;
    // The level moves along with the text; on failure the old block and *buffer stay valid.
    char* grown = static_cast<char*>(std::realloc(BlockOf(*buffer), kHeaderSize + size));
    if (!grown) return uvo::eOutOfMemory;
    *buffer = TextOf(grown);
    return uvo::sOk;
  }
  if (level > max_level_) return 1;
  char* block = static_cast<char*>(std::malloc(kHeaderSize + (size ? size : 1)));
  if (!block) return uvo::eOutOfMemory;
  RecordHeader header{level};
  std::memcpy(block, &header, sizeof header);
  *buffer = TextOf(block);
  return uvo::sOk;
}

uvo::result_t StderrTracerImpl::commit(char* buffer, std::size_t used) noexcept {
  if (!buffer) return uvo::eInvalidArgument;
  char* block = BlockOf(buffer);
  RecordHeader header;
  std::memcpy(&header, block, sizeof header);
  {
    std::lock_guard<std::mutex> lock(write_mutex_);
    std::fprintf(stderr, "[%u] %.*s\n", header.level, static_cast<int>(used), buffer);
  }
  // Runs after the lock is released, so an observer may trace too, but before the free, because
  // its view points into the block.
  if (t_observer) {
    try {
      t_observer(std::string_view(buffer, used));
    } catch (...) {
      // An observer that fails loses its view of this record only.
    }
  }
  std::free(block);
  return uvo::sOk;
}

}  // namespace testhost::proxy
