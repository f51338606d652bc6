// The family tables walked against the record structs: each field record must say what the
// member of that name is (offset, size, type code, flags, helper), fields come in member order,
// references lead through the family table to the referenced type, and each type record has
// its descriptor right behind it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "component/statistics/threat_stat_records.h"
#include "component/statistics/web_stat_records.h"
#include "component/uvo/serialization/vector_helper.h"

namespace {

namespace ser = uvo::serialization;
using namespace qiv_threat_stat;
using namespace webnetstat;
using uvo::types::string_t;
using uvo::types::u16string_t;

// What a field record must hold for one member.
struct Expected {
  // Null for a base record, which has no member name.
  const char* name;
  // The type id for nested and base records, the element's code for vectors and arrays, and the
  // member's own code otherwise.
  std::uint32_t code;
  std::uint32_t flags;
  std::size_t offset;
  std::size_t size;          // of the member; the field record holds 0 for records
  // Null for plain fields, which must have no helper. For records and optionals it is not
  // compared, as WalkFamily sends those to checks of their own.
  const void* helper;        // containers only
};

// Stands for one table slot. WalkFamily pairs it with the table by index, so the order of the
// lists below is part of the expectation.
struct TypeExpected {
  std::uint32_t type_id;
  const char* name;
  std::size_t size;
  // In the order of the field records, without the end record, which WalkFamily checks separately.
  std::vector<Expected> fields;
};

// Tells member types that are records from all others: records declare a static type_id.
template <class M, class = void>
struct has_type_id : std::false_type {};
// Chosen only when M::type_id is a valid expression; otherwise substitution fails quietly and the
// primary template answers false.
template <class M>
struct has_type_id<M, std::void_t<decltype(M::type_id)>> : std::true_type {};

// Maps a C++ member type to the code its field record must hold. Signedness matters: std::uint64_t
// means kCodeU64, while std::int64_t means kCodeDateTime. A type not listed stops the build, and
// the assertion depends on M so that it fires only when such a type is actually used.
template <class M>
constexpr std::uint32_t ScalarCode() {
  if constexpr (std::is_same_v<M, string_t>) return ser::kCodeString;
  else if constexpr (std::is_same_v<M, u16string_t>) return ser::kCodeU16String;
  else if constexpr (std::is_same_v<M, bool>) return ser::kCodeBool;
  else if constexpr (std::is_same_v<M, std::uint8_t>) return ser::kCodeU8;
  else if constexpr (std::is_same_v<M, std::uint16_t>) return ser::kCodeU16;
  else if constexpr (std::is_same_v<M, std::uint32_t>) return ser::kCodeU32;
  else if constexpr (std::is_same_v<M, std::uint64_t>) return ser::kCodeU64;
  else if constexpr (std::is_same_v<M, std::int64_t>) return ser::kCodeDateTime;
  else if constexpr (std::is_same_v<M, double>) return ser::kCodeValue64;
  else static_assert(sizeof(M) == 0, "no type code for this member");
}

// Derives the expected field record from the member's declared type, so a changed member type
// changes the expectation and the table must follow. Byte arrays and vectors have specializations
// below.
template <class M>
struct MemberKind {
  static Expected Of(const char* name, std::size_t offset) {
    // Asked first, so that ScalarCode is not instantiated for a record or an optional, where its
    // assertion would stop the build.
    if constexpr (has_type_id<M>::value) {
      return {name, M::type_id, ser::kFieldNested, offset, sizeof(M), nullptr};
    } else if constexpr (std::is_same_v<M, optional_u64_t>) {
      return {name, ser::kCodeU64, ser::kFieldCustom, offset, sizeof(M), nullptr};
    } else {
      return {name, ScalarCode<M>(), ser::kFieldPlain, offset, sizeof(M), nullptr};
    }
  }
};
// Byte arrays count as containers: the code is that of one byte, the size is the whole array, and
// the helper is the one made for exactly this length.
template <std::size_t N>
struct MemberKind<std::uint8_t[N]> {
  static Expected Of(const char* name, std::size_t offset) {
    return {name, ser::kCodeU8, ser::kFieldFixedArray, offset, N, uvo::vector_helper_of<unsigned char[N]>()};
  }
};
// The code describes the element, while the size is that of the vector object, written out as 32
// whatever the element type. The helper belongs to vector_t<E>, not to the record_vector_t that
// the member is declared with.
template <class E>
struct MemberKind<record_vector_t<E>> {
  static Expected Of(const char* name, std::size_t offset) {
    return {name, ScalarCode<E>(), ser::kFieldVector, offset, 32, uvo::vector_helper_of<uvo::types::vector_t<E>>()};
  }
};

// Type id and size come from the struct itself; only the name and the field list are supplied by
// the caller.
template <class T>
TypeExpected TypeOf(const char* name, std::vector<Expected> fields) {
  return {T::type_id, name, sizeof(T), std::move(fields)};
}

// offsetof on a derived record (WebNetStatWhiteURLStat) is conditionally supported; GCC and
// clang give the ABI's offsets.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
// The lambda runs at once and exists to give M(...) the alias T for the struct being listed. Lists
// that hold only a BASE entry do not use T, hence maybe_unused. The name is the spelling of Type,
// so it must match the table's string exactly.
#define MEMBERS(Type, ...) TypeOf<Type>(#Type, [] { using T [[maybe_unused]] = Type; return std::vector<Expected>{__VA_ARGS__}; }())
// Takes name, type and offset from one token, so they cannot drift apart, and a member missing
// from the struct fails to compile.
#define M(m) MemberKind<std::remove_cv_t<decltype(T::m)>>::Of(#m, offsetof(T, m))
// A base is expected at offset 0 without a name, identified by its type id alone.
#define BASE(B) Expected{nullptr, B::type_id, ser::kFieldBase, 0, sizeof(B), nullptr}

// Listed in slot order, where a type with the FA suffix stands just before the base it wraps, as
// in slots 3 and 4. object_base_path appears twice in QivOasDetectInfo because the table lists it
// twice; removing one would shift all later fields of that type.
const std::vector<TypeExpected>& ThreatTypes() {
  static const std::vector<TypeExpected> types = {
    MEMBERS(QivAmsiDetectInfo, M(version), M(flags), M(verdict), M(verdict_info), M(object_md5), M(object_size),
            M(object_name), M(object_base_path), M(object_path_template), M(object_type), M(object_is_pe),
            M(app_file_md5), M(app_file_size), M(app_file_name), M(file_type_ex), M(object_sha2), M(detect_flags),
            M(object_path_template2)),
    MEMBERS(QivRevokedDetectInfo, M(hdr), M(version), M(verdict), M(verdict_info), M(object_md5), M(object_size),
            M(object_name), M(object_base_path), M(object_path_template), M(object_type), M(file_type_ex),
            M(detection_method), M(fa_type), M(object_sha2), M(object_path_template2)),
    MEMBERS(QivIdsEventInfo, M(hdr), M(version), M(verdict), M(verdict_info), M(proto), M(local_port), M(remote_ip),
            M(flags), M(position), M(connectionType), M(trafficSource)),
    MEMBERS(QivPdmDetectInfoFA, BASE(QivPdmDetectInfo)),
    MEMBERS(QivPdmDetectInfo, M(hdr), M(version), M(flags), M(verdict), M(verdict_info), M(object_md5),
            M(object_size), M(object_type), M(object_is_pe), M(object_sha2)),
    MEMBERS(QivScDetectInfo, M(hdr), M(version), M(flags), M(verdict), M(verdict_info), M(object_md5),
            M(object_size), M(url), M(object_index), M(referer), M(app_file_md5), M(app_file_size),
            M(app_file_name), M(file_type_ex), M(host_ip), M(host_ipv6), M(object_sha2), M(detected_url),
            M(app_file_sha256)),
    MEMBERS(QivWavDetectInfoFA, BASE(QivWavDetectInfo)),
    MEMBERS(QivWavDetectInfo, M(hdr), M(version), M(flags), M(verdict), M(verdict_info), M(object_md5),
            M(object_size), M(object_type), M(object_is_pe), M(url), M(referer), M(app_file_md5), M(app_file_size),
            M(app_file_name), M(pellorin_hash), M(mime_file_name), M(host_ip), M(host_ipv6), M(file_type_ex),
            M(object_sha2), M(detect_flags), M(app_file_sha256)),
    MEMBERS(QivMavDetectInfoFA, BASE(QivMavDetectInfo)),
    MEMBERS(QivMavDetectInfo, M(hdr), M(version), M(flags), M(verdict), M(verdict_info), M(object_md5),
            M(object_size), M(object_type), M(object_is_pe), M(app_file_md5), M(app_file_size), M(app_file_name),
            M(file_type_ex), M(object_sha2), M(detect_flags), M(app_file_sha256), M(mail_source),
            M(object_file_name)),
    MEMBERS(QivOdsDetectInfoFA, BASE(QivOdsDetectInfo)),
    MEMBERS(QivOdsDetectInfo, M(hdr), M(version), M(flags), M(verdict), M(verdict_info), M(vulnerability_code),
            M(vulnerability_severity), M(object_md5), M(object_size), M(object_name), M(object_base_path),
            M(object_path_template), M(object_type), M(object_is_pe), M(file_type_ex), M(action_id), M(object_sha2),
            M(detect_flags), M(object_path_template2)),
    MEMBERS(QivOasDetectInfoFA, BASE(QivOasDetectInfo)),
    MEMBERS(QivOasDetectInfo, M(hdr), M(version), M(flags), M(verdict), M(verdict_info), M(object_md5),
            M(object_size), M(object_name), M(object_base_path), M(object_base_path), M(object_path_template),
            M(object_type), M(object_is_pe), M(file_type_ex), M(object_sha2), M(detect_flags),
            M(object_path_template2)),
    MEMBERS(CommonHeader, M(os_version), M(os_sp)),
    MEMBERS(verdict_info_t, M(base_rec_id), M(base_rec_revision), M(base_rec_type), M(last_base_update_time)),
  };
  return types;
}

// Also in slot order. The last two entries, ApplicationInfo and WebNetStatBlackWhiteURLBase, need
// slots of their own because a reference from another record must point into this table.
const std::vector<TypeExpected>& WebTypes() {
  static const std::vector<TypeExpected> types = {
    MEMBERS(DeterministicAntiMalwareStat, M(url), M(referer), M(dbStamp), M(recordId), M(hostIp), M(client),
            M(application)),
    MEMBERS(CloudAntiPhishingStat, M(url), M(referer), M(hostIp), M(client), M(application), M(dbStamp), M(flags),
            M(redirectChains), M(verdict)),
    MEMBERS(CloudAntiMalwareStat, M(url), M(referer), M(hostIp), M(client), M(application), M(silent), M(verdict)),
    MEMBERS(HttpHeuristicAntiPhishingStat, M(url), M(referer), M(hostIp), M(dbStamp), M(target), M(weight),
            M(silent), M(confidence), M(application)),
    MEMBERS(DeterministicAntiPhishingStat, M(url), M(referer), M(hostIp), M(dbStamp), M(dbRecordId), M(client),
            M(application), M(interceptedByPlugin), M(redirectChains)),
    MEMBERS(WebNetStatWhiteURLStat, BASE(WebNetStatBlackWhiteURLBase), M(blockedBy), M(action)),
    MEMBERS(WebNetStatUrlFltStat, M(componentId), M(typeId), M(url), M(reason), M(reasonInfo), M(version),
            M(hostIp), M(referer), M(categories)),
    MEMBERS(ApplicationInfo, M(fileHashMd5), M(fileHashSha256), M(fileSize), M(fileName)),
    MEMBERS(WebNetStatBlackWhiteURLBase, M(url), M(domain), M(referer)),
  };
  return types;
}

// Reads by byte offset instead of by member name, which pins the binary layout. memcpy avoids
// alignment and aliasing trouble.
template <class V>
V ReadAt(const void* base, std::size_t offset) {
  V v;
  std::memcpy(&v, static_cast<const char*>(base) + offset, sizeof v);
  return v;
}

// The range is half open: from 4 to 8 checks bytes 4, 5, 6 and 7.
bool ZeroBytes(const void* base, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (static_cast<const unsigned char*>(base)[i] != 0) return false;
  }
  return true;
}

