#pragma once
// An accumulator that filters edit in place: inserts and cuts by body position, the position
// in the body as the peer will get it (after every earlier edit). Only bytes not handed out
// yet can be edited.
#include <cstdint>

#include "component/traffic_processing/protocollers/http/pipeline/common/data_accumulator.h"

namespace traffic_processing::protocollers::http::pipeline {

// Failures throw traffic_processing::Exception: eProhibited once disabled, eOutOfRange for a
// position outside the bytes not handed out yet. A failed edit changes nothing.
class IDataModifier {
 public:
  // Removes the bytes at positions [from, to).
  virtual void Cut(std::uint64_t from, std::uint64_t to) = 0;
  // Inserts [begin, end) before position `at`.
  virtual void Insert(std::uint64_t at, const std::uint8_t* begin, const std::uint8_t* end) = 0;
  // The same, with offsets from the start of the current run.
  virtual void InsertRelative(std::uint64_t offset, const std::uint8_t* begin, const std::uint8_t* end) = 0;
  virtual void CutRelative(std::uint64_t offset, std::uint64_t length) = 0;
  // Every later edit fails; for good.
  virtual void Disable() = 0;
  virtual bool IsModified() const = 0;

 protected:
  ~IDataModifier() = default;
};

constexpr uvo::result_t eProhibited = 0x80000066;

class DataModifier final : public IDataModifier, public DataAccumulator {
 public:
  DataModifier() noexcept = default;

  void Cut(std::uint64_t from, std::uint64_t to) override;
  void Insert(std::uint64_t at, const std::uint8_t* begin, const std::uint8_t* end) override;
  void InsertRelative(std::uint64_t offset, const std::uint8_t* begin, const std::uint8_t* end) override;
  void CutRelative(std::uint64_t offset, std::uint64_t length) override;
  void Disable() override { enabled_ = 0; }
  bool IsModified() const override { return modified_ != 0; }
  bool IsEnabled() const noexcept { return enabled_ != 0; }

 private:
  // Body position of the current run's first byte.
  std::uint64_t RunStart() const noexcept { return total_size_ - current_size(); }
  // Bytes handed out by TakeData are gone from the buffer: an edit after a take starts a new
  // pending run at the end of the body.
  void DropTaken() noexcept;

  std::uint8_t enabled_ = 1;
  std::uint8_t modified_ = 0;
};

}  // namespace traffic_processing::protocollers::http::pipeline
