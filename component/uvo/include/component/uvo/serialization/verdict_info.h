#pragma once
// The framework's verdict record: which database record gave a verdict. Threat-statistics
// records nest it; its type record and descriptor are the framework's own.
#include <cstddef>
#include <cstdint>

#include "component/uvo/serialization/meta_info.h"

namespace qiv_threat_stat {

// A plain record: its descriptor copies the 24 bytes member by member and destroys nothing.
struct verdict_info_t {
  static constexpr std::uint32_t type_id = 0x7359C185;

  std::uint64_t base_rec_id = 0;
  std::uint32_t base_rec_revision = 0;
  std::uint32_t base_rec_type = 0;
  std::int64_t last_base_update_time = 0;  // date-time: 100 ns ticks since 1601
};

static_assert(sizeof(verdict_info_t) == 24);
static_assert(offsetof(verdict_info_t, base_rec_id) == 0);
static_assert(offsetof(verdict_info_t, base_rec_revision) == 8);
static_assert(offsetof(verdict_info_t, base_rec_type) == 12);
static_assert(offsetof(verdict_info_t, last_base_update_time) == 16);

}  // namespace qiv_threat_stat

namespace uvo::serialization {

inline constexpr field_info_t verdict_info_fields[] = {
    make_field(kCodeU64, "base_rec_id", kFieldPlain, 0, 8),
    make_field(kCodeU32, "base_rec_revision", kFieldPlain, 8, 4),
    make_field(kCodeU32, "base_rec_type", kFieldPlain, 12, 4),
    make_field(kCodeDateTime, "last_base_update_time", kFieldPlain, 16, 8),
    end_of_fields,
};

// The type record with its descriptor right behind it.
inline constinit meta_entry_t<qiv_threat_stat::verdict_info_t> verdict_info_meta{
    qiv_threat_stat::verdict_info_t::type_id, "verdict_info_t", verdict_info_fields};

}  // namespace uvo::serialization
