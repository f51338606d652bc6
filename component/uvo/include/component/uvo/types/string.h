/*
 * Stores terminated text either in a 16-byte buffer inside the object or in a heap block from the
 * string's allocator. Text added at the end or in the middle passes through one growth step, which
 * allocates the larger block, copies the old text and hands the old block back, so that the caller
 * frees it only when nothing reads from it any more. Moves take over a heap block but must copy
 * inline text, because the data pointer of an inline string points into the object itself. Lengths
 * and capacities are counted in units and leave out the terminator.
 */
#pragma once
// The framework string: {data, length, capacity, allocator, 16-byte inline buffer}. Its
// layout is shared with the host.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "component/uvo/rtl/allocator.h"

namespace uvo {

template <class CharT>
struct char_traits : std::char_traits<CharT> {};

namespace types {

// Rules kept between calls: data_ is not null, length_ is at most capacity_, data_[length_] is a
// zero unit, and a heap block has room for capacity_ + 1 units. Text may contain zero units, since
// the length is stored and not measured.
template <class CharT, class Traits = uvo::char_traits<CharT>, class Alloc = uvo::abi_v1_allocator>
class basic_string_t {
 public:
  using value_type = CharT;
  using size_type = std::size_t;
  using view_type = std::basic_string_view<CharT>;

  // Units that fit inline, without the terminator: 15 narrow, 7 UTF-16, 3 UTF-32.
  static constexpr size_type inline_capacity = 16 / sizeof(CharT) - 1;
  // Largest length the string can reach.
  static constexpr size_type max_length =
      sizeof(CharT) == 1 ? std::numeric_limits<size_type>::max() - 2
                         : std::numeric_limits<size_type>::max() / sizeof(CharT) - 1;

  basic_string_t() noexcept { set_inline_empty(); }
  explicit basic_string_t(const Alloc& a) noexcept : alloc_(a) { set_inline_empty(); }

  basic_string_t(const CharT* p, size_type n, const Alloc& a = Alloc()) : alloc_(a) {
    if (n == std::numeric_limits<size_type>::max()) throw std::length_error("uvo::basic_string_t constructor");
    set_inline_empty();
    if (n > inline_capacity) {
      if (n > max_length) throw std::length_error("uvo::basic_string_t constructor");
      // Takes exactly what the text needs, without the doubling of append: 20 narrow characters
      // give capacity 20 and a block of 21 bytes.
      data_ = allocate_units(n + 1);
      capacity_ = n;
    }
    copy_units(data_, p, n);
    length_ = n;
    data_[n] = CharT();
  }
  basic_string_t(const CharT* z, const Alloc& a) : alloc_(a) {
    set_inline_empty();
    // Starts from the inline capacity and follows the growth rule, so 20 narrow characters give
    // capacity 30 here.
    append(z, Traits::length(z));
  }
  basic_string_t(const CharT* first, const CharT* last, const Alloc& a) : alloc_(a) {
    set_inline_empty();
    append(first, static_cast<size_type>(last - first));
  }
  // n copies of c in a block of exactly n + 1 units (inline when n fits).
  basic_string_t(size_type n, CharT c, const Alloc& a = Alloc()) : alloc_(a) {
    if (n >= max_length) throw std::length_error("uvo::basic_string_t fill constructor");
    set_inline_empty();
    if (n > inline_capacity) {
      data_ = allocate_units(n + 1);
      capacity_ = n;
    }
    for (size_type i = 0; i < n; ++i) data_[i] = c;
    length_ = n;
    data_[n] = CharT();
  }
  explicit basic_string_t(view_type v, const Alloc& a = Alloc()) : basic_string_t(v.data(), v.size(), a) {}

  // A copy shares the source's allocator and appends its text (so the growth rule applies).
  basic_string_t(const basic_string_t& o) : alloc_(o.alloc_) {
    set_inline_empty();
    append(o.data_, o.length_);
  }

