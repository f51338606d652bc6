#pragma once
// Room for a part inside the block of the object that owns it, so that a part made once per
// stream costs no heap block of its own. The owner holds the part through InPlacePtr whether it
// lives in its room or on the heap.
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace traffic_processing::protocollers::http::pipeline {

// Deletes a part on the heap; only destroys one in its room, which is free again after.
class InPlaceDelete {
 public:
  constexpr InPlaceDelete() noexcept = default;
  // A part from std::make_unique is on the heap.
  template <class U>
  constexpr InPlaceDelete(std::default_delete<U>) noexcept {}  // implicit, as unique_ptr converts

  template <class T>
  void operator()(T* part) const noexcept {
    if (!taken_) {
      delete part;
      return;
    }
    part->~T();
    *taken_ = false;
  }

 private:
  template <class>
  friend class Room;
  explicit constexpr InPlaceDelete(bool* taken) noexcept : taken_(taken) {}

  bool* taken_ = nullptr;  // the room's flag; null for a part on the heap
};

template <class T>
using InPlacePtr = std::unique_ptr<T, InPlaceDelete>;

// Room for one T. Its owner's pointers to what it holds go first: the room is declared before
// them. While the room is taken, Make puts the next part on the heap.
template <class T>
class Room {
 public:
  Room() noexcept = default;
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;

  template <class... Args>
  InPlacePtr<T> Make(Args&&... args) {
    if (taken_) return InPlacePtr<T>(new T(std::forward<Args>(args)...));
    T* part = ::new (static_cast<void*>(bytes_)) T(std::forward<Args>(args)...);
    taken_ = true;
    return InPlacePtr<T>(part, InPlaceDelete(&taken_));
  }

 private:
  alignas(T) std::byte bytes_[sizeof(T)];
  bool taken_ = false;
};

}  // namespace traffic_processing::protocollers::http::pipeline