// Checks the reference behind a nested or base field. The assertions leave only this helper, so
// the walk goes on to the next field after a failure.
void ExpectRecordRef(const ser::field_info_t& f, const Expected& e, ser::meta_info_t* const* table, std::size_t n) {
  const auto* ref = static_cast<const ser::type_ref_t*>(f.helper);
  ASSERT_NE(ref, nullptr);
  // Read at offset 0 to pin where the first word lies; the four bytes after it must be zero.
  EXPECT_EQ(ReadAt<std::uint32_t>(ref, 0), 2u);
  EXPECT_TRUE(ZeroBytes(ref, 4, 8));
  EXPECT_EQ(ref->flags, e.flags);
  EXPECT_EQ(ref->constant, 2u);
  // The referenced record's size is kept here, while the field record itself holds 0.
  EXPECT_EQ(ref->size, e.size);
  // A record reference leads on through its entry and so names neither a value type nor a
  // descriptor, unlike the optional's reference below.
  EXPECT_EQ(ref->value_type, nullptr);
  EXPECT_EQ(ref->descriptor, nullptr);
  // The entry is a slot of the family table that holds the referenced type record.
  ASSERT_TRUE(ref->entry >= table && ref->entry < table + n);
  // Read only after the range check, so a stray entry pointer is reported instead of followed.
  EXPECT_EQ((*ref->entry)->type_id, e.code);
  EXPECT_EQ((*ref->entry)->size, e.size);
}