  // Does not allocate. A heap source ends up empty, while an inline source keeps its text, as only
  // a copy is taken.
  basic_string_t(basic_string_t&& o) noexcept : alloc_(o.alloc_) {
    if (o.is_inline()) {
      set_inline_empty();
      copy_units(inline_, o.inline_, o.length_ + 1);
      length_ = o.length_;
    } else {
      data_ = o.data_;
      length_ = o.length_;
      capacity_ = o.capacity_;
      o.set_inline_empty();
    }
  }

  // With equal allocators the present block is reused when the text fits. Otherwise the copy is
  // built with the source's allocator and swapped in, so this string changes allocator as well.
  basic_string_t& operator=(const basic_string_t& o) {
    if (this == &o) return *this;
    if (alloc_ == o.alloc_) {
      if (o.length_ > capacity_) {
        size_type want = capacity_ > max_length / 2 ? max_length : 2 * capacity_;
        if (want < o.length_) want = o.length_;
        if (want > max_length) throw std::length_error("uvo::basic_string_t::resize_extra_at");
        // Allocated before the old block is released, so a failed allocation leaves the text as it
        // was. With capacity 15 and a source of 40 characters, doubling gives 30, which is raised
        // to 40.
        CharT* block = allocate_units(want + 1);
        release_block();
        data_ = block;
        capacity_ = want;
      }
      copy_units(data_, o.data_, o.length_);
      length_ = o.length_;
      data_[length_] = CharT();
    } else {
      basic_string_t tmp(o);
      swap(tmp);
    }
    return *this;
  }

  basic_string_t& operator=(basic_string_t&& o) noexcept {
    if (this == &o) return *this;  // moving onto itself keeps the text
    // The old block has to go back to the allocator it came from, so this precedes taking over the
    // source's allocator.
    release_block();
    alloc_ = o.alloc_;
    if (o.is_inline()) {
      set_inline_empty();
      copy_units(inline_, o.inline_, o.length_ + 1);
      length_ = o.length_;
    } else {
      data_ = o.data_;
      length_ = o.length_;
      capacity_ = o.capacity_;
    }
    o.set_inline_empty();
    return *this;
  }

  ~basic_string_t() { release_block(); }

  void swap(basic_string_t& o) noexcept {
    if (this == &o) return;
    // Three moves through a temporary. After each move the string to be filled next is inline and
    // owns no block, which take_from relies on.
    basic_string_t tmp(std::move(o));
    o.take_from(*this);
    take_from(tmp);
  }

  // Accessors.
  const CharT* data() const noexcept { return data_; }
  CharT* data() noexcept { return data_; }
  const CharT* c_str() const noexcept { return data_; }
  size_type size() const noexcept { return length_; }
  size_type length() const noexcept { return length_; }
  size_type capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return length_ == 0; }
  bool is_inline() const noexcept { return data_ == inline_; }
  const Alloc& get_allocator() const noexcept { return alloc_; }
  const CharT* begin() const noexcept { return data_; }
  const CharT* end() const noexcept { return data_ + length_; }
  CharT* begin() noexcept { return data_; }
  CharT* end() noexcept { return data_ + length_; }
  CharT operator[](size_type i) const noexcept { return data_[i]; }
  CharT& operator[](size_type i) noexcept { return data_[i]; }
  view_type view() const noexcept { return view_type(data_, length_); }
  operator view_type() const noexcept { return view(); }

  // Keeps the block and its capacity for later text.
  void clear() noexcept {
    length_ = 0;
    data_[0] = CharT();
  }

  // Makes room for n more units: doubles, or takes exactly what is needed when that is more.
  void reserve_extra(size_type n) {
    CharT* old = grow(n, "uvo::basic_string_t::reserve_extra()");
    release_units(old);
  }

