#pragma once
// The property bag: typed values under 32-bit ids, for components that share a connection.
// PropertyBagImpl keeps them in ascending id order; its enumerator walks the live bag, so an
// entry added ahead of the enumerator's position is still seen. Nothing is ever removed.
// There is no lock inside: callers that share a bag between threads hold the connection's
// mutex.
#include <cstdint>
#include <map>
#include <new>
#include <utility>

#include "component/uvo/rtl/error_handling/exception.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/types/variant.h"

namespace uvo {

// Slots after IObject: 3 Reset, 4 Next, 5 Skip.
struct IEnumProperties : IObject {
  static constexpr iid_t iid = 0xD7D72096;
  // Back to the first entry.
  virtual result_t Reset() noexcept = 0;
  // Copies the current entry's id and value to the places given (either may be null) and
  // moves on; eUnspecified at the end.
  virtual result_t Next(std::uint32_t* id, types::variant_t* value) noexcept = 0;
  // Moves on by up to count entries: sOk when all were skipped, sFalse when the end came first.
  virtual result_t Skip(std::uint64_t count) noexcept = 0;

 protected:
  ~IEnumProperties() = default;
};

// Slots after IObject: 3 GetProperty, 4 SetProperty, 5 EnumProperties, 6 GetCount.
struct IPropertyBag : IObject {
  static constexpr iid_t iid = 0x3A4E9AE4;
  // Copies the value out; eNotFound, and the value untouched, when the id is absent.
  virtual result_t GetProperty(std::uint32_t id, types::variant_t& value) noexcept = 0;
  // Copies the value in, replacing any value under the id.
  virtual result_t SetProperty(std::uint32_t id, const types::variant_t& value) noexcept = 0;
  // A new enumerator at the first entry.
  virtual result_t EnumProperties(IEnumProperties** out) noexcept = 0;
  virtual result_t GetCount(std::uint64_t& count) noexcept = 0;

 protected:
  ~IPropertyBag() = default;
};

template <class Bag>
class EnumPropertiesImpl;

// The module's in-memory bag, over Ifaces<IPropertyBag>; instantiated through ObjectImpl
// (see PropertyBag below).
template <class Base>
class PropertyBagImpl : public Base {
 public:
  using map_type = std::map<std::uint32_t, types::variant_t>;

  result_t GetProperty(std::uint32_t id, types::variant_t& value) noexcept override {
    auto it = properties_.find(id);
    if (it == properties_.end()) return eNotFound;
    try {
      value.clear();
      value = it->second;
      return sOk;
    } catch (...) {
      return trace_exception_and_get_result(nullptr, nullptr);
    }
  }

  result_t SetProperty(std::uint32_t id, const types::variant_t& value) noexcept override {
    try {
      // The copy is made before the entry: a copy that fails leaves the bag as it was, with no
      // empty entry that GetProperty would then answer as set.
      types::variant_t copy(value);
      auto it = properties_.lower_bound(id);
      if (it != properties_.end() && it->first == id) {
        it->second = std::move(copy);
      } else {
        properties_.emplace_hint(it, id, std::move(copy));
      }
      return sOk;
    } catch (...) {
      return trace_exception_and_get_result(nullptr, nullptr);
    }
  }

  result_t EnumProperties(IEnumProperties** out) noexcept override {
    try {
      *out = EnumPropertiesImpl<PropertyBagImpl>::Create(this);
      return sOk;
    } catch (...) {
      *out = nullptr;
      return trace_exception_and_get_result(nullptr, nullptr);
    }
  }

  result_t GetCount(std::uint64_t& count) noexcept override {
    count = properties_.size();
    return sOk;
  }

  const map_type& properties() const noexcept { return properties_; }

 protected:
  PropertyBagImpl() = default;
  ~PropertyBagImpl() = default;

 private:
  map_type properties_;
};

// Walks a bag's live map in ascending id order; holds a reference to the bag.
template <class Bag>
class EnumPropertiesImpl final : public Object<IEnumProperties> {
 public:
  // The new enumerator, with its one reference handed to the caller.
  static IEnumProperties* Create(Bag* bag) { return new EnumPropertiesImpl(bag); }

  result_t Reset() noexcept override {
    position_ = bag_->properties().begin();
    return sOk;
  }

  result_t Next(std::uint32_t* id, types::variant_t* value) noexcept override {
    if (position_ == bag_->properties().end()) return eUnspecified;
    if (value) {
      try {
        *value = position_->second;
      } catch (...) {
        // The position stays, so that the entry can be asked for again.
        return trace_exception_and_get_result(nullptr, nullptr);
      }
    }
    if (id) *id = position_->first;
    ++position_;
    return sOk;
  }

  result_t Skip(std::uint64_t count) noexcept override {
    const auto end = bag_->properties().end();
    for (std::uint64_t i = 0; i < count; ++i) {
      if (position_ == end) return sFalse;
      ++position_;
    }
    return sOk;
  }

 private:
  explicit EnumPropertiesImpl(Bag* bag) noexcept : bag_(bag), position_(bag->properties().begin()) {}
  ~EnumPropertiesImpl() override = default;

  ref_ptr<Bag> bag_;
  // Map iterators stay valid while entries are added, and nothing is ever removed.
  typename Bag::map_type::const_iterator position_;
};

// The concrete bag: counted in the module's live-object counter, answers IObject and
// IPropertyBag. PropertyBag::Create() hands out the one reference.
using PropertyBag = detail::ObjectImpl<PropertyBagImpl<object::Ifaces<IPropertyBag>>>;

}  // namespace uvo

namespace traffic_processing::wrappers {

struct PropertyBagWrapper {
  static constexpr const char* kFile = "wrappers/uvo/property_bag";
  static constexpr std::int32_t kSetPropertyLine = 13;

  // The bag's SetProperty; a negative result throws uvo::CheckResultFailedException.
  static void SetProperty(uvo::IPropertyBag* bag, std::uint32_t id, const uvo::types::variant_t& value);
};

}  // namespace traffic_processing::wrappers