// Checks the reference behind an optional, which describes the wrapped value and has its own
// descriptor instead of a slot in the family table.
void ExpectOptionalRef(const ser::field_info_t& f) {
  const auto* ref = static_cast<const ser::type_ref_t*>(f.helper);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->kind, 2u);
  EXPECT_EQ(ref->flags, ser::kRefCustom);
  EXPECT_EQ(ref->constant, 2u);
  // The size of the wrapped 64-bit value. The field record holds the size of the whole optional,
  // presence flag included.
  EXPECT_EQ(ref->size, 8u);
  EXPECT_EQ(ref->value_type, &ser::plain_u64_type_ref.ref);
  ASSERT_NE(ref->entry, nullptr);
  // The entry must point somewhere, but what it points to is null: an optional has no type record.
  EXPECT_EQ(*ref->entry, nullptr);
  // Its descriptor is its own next member.
  EXPECT_EQ(static_cast<const void*>(ref->descriptor), static_cast<const void*>(reinterpret_cast<const char*>(ref) + 48));
}

// Compares a table with its expected list slot by slot. It reads as many slots as the list has
// entries, so the caller must have compared the counts first.
void WalkFamily(ser::meta_info_t* const* table, const std::vector<TypeExpected>& types) {
  for (std::size_t i = 0; i < types.size(); ++i) {
    const TypeExpected& t = types[i];
    SCOPED_TRACE(t.name);
    const ser::meta_info_t* info = table[i];
    // Ends the whole walk, since nothing further can be read from an empty slot.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(ReadAt<std::uint32_t>(info, 0), t.type_id);
    EXPECT_TRUE(ZeroBytes(info, 4, 8));
    EXPECT_STREQ(info->name, t.name);
    EXPECT_EQ(info->size, t.size);
    // The descriptor object sits behind the 40-byte record, then two zero words.
    EXPECT_EQ(static_cast<const void*>(info->descriptor), static_cast<const void*>(reinterpret_cast<const char*>(info) + 40));
    // The descriptor object takes bytes 40 to 47, so the two zero words fill bytes 48 to 63.
    EXPECT_TRUE(ZeroBytes(info, 48, 64));

    std::size_t last_end = 0;
    for (std::size_t j = 0; j < t.fields.size(); ++j) {
      const Expected& e = t.fields[j];
      const ser::field_info_t& f = info->fields[j];
      SCOPED_TRACE(e.name ? e.name : "(base)");
      // Stops the walk if the table lists fewer fields than expected; going on would read past its
      // end record.
      ASSERT_NE(f.flags, ser::kFieldEnd);
      if (e.name) {
        EXPECT_STREQ(f.name, e.name);
      } else {
        EXPECT_EQ(f.name, nullptr);
      }
      EXPECT_EQ(f.code, e.code);
      EXPECT_EQ(f.flags, e.flags);
      EXPECT_EQ(f.offset, e.offset);
      // This check and the next two cover the bytes of the 64-byte field record that no named
      // member check reads. Stray data there would otherwise go unnoticed.
      EXPECT_TRUE(ZeroBytes(&f, 4, 8));
      EXPECT_TRUE(ZeroBytes(&f, 32, 48));
      EXPECT_TRUE(ZeroBytes(&f, 56, 64));
      const bool is_record = e.flags == ser::kFieldNested || e.flags == ser::kFieldBase;
      // Records are listed with size 0, because their size is found through the reference.
      EXPECT_EQ(f.size, is_record ? 0 : e.size);
      if (is_record) {
        // The list's length doubles as the number of slots, which holds because the callers have
        // compared the two.
        ExpectRecordRef(f, e, table, types.size());
      } else if (e.flags == ser::kFieldCustom) {
        ExpectOptionalRef(f);
      } else {
        EXPECT_EQ(f.helper, e.helper);
      }
      // Member order: each member starts where the previous one ended or later (a member
      // listed twice starts where it started before).
      const bool repeated = j > 0 && t.fields[j - 1].offset == e.offset && e.name &&
                            std::string(t.fields[j - 1].name) == e.name;
      // The second object_base_path of QivOasDetectInfo starts at 248 again, while last_end
      // already lies behind the first one, so the order check would fail for it. Gaps between
      // members are accepted, as alignment may need them.
      if (!repeated) {
        EXPECT_GE(e.offset, last_end);
      }
      last_end = e.offset + e.size;
      // Catches a member that reaches beyond the struct. After a repeated member last_end stays as
      // it was, so the next comparison is unaffected.
      EXPECT_LE(last_end, t.size);
    }
    // The end record: all zero but its flags.
    const ser::field_info_t& end = info->fields[t.fields.size()];
    // Finding the end record exactly here also shows that the table has no fields beyond the
    // expected ones.
    EXPECT_EQ(end.flags, ser::kFieldEnd);
    EXPECT_TRUE(ZeroBytes(&end, 0, 16));
    // Bytes 16 to 19 hold the flags and are left out of the two zero checks.
    EXPECT_TRUE(ZeroBytes(&end, 20, 64));
  }
}