  basic_string_t& append(const CharT* p, size_type n) {
    if (n == 0) return *this;
    // The old block stays alive until the copy is done: p may point into it.
    CharT* old = grow(n, "uvo::basic_string_t::reserve_extra()");
    // Without growth the source may lie in the same buffer, hence memmove. The length check above
    // also keeps a null p with n of 0 away from this call.
    std::memmove(data_ + length_, p, n * sizeof(CharT));
    length_ += n;
    data_[length_] = CharT();
    release_units(old);
    return *this;
  }
  basic_string_t& append(const CharT* first, const CharT* last) {
    return append(first, static_cast<size_type>(last - first));
  }
  basic_string_t& append(view_type v) { return append(v.data(), v.size()); }
  basic_string_t& append(const basic_string_t& s) { return append(s.data_, s.length_); }
  // c is a copy, so appending one of the string's own characters works even when the buffer is
  // replaced.
  basic_string_t& push_back(CharT c) { return append(&c, 1); }
  basic_string_t& operator+=(view_type v) { return append(v); }
  basic_string_t& operator+=(CharT c) { return push_back(c); }

  // n copies of a character. UTF-16: nothing for a code point above 0xFFFF. Narrow: the
  // character must convert to exactly one byte.
  basic_string_t& append_fill(size_type n, wchar_t ch) {
    CharT unit;
    // A character that does not fit one unit leaves the string unchanged and reports nothing.
    if (n == 0 || !fill_unit(ch, unit)) return *this;
    CharT* old = grow(n, "uvo::basic_string_t::reserve_extra()");
    for (size_type i = 0; i < n; ++i) data_[length_ + i] = unit;
    length_ += n;
    data_[length_] = CharT();
    release_units(old);
    return *this;
  }

  // Opens a gap of n units at pos; returns the gap.
  CharT* resize_extra_at(size_type pos, size_type n) {
    // pos must not exceed the length, or length_ - pos wraps around. For "abcd" with pos 1 and n
    // 2, "bcd" moves to index 3 and the length becomes 6. The gap holds leftover units until the
    // caller fills it, and the returned pointer is good only until the buffer changes again.
    CharT* old = grow(n, "uvo::basic_string_t::resize_extra_at");
    std::memmove(data_ + pos + n, data_ + pos, (length_ - pos) * sizeof(CharT));
    length_ += n;
    data_[length_] = CharT();
    release_units(old);
    return data_ + pos;
  }

  basic_string_t& insert(size_type pos, const CharT* first, const CharT* last) {
    size_type n = static_cast<size_type>(last - first);
    if (n == 0) return *this;
    // A source inside this string, its terminator included, would be shifted or replaced while the
    // gap opens. It is copied out first; the temporary lies elsewhere, so the nested call takes
    // the plain path.
    if (first >= data_ && first < data_ + length_ + 1) {
      basic_string_t tmp(first, n, alloc_);
      return insert(pos, tmp.begin(), tmp.end());
    }
    CharT* gap = resize_extra_at(pos, n);
    std::memcpy(gap, first, n * sizeof(CharT));
    return *this;
  }
  basic_string_t& insert(size_type pos, size_type n, CharT c) {
    if (n > max_length - length_) throw std::length_error("uvo::basic_string_t::insert");
    CharT* gap = resize_extra_at(pos, n);
    for (size_type i = 0; i < n; ++i) gap[i] = c;
    return *this;
  }

  // Sets the length to n (n must not exceed the current length) or grows with c.
  void resize(size_type n, CharT c = CharT()) {
    if (n <= length_) {
      // Shortening keeps the capacity and only moves the terminator.
      length_ = n;
      data_[n] = CharT();
    } else {
      insert(length_, n - length_, c);
    }
  }

  friend bool operator==(const basic_string_t& a, const basic_string_t& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const basic_string_t& a, view_type b) noexcept { return a.view() == b; }

 private:
  // Overwrites data_ without freeing it: a heap block must already have been released or handed to
  // another owner.
  void set_inline_empty() noexcept {
    data_ = inline_;
    length_ = 0;
    capacity_ = inline_capacity;
    inline_[0] = CharT();
  }

