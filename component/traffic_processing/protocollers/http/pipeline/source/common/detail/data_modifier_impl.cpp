/*
 * Cuts bytes out of an accumulated body or inserts bytes into it. Positions count from the start
 * of the whole body, including what was already taken, so a position's offset in buffer_ is the
 * position minus total_taken_. Each edit first commits the current run to the buffer, checks its
 * arguments, drops taken bytes, changes the buffer, and finally points the current run at the
 * buffer's tail again.
 */
#include <cstring>
#include <limits>

#include "component/traffic_processing/helpers/exception.h"
#include "component/traffic_processing/protocollers/http/pipeline/common/data_modifier.h"

namespace traffic_processing::protocollers::http::pipeline {
namespace {

constexpr const char* kFile = "component/traffic_processing/protocollers/http/pipeline/source/common/detail/data_modifier_impl";
constexpr std::int32_t kLineCutDisabled = 32;
constexpr std::int32_t kLineCutRange = 33;
constexpr std::int32_t kLineInsertDisabled = 64;
constexpr std::int32_t kLineInsertRange = 65;

constexpr std::uint64_t kNoPosition = std::numeric_limits<std::uint64_t>::max();

[[noreturn]] void Fail(std::int32_t line, uvo::result_t code, const char16_t* message, std::size_t length) {
  throw Exception(kFile, line, code, uvo::types::u16string_t(message, length));
}

[[noreturn]] void FailDisabled(std::int32_t line) {
  static constexpr char16_t kText[] = u"Data modifier is disabled";
  Fail(line, eProhibited, kText, std::size(kText) - 1);
}

// a + b, or kNoPosition when the sum does not fit: such a position lies past every body.
constexpr std::uint64_t AddPosition(std::uint64_t a, std::uint64_t b) noexcept {
  // The test itself cannot wrap. With a = max - 2 and b = 5, 5 > 2 gives kNoPosition, where a
  // plain sum would wrap to 2.
  return b > kNoPosition - a ? kNoPosition : a + b;
}

}  // namespace

void DataModifier::DropTaken() noexcept {
  if (!taken_) return;
  buffer_.Clear();
  taken_ = 0;
  // Stays set so that the next Commit does not append the run that already went out.
  committed_ = 1;
  PointAtBufferTail(0);
}

void DataModifier::Cut(std::uint64_t from, std::uint64_t to) {
  Commit();
  if (!enabled_) FailDisabled(kLineCutDisabled);
  // Taken bytes can no longer be cut. An empty range passes and still sets modified_; to < from is
  // refused, as n would wrap.
  if (from < total_taken_ || to < from || to > total_size_) {
    static constexpr char16_t kText[] = u"Data modifier failed to Cut data out of accumulated range";
    Fail(kLineCutRange, uvo::eOutOfRange, kText, std::size(kText) - 1);
  }
  DropTaken();
  const std::uint64_t n = to - from;
  const std::uint64_t length = current_size();
  const std::uint64_t run_start = RunStart();
  std::uint64_t kept = length;
  // How much of the current run survives. For a run of 40 starting at 60, cutting 50..70 leaves 40
  // - (70 - 60) = 30, cutting 65..75 leaves 40 - 10 = 30, and cutting 10..20 leaves all 40.
  if (length != 0 && to > run_start) kept = from >= run_start ? length - n : length - (to - run_start);
  if (n != 0) {
    std::uint8_t* data = buffer_.data();
    const std::size_t at = static_cast<std::size_t>(from - total_taken_);
    std::memmove(data + at, data + at + n, buffer_.size() - at - n);
    buffer_.Resize(buffer_.size() - n);
  }
  total_size_ -= n;
  PointAtBufferTail(kept);
  modified_ = 1;
}

void DataModifier::Insert(std::uint64_t at, const std::uint8_t* begin, const std::uint8_t* end) {
  Commit();
  if (!enabled_) FailDisabled(kLineInsertDisabled);
  if (at < total_taken_ || at > total_size_) {
    static constexpr char16_t kText[] = u"Data modifier failed to Insert data out of accumulated range";
    Fail(kLineInsertRange, uvo::eOutOfRange, kText, std::size(kText) - 1);
  }
  DropTaken();
  const auto n = static_cast<std::uint64_t>(end - begin);
  const std::uint64_t length = current_size();
  // Bytes inserted exactly at the run's start join the run: with a run of 40 starting at 60, 5
  // bytes at 60 make it 45, while at 59 it stays 40.
  const std::uint64_t kept = at >= RunStart() ? length + n : length;
  buffer_.Insert(buffer_.begin() + (at - total_taken_), begin, end);
  total_size_ += n;
  PointAtBufferTail(kept);
  modified_ = 1;
}

// Offsets come from filters: a sum that would wrap must not land inside the body.
void DataModifier::InsertRelative(std::uint64_t offset, const std::uint8_t* begin, const std::uint8_t* end) {
  Insert(AddPosition(RunStart(), offset), begin, end);
}

void DataModifier::CutRelative(std::uint64_t offset, std::uint64_t length) {
  const std::uint64_t from = AddPosition(RunStart(), offset);
  // A length past the end is not clamped: the range check in Cut throws, also for a sum that
  // saturated.
  Cut(from, AddPosition(from, length));
}

}  // namespace traffic_processing::protocollers::http::pipeline
