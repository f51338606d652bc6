#pragma once
// Web-statistics records: what the host's statistics services exchange about web checks.
// The module carries their meta-information (meta_table) and fills one of them,
// HttpHeuristicAntiPhishingStat. A serializer outside the module reads records by the offsets
// and sizes of the field tables, so every layout below is part of the format and pinned.
// Defaults are the values a new record gets from its descriptor.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "component/uvo/serialization/meta_info.h"
#include "component/uvo/types/string.h"
#include "component/uvo/types/vector.h"

namespace webnetstat {

// The framework vector with the move of the record descriptors: the target's elements are
// destroyed and the two vectors exchange storage and allocators, so the source keeps the
// target's former (now empty) storage. Copies have exactly the source's size.
template <class E>
class record_vector_t : public uvo::types::vector_t<E> {
  using base = uvo::types::vector_t<E>;

 public:
  using base::base;
  record_vector_t() noexcept = default;
  record_vector_t(const record_vector_t&) = default;
  record_vector_t(record_vector_t&&) noexcept = default;
  record_vector_t& operator=(const record_vector_t&) = default;
  record_vector_t& operator=(record_vector_t&& o) noexcept {
    if (this != &o) {
      this->clear();
      this->swap(o);
    }
    return *this;
  }
  ~record_vector_t() = default;
};

static_assert(sizeof(record_vector_t<std::uint8_t>) == 32);
static_assert(sizeof(record_vector_t<uvo::types::u16string_t>) == 32);

// The application that made the request; nested as `application`.
struct ApplicationInfo {
  static constexpr std::uint32_t type_id = 0x35EA5D23;

  record_vector_t<std::uint8_t> fileHashMd5;
  record_vector_t<std::uint8_t> fileHashSha256;
  std::uint64_t fileSize = 0;
  uvo::types::u16string_t fileName;
};

// Base of WebNetStatWhiteURLStat.
struct WebNetStatBlackWhiteURLBase {
  static constexpr std::uint32_t type_id = 0x37CDC389;

  uvo::types::string_t url;
  bool domain = false;
  uvo::types::string_t referer;
};

struct DeterministicAntiMalwareStat {
  static constexpr std::uint32_t type_id = 0x3B343751;

  uvo::types::string_t url;
  uvo::types::string_t referer;
  std::int64_t dbStamp = 0;
  std::uint64_t recordId = 0;
  uvo::types::string_t hostIp;
  std::uint8_t client = 0;
  ApplicationInfo application;
};

struct CloudAntiPhishingStat {
  static constexpr std::uint32_t type_id = 0xBE59B3C9;

  uvo::types::string_t url;
  uvo::types::string_t referer;
  uvo::types::string_t hostIp;
  std::uint8_t client = 0;
  ApplicationInfo application;
  std::int64_t dbStamp = 0;
  std::uint32_t flags = 0;
  record_vector_t<uvo::types::u16string_t> redirectChains;
  uvo::types::string_t verdict;
};

struct CloudAntiMalwareStat {
  static constexpr std::uint32_t type_id = 0x9919FB65;

  uvo::types::string_t url;
  uvo::types::string_t referer;
  uvo::types::string_t hostIp;
  std::uint8_t client = 0;
  ApplicationInfo application;
  bool silent = false;
  uvo::types::string_t verdict;
};

// The module sends this one when a charset conversion of a body fails.
struct HttpHeuristicAntiPhishingStat {
  static constexpr std::uint32_t type_id = 0xD017F161;

  uvo::types::string_t url;
  uvo::types::string_t referer;
  uvo::types::string_t hostIp;
  std::uint64_t dbStamp = 0;  // a plain u64 here, a date-time in the other records
  uvo::types::string_t target;
  double weight = 0.0;
  bool silent = false;
  std::uint8_t confidence = 0;
  ApplicationInfo application;
};

struct DeterministicAntiPhishingStat {
  static constexpr std::uint32_t type_id = 0x9F4F6AB0;

  uvo::types::string_t url;
  uvo::types::string_t referer;
  uvo::types::string_t hostIp;
  std::int64_t dbStamp = 0;
  std::uint64_t dbRecordId = 0;
  std::uint8_t client = 0;
  ApplicationInfo application;
  bool interceptedByPlugin = false;
  record_vector_t<uvo::types::u16string_t> redirectChains;
};

struct WebNetStatWhiteURLStat : WebNetStatBlackWhiteURLBase {
  static constexpr std::uint32_t type_id = 0x1D8A876F;

  std::uint8_t blockedBy = 0xFF;
  std::uint8_t action = 0xFF;
};

struct WebNetStatUrlFltStat {
  static constexpr std::uint32_t type_id = 0xC460A3E6;