  // Takes o's text and allocator pointer; o must not be used afterwards but to destroy.
  void take_from(basic_string_t& o) noexcept {
    // This string must not own a heap block on entry, since its pointer is overwritten below.
    // Allocators are exchanged so that the block stays paired with the one that can free it.
    alloc_.swap(o.alloc_);
    if (o.is_inline()) {
      set_inline_empty();
      copy_units(inline_, o.inline_, o.length_ + 1);
      length_ = o.length_;
    } else {
      data_ = o.data_;
      length_ = o.length_;
      capacity_ = o.capacity_;
    }
    o.set_inline_empty();
  }

  static void copy_units(CharT* dst, const CharT* src, size_type n) noexcept {
    // memcpy must not be given a null pointer even for zero bytes, and an empty view may have one.
    if (n) std::memcpy(dst, src, n * sizeof(CharT));
  }

  CharT* allocate_units(size_type units) {
    return static_cast<CharT*>(uvo::detail::allocate(alloc_, units * sizeof(CharT), alignof(CharT)));
  }
  void release_units(CharT* p) noexcept {
    if (p) alloc_.deallocate(p);
  }
  // Leaves a valid empty string behind, so callers may go on to fill it or simply let it die.
  void release_block() noexcept {
    if (!is_inline()) alloc_.deallocate(data_);
    set_inline_empty();
  }

  // Makes room for n more units; returns the old heap block (or null) for the caller to free
  // once it has copied what it needed from it.
  CharT* grow(size_type n, const char* what) {
    // capacity_ is never below length_, so the subtraction cannot wrap; comparing length_ + n with
    // the capacity could overflow.
    if (capacity_ - length_ >= n) return nullptr;
    if (n > max_length - length_) throw std::length_error(what);
    // Capping at max_length keeps the doubling from overflowing. A full inline narrow string (15)
    // that needs 1 more gets capacity 30; one that needs 40 more gets 55.
    size_type want = capacity_ > max_length / 2 ? max_length : 2 * capacity_;
    if (want < length_ + n) want = length_ + n;
    CharT* block = allocate_units(want + 1);
    copy_units(block, data_, length_ + 1);
    // Must be read before data_ changes, as is_inline compares that pointer. Inline text yields
    // null, because there is no block to free.
    CharT* old = is_inline() ? nullptr : data_;
    data_ = block;
    capacity_ = want;
    return old;
  }

  static bool fill_unit(wchar_t ch, CharT& unit) noexcept {
    if constexpr (sizeof(CharT) == 1) {
      char buf[MB_LEN_MAX];
      std::mbstate_t st{};
      // The result depends on the current C locale. A failed conversion returns the largest size_t
      // and a multibyte character returns more than 1, so both are refused.
      std::size_t r = std::wcrtomb(buf, ch, &st);
      if (r != 1) return false;
      unit = static_cast<CharT>(buf[0]);
      return true;
    } else if constexpr (sizeof(CharT) == 2) {
      if (static_cast<std::uint32_t>(ch) > 0xFFFF) return false;
      unit = static_cast<CharT>(ch);
      return true;
    } else {
      unit = static_cast<CharT>(ch);
      return true;
    }
  }

  // Points at inline_ or at a heap block; this comparison is the only mark of which one is in use.
  CharT* data_;
  size_type length_;
  size_type capacity_;
  Alloc alloc_;
  alignas(8) CharT inline_[16 / sizeof(CharT)];
};

using string_t = basic_string_t<char>;
using u16string_t = basic_string_t<char16_t>;
using u32string_t = basic_string_t<char32_t>;

// Three 8-byte fields and the 16-byte buffer leave 8 bytes for the allocator.
static_assert(sizeof(string_t) == 48);
static_assert(sizeof(u16string_t) == 48);
static_assert(sizeof(u32string_t) == 48);
static_assert(string_t::inline_capacity == 15 && u16string_t::inline_capacity == 7 &&
              u32string_t::inline_capacity == 3);

}  // namespace types
}  // namespace uvo
