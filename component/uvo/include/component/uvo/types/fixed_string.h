#pragma once
// Text in a fixed buffer of N characters plus one byte. The last byte holds the room left
// (N minus the length), so a full buffer's last byte is 0 and doubles as its terminator; a
// terminator also follows the text after every append. Callers size N for their longest
// text, so appends never check the room (only an assertion guards the contract).
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace uvo::types {

template <std::size_t N>
class fixed_string_t {
  static_assert(N > 0 && N <= 255, "the room must fit in the last byte");

 public:
  fixed_string_t() noexcept {
    buf_[0] = '\0';
    buf_[N] = static_cast<char>(N);
  }

  std::size_t room() const noexcept { return static_cast<unsigned char>(buf_[N]); }
  std::size_t size() const noexcept { return N - room(); }
  bool empty() const noexcept { return size() == 0; }
  const char* c_str() const noexcept { return buf_; }
  std::string_view view() const noexcept { return {buf_, size()}; }
  char back() const noexcept { return buf_[size() - 1]; }

  fixed_string_t& append(const char* text, std::size_t n) noexcept {
    assert(n <= room());
    const std::size_t at = size();
    std::memcpy(buf_ + at, text, n);
    set_size(at + n);
    return *this;
  }
  fixed_string_t& append(const char* text) noexcept { return append(text, std::strlen(text)); }
  fixed_string_t& append(char c) noexcept { return append(&c, 1); }
  template <std::size_t M>
  fixed_string_t& append(const fixed_string_t<M>& text) noexcept {
    return append(text.c_str(), text.size());
  }
  fixed_string_t& append_decimal(std::uint16_t value) noexcept;
  fixed_string_t& append_decimal(std::uint32_t value) noexcept;

  // The digits of value in base 10 or 16 (lower case), without leading zeros; 0 gives "0".
  template <class U>
  static fixed_string_t from_number(U value, unsigned base) noexcept {
    static constexpr char kDigits[] = "0123456789abcdef";
    char tmp[N];
    std::size_t at = N;
    do {
      assert(at > 0);
      tmp[--at] = kDigits[value % base];
      value = static_cast<U>(value / base);
    } while (value != 0);
    fixed_string_t s;
    s.append(tmp + at, N - at);
    return s;
  }

 private:
  void set_size(std::size_t n) noexcept {
    buf_[n] = '\0';
    // Written after the terminator: for a full buffer they are the same byte, and 0 is right.
    buf_[N] = static_cast<char>(N - n);
  }

  char buf_[N + 1];
};

// At most 5 decimal digits; 0 gives "0".
inline fixed_string_t<5> to_decimal_fixed_string(std::uint16_t value) noexcept {
  return fixed_string_t<5>::from_number(value, 10);
}

// At most 10 decimal digits; 0 gives "0".
inline fixed_string_t<10> to_decimal_fixed_string(std::uint32_t value) noexcept {
  return fixed_string_t<10>::from_number(value, 10);
}

// Lower-case hex without leading zeros, at most 4 digits; 0 gives "0".
inline fixed_string_t<4> to_hex_fixed_string(std::uint16_t value) noexcept { return fixed_string_t<4>::from_number(value, 16); }

template <std::size_t N>
fixed_string_t<N>& fixed_string_t<N>::append_decimal(std::uint16_t value) noexcept {
  return append(to_decimal_fixed_string(value));
}

template <std::size_t N>
fixed_string_t<N>& fixed_string_t<N>::append_decimal(std::uint32_t value) noexcept {
  return append(to_decimal_fixed_string(value));
}

}  // namespace uvo::types