  std::uint32_t componentId = 0xFF;
  std::uint32_t typeId = 0xFF;
  uvo::types::string_t url;
  std::uint8_t reason = 0;
  std::uint32_t reasonInfo = 0;
  std::uint16_t version = 0;
  uvo::types::string_t hostIp;
  uvo::types::string_t referer;
  record_vector_t<std::uint32_t> categories;
};

static_assert(sizeof(ApplicationInfo) == 120);
static_assert(offsetof(ApplicationInfo, fileHashMd5) == 0);
static_assert(offsetof(ApplicationInfo, fileHashSha256) == 32);
static_assert(offsetof(ApplicationInfo, fileSize) == 64);
static_assert(offsetof(ApplicationInfo, fileName) == 72);

static_assert(sizeof(WebNetStatBlackWhiteURLBase) == 104);
static_assert(offsetof(WebNetStatBlackWhiteURLBase, url) == 0);
static_assert(offsetof(WebNetStatBlackWhiteURLBase, domain) == 48);
static_assert(offsetof(WebNetStatBlackWhiteURLBase, referer) == 56);

static_assert(sizeof(DeterministicAntiMalwareStat) == 288);
static_assert(offsetof(DeterministicAntiMalwareStat, url) == 0);
static_assert(offsetof(DeterministicAntiMalwareStat, referer) == 48);
static_assert(offsetof(DeterministicAntiMalwareStat, dbStamp) == 96);
static_assert(offsetof(DeterministicAntiMalwareStat, recordId) == 104);
static_assert(offsetof(DeterministicAntiMalwareStat, hostIp) == 112);
static_assert(offsetof(DeterministicAntiMalwareStat, client) == 160);
static_assert(offsetof(DeterministicAntiMalwareStat, application) == 168);

static_assert(sizeof(CloudAntiPhishingStat) == 368);
static_assert(offsetof(CloudAntiPhishingStat, url) == 0);
static_assert(offsetof(CloudAntiPhishingStat, referer) == 48);
static_assert(offsetof(CloudAntiPhishingStat, hostIp) == 96);
static_assert(offsetof(CloudAntiPhishingStat, client) == 144);
static_assert(offsetof(CloudAntiPhishingStat, application) == 152);
static_assert(offsetof(CloudAntiPhishingStat, dbStamp) == 272);
static_assert(offsetof(CloudAntiPhishingStat, flags) == 280);
static_assert(offsetof(CloudAntiPhishingStat, redirectChains) == 288);
static_assert(offsetof(CloudAntiPhishingStat, verdict) == 320);

static_assert(sizeof(CloudAntiMalwareStat) == 328);
static_assert(offsetof(CloudAntiMalwareStat, url) == 0);
static_assert(offsetof(CloudAntiMalwareStat, referer) == 48);
static_assert(offsetof(CloudAntiMalwareStat, hostIp) == 96);
static_assert(offsetof(CloudAntiMalwareStat, client) == 144);
static_assert(offsetof(CloudAntiMalwareStat, application) == 152);
static_assert(offsetof(CloudAntiMalwareStat, silent) == 272);
static_assert(offsetof(CloudAntiMalwareStat, verdict) == 280);

static_assert(sizeof(HttpHeuristicAntiPhishingStat) == 336);
static_assert(offsetof(HttpHeuristicAntiPhishingStat, url) == 0);
static_assert(offsetof(HttpHeuristicAntiPhishingStat, referer) == 48);
static_assert(offsetof(HttpHeuristicAntiPhishingStat, hostIp) == 96);
static_assert(offsetof(HttpHeuristicAntiPhishingStat, dbStamp) == 144);
static_assert(offsetof(HttpHeuristicAntiPhishingStat, target) == 152);
static_assert(offsetof(HttpHeuristicAntiPhishingStat, weight) == 200);
static_assert(offsetof(HttpHeuristicAntiPhishingStat, silent) == 208);
static_assert(offsetof(HttpHeuristicAntiPhishingStat, confidence) == 209);
static_assert(offsetof(HttpHeuristicAntiPhishingStat, application) == 216);

static_assert(sizeof(DeterministicAntiPhishingStat) == 328);
static_assert(offsetof(DeterministicAntiPhishingStat, url) == 0);
static_assert(offsetof(DeterministicAntiPhishingStat, referer) == 48);
static_assert(offsetof(DeterministicAntiPhishingStat, hostIp) == 96);
static_assert(offsetof(DeterministicAntiPhishingStat, dbStamp) == 144);
static_assert(offsetof(DeterministicAntiPhishingStat, dbRecordId) == 152);
static_assert(offsetof(DeterministicAntiPhishingStat, client) == 160);
static_assert(offsetof(DeterministicAntiPhishingStat, application) == 168);
static_assert(offsetof(DeterministicAntiPhishingStat, interceptedByPlugin) == 288);
static_assert(offsetof(DeterministicAntiPhishingStat, redirectChains) == 296);

// A derived record is not standard-layout; its offsets are still fixed by the ABI.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
static_assert(sizeof(WebNetStatWhiteURLStat) == 112);
static_assert(offsetof(WebNetStatWhiteURLStat, blockedBy) == 104);
static_assert(offsetof(WebNetStatWhiteURLStat, action) == 105);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

static_assert(sizeof(WebNetStatUrlFltStat) == 200);
static_assert(offsetof(WebNetStatUrlFltStat, componentId) == 0);
static_assert(offsetof(WebNetStatUrlFltStat, typeId) == 4);
static_assert(offsetof(WebNetStatUrlFltStat, url) == 8);
static_assert(offsetof(WebNetStatUrlFltStat, reason) == 56);
static_assert(offsetof(WebNetStatUrlFltStat, reasonInfo) == 60);
static_assert(offsetof(WebNetStatUrlFltStat, version) == 64);
static_assert(offsetof(WebNetStatUrlFltStat, hostIp) == 72);
static_assert(offsetof(WebNetStatUrlFltStat, referer) == 120);
static_assert(offsetof(WebNetStatUrlFltStat, categories) == 168);

// The type records of the family, in this order: DeterministicAntiMalwareStat,
// CloudAntiPhishingStat, CloudAntiMalwareStat, HttpHeuristicAntiPhishingStat,
// DeterministicAntiPhishingStat, WebNetStatWhiteURLStat, WebNetStatUrlFltStat,
// ApplicationInfo, WebNetStatBlackWhiteURLBase. Complete before any object of the module
// exists; never changed.
constexpr std::size_t kMetaTableSize = 9;
constexpr std::size_t kHttpHeuristicAntiPhishingStatEntry = 3;
extern uvo::serialization::meta_info_t* const meta_table[kMetaTableSize];

}  // namespace webnetstat