TEST(StatRecordTables, ThreatFamilyMatchesTheRecords) {
  // Fatal, because WalkFamily would otherwise read past a table shorter than the list.
  ASSERT_EQ(ThreatTypes().size(), qiv_threat_stat::kMetaTableSize);
  WalkFamily(qiv_threat_stat::meta_table, ThreatTypes());
  // The nested verdict record is the framework's own.
  EXPECT_EQ(qiv_threat_stat::meta_table[15], &ser::verdict_info_meta.info);
}

TEST(StatRecordTables, WebFamilyMatchesTheRecords) {
  ASSERT_EQ(WebTypes().size(), webnetstat::kMetaTableSize);
  WalkFamily(webnetstat::meta_table, WebTypes());
  // The named index must keep pointing at this type; inserting or moving a slot without updating
  // the constant fails here.
  EXPECT_EQ(webnetstat::meta_table[webnetstat::kHttpHeuristicAntiPhishingStatEntry]->type_id,
            HttpHeuristicAntiPhishingStat::type_id);
}

// The quirks the tables keep.
TEST(StatRecordTables, QuirksStay) {
  // Counts up to the end record, which is not included.
  auto field_count = [](const ser::meta_info_t* info) {
    std::size_t n = 0;
    while (info->fields[n].flags != ser::kFieldEnd) ++n;
    return n;
  };
  const ser::meta_info_t* oas = qiv_threat_stat::meta_table[13];
  // Sixteen distinct members, one of them listed twice. Fatal because the lines below index into
  // the list.
  ASSERT_EQ(field_count(oas), 17u);
  EXPECT_STREQ(oas->fields[8].name, "object_base_path");
  EXPECT_STREQ(oas->fields[9].name, "object_base_path");
  // The repeated entry describes the same member at the same offset, not a second copy in the
  // struct.
  EXPECT_EQ(oas->fields[9].offset, 248u);
  // These five slots hold the wrapper types, whose only field is their base.
  for (std::size_t fa : {3, 6, 8, 10, 12}) EXPECT_EQ(field_count(qiv_threat_stat::meta_table[fa]), 1u);
  const ser::meta_info_t* heuristic = webnetstat::meta_table[3];
  EXPECT_STREQ(heuristic->fields[3].name, "dbStamp");
  // Two members named dbStamp have different codes: kCodeU64 in this type, kCodeDateTime in slot
  // 0. Making them uniform would change how the field is described to consumers.
  EXPECT_EQ(heuristic->fields[3].code, ser::kCodeU64);
  EXPECT_EQ(webnetstat::meta_table[0]->fields[2].code, ser::kCodeDateTime);
  const ser::meta_info_t* mav = qiv_threat_stat::meta_table[9];
  EXPECT_STREQ(mav->fields[17].name, "object_file_name");
  // The last field of this type is a narrow string, so a consumer must not read it as UTF-16.
  EXPECT_EQ(mav->fields[17].code, ser::kCodeString);
}

}  // namespace
