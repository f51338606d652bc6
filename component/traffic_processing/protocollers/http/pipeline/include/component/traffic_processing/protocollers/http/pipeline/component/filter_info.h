#pragma once
// What the pipeline knows of a registered filter: the host's registration record, the host's
// name and order for a filter type, and the immutable filter lists the message sessions read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "component/traffic_processing/protocollers/http/pipeline/common/filter_factory.h"
#include "component/uvo/rtl/object.h"
#include "component/uvo/types/string.h"
#include "component/uvo/types/vector.h"

namespace traffic_processing::protocollers::http::pipeline {

// Passed by the host with every registration; the layout is shared with the host.
struct FilterDescriptor {
  std::uint32_t type;  // the key under which the filter-information provider knows the filter
  std::uint32_t kind;  // 0, 1 or 2: what the filter may do with messages; kept as given
  std::uint8_t unused[8];
  uvo::types::vector_t<std::uint32_t> transformation_ids;
};
static_assert(offsetof(FilterDescriptor, kind) == 4);
static_assert(offsetof(FilterDescriptor, transformation_ids) == 16);

struct FilterRegistrationInfo {
  uvo::types::string_t name;
  std::uint32_t order_key = 0;
};

// Host service: the name and order key of each filter type.
struct IFilterInfoProvider : uvo::IObject {
  static constexpr uvo::iid_t iid = 0x7F3FFE61;
  // The module always asks with `what` = kFilterInfoQuery. May throw.
  virtual FilterRegistrationInfo GetFilterRegistrationInfo(std::uint32_t type, std::uint32_t what) = 0;

 protected:
  ~IFilterInfoProvider() = default;
};
constexpr std::uint32_t kFilterInfoQuery = 6;

template <class F>
struct FilterInfo {
  std::uint32_t id = 0;  // registration id; shared by both halves of a linked pair
  std::uint32_t type = 0;
  std::uint32_t kind = 0;
  std::uint32_t order_key = 0;
  uvo::types::vector_t<std::uint32_t> transformation_ids;
  uvo::types::string_t name;
  uvo::ref_ptr<F> factory;
};

using RequestFilterInfo = FilterInfo<IRequestFilterFactory>;
using ResponseFilterInfo = FilterInfo<IResponseFilterFactory>;
// A published list never changes; holders keep it as long as they need it.
using RequestFilterInfoList = uvo::types::vector_t<RequestFilterInfo>;
using ResponseFilterInfoList = uvo::types::vector_t<ResponseFilterInfo>;
using RequestFilterListPtr = std::shared_ptr<const RequestFilterInfoList>;
using ResponseFilterListPtr = std::shared_ptr<const ResponseFilterInfoList>;

// Snapshots of the current lists, ordered by ascending order key.
class IRequestFilterInfoList {
 public:
  virtual RequestFilterListPtr GetRequestFilterList() const = 0;
  virtual ~IRequestFilterInfoList() = default;
};

class IResponseFilterInfoList {
 public:
  virtual ResponseFilterListPtr GetResponseFilterList() const = 0;
  virtual ~IResponseFilterInfoList() = default;
};

class IFilterInfoList : public IRequestFilterInfoList, public IResponseFilterInfoList {};

// How traces show a filter: name, '/', id in decimal ("abc/12").
uvo::types::string_t MakeFilterLabel(std::string_view name, std::uint32_t id);

}  // namespace traffic_processing::protocollers::http::pipeline
