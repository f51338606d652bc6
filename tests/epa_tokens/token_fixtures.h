#pragma once
// The EPA token fixtures of tests/data/epa_tokens (built and proved by the scripts there), each
// read into a heap block of exactly its size so that ASan reports any read past its end.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace epa_test {

class ExactBytes {
 public:
  explicit ExactBytes(std::span<const std::uint8_t> bytes, std::size_t keep = SIZE_MAX)
      : size_(std::min(keep, bytes.size())), data_(new std::uint8_t[size_ ? size_ : 1]) {
    if (size_) std::memcpy(data_.get(), bytes.data(), size_);
  }
  std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }
  std::uint8_t* data() { return data_.get(); }

 private:
  std::size_t size_;
  std::unique_ptr<std::uint8_t[]> data_;
};

inline std::filesystem::path FixtureDir() {
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / "epa_tokens";
}

inline std::vector<std::uint8_t> ReadFixture(const std::string& name) {
  std::ifstream in(FixtureDir() / name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fixture, or its first `keep` bytes, at its exact size.
inline ExactBytes Fixture(const std::string& name, std::size_t keep = SIZE_MAX) {
  return ExactBytes(ReadFixture(name), keep);
}

inline ExactBytes Text(std::string_view text) {
  return ExactBytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace epa_test
