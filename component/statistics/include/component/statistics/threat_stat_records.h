/*
 * Lays out nine detection records as plain value types, five of which also have an FA twin that
 * adds nothing but another type id. Eight of the nine start with a nested CommonHeader, and the
 * records share runs of fields for the verdict, the object and the application, though not at the
 * same offsets. The one type with logic is optional_u64_t, which guards its number with a presence
 * byte on copy and move. The asserts after the records check at compile time where the members
 * land, so a reordered field or a resized string type stops the build. The meta table declared
 * last gives access to the type records, by position.
 */
#pragma once
// Threat-statistics records: what the host's statistics services exchange about detections.
// The module only carries their meta-information (meta_table) for a serializer outside it,
// which reads records by the offsets and sizes of the field tables; so every layout below is
// part of the format and pinned. Defaults are the values a new record gets from its
// descriptor.
#include <cstddef>
#include <cstdint>

#include "component/uvo/serialization/meta_info.h"
#include "component/uvo/serialization/verdict_info.h"
#include "component/uvo/types/string.h"

namespace qiv_threat_stat {

// An optional u64: the value, then a presence byte, padded to 16 bytes. The value is
// neither written nor copied while absent.
struct optional_u64_t {
  // Has no initializer, so a default-initialized object holds an indeterminate number here. Read
  // it only after testing present; code that fills it in must set both members, since no setter
  // ties them together.
  std::uint64_t value;
  // Any nonzero byte counts as present, and copies carry the byte over as it is.
  std::uint8_t present = 0;

  // Sets only the presence byte, so a QivIdsEventInfo that is simply declared starts with its
  // position absent.
  optional_u64_t() noexcept = default;
  // The initializer list copies the flag first, so the test in the body reads this object's own,
  // already set member. The move constructor delegates here and then clears the source's flag.
  optional_u64_t(const optional_u64_t& o) noexcept : present(o.present) {
    if (present) value = o.value;
  }
  // Needs no self-assignment check, as copying both members onto themselves changes nothing. An
  // absent source clears only the flag: a target holding 7 and present ends up absent with the 7
  // still stored, which is why value means nothing without present.
  optional_u64_t& operator=(const optional_u64_t& o) noexcept {
    if (o.present) value = o.value;
    present = o.present;
    return *this;
  }
  // As assignment; a present source becomes absent.
  optional_u64_t(optional_u64_t&& o) noexcept : optional_u64_t(o) { o.present = 0; }
  // Inside the body the named parameter is an lvalue, so the inner assignment picks the copy
  // operator above and does not call this one again. The source then loses only its flag; its
  // number stays in memory.
  optional_u64_t& operator=(optional_u64_t&& o) noexcept {
    // Without this test, moving an object onto itself would copy 7 over 7 and then clear the flag,
    // which would lose a present value.
    if (this != &o) {
      *this = o;
      o.present = 0;
    }
    return *this;
  }
};

// Nested as `hdr` by every record but QivAmsiDetectInfo.
struct CommonHeader {
  // Being static, the id takes no room in the object and does not shift a member. The same holds
  // for the ids of the other records, and the value is different for each type here.
  static constexpr std::uint32_t type_id = 0x26B69AC2;

  // The two strings take 48 bytes each, which makes the header 96 bytes long and puts the first
  // field after hdr at offset 96 in the records that nest it.
  uvo::types::string_t os_version;
  uvo::types::string_t os_sp;
};

// With no header in front, version sits at offset 0 here, while the other detection records have
// it at 96. Code that handles several record kinds must therefore not assume that a CommonHeader
// comes first.
struct QivAmsiDetectInfo {
  static constexpr std::uint32_t type_id = 0x6EE8BA67;

  std::uint8_t version = 2;
  std::uint8_t flags = 0;
  uvo::types::string_t verdict;
  verdict_info_t verdict_info;
  // Starts as sixteen zero bytes. The record has no presence flag for its digests, so one that was
  // not filled in reads as zeros.
  std::uint8_t object_md5[16] = {};
  std::uint64_t object_size = 0;
  uvo::types::u16string_t object_name;
  uvo::types::u16string_t object_base_path;
  std::uint8_t object_path_template = 0;
  std::uint8_t object_type = 0;
  bool object_is_pe = false;
  std::uint8_t app_file_md5[16] = {};
  std::uint64_t app_file_size = 0;
  uvo::types::u16string_t app_file_name;
  std::uint32_t file_type_ex = 0;
  std::uint8_t object_sha2[32] = {};
  std::uint8_t detect_flags = 0;
  // A separate 32-bit member beside the one-byte object_path_template. Both are stored, and
  // setting one does not update the other.
  std::uint32_t object_path_template2 = 0;
};

// Has no flags member, unlike the other detection records, so code written against flags does not
// compile for this type.
struct QivRevokedDetectInfo {
  static constexpr std::uint32_t type_id = 0x90DBE9B1;

  CommonHeader hdr;
  std::uint8_t version = 2;
  uvo::types::string_t verdict;
  verdict_info_t verdict_info;
  std::uint8_t object_md5[16] = {};
  std::uint64_t object_size = 0;
  uvo::types::u16string_t object_name;
  uvo::types::u16string_t object_base_path;
  std::uint8_t object_path_template = 0;
  std::uint8_t object_type = 0;
  std::uint32_t file_type_ex = 0;
  // This byte and the next fill offsets 304 and 305, between file_type_ex and the digest. They
  // push object_sha2 to 306, whereas QivOasDetectInfo, equal in total size, has it at 304.
  std::uint8_t detection_method = 0;
  std::uint8_t fa_type = 0;
  std::uint8_t object_sha2[32] = {};
  std::uint32_t object_path_template2 = 0;
};

// Describes a connection instead of an object: it holds no digests, sizes or names, and flags
// comes after the address fields, not right after version.
struct QivIdsEventInfo {
  static constexpr std::uint32_t type_id = 0x9062CE1A;

  CommonHeader hdr;
  std::uint8_t version = 8;
  uvo::types::string_t verdict;
  verdict_info_t verdict_info;
  std::uint8_t proto = 0;
  std::uint16_t local_port = 0;
  std::uint32_t remote_ip = 0;
  std::uint8_t flags = 0;
  // The one field of these records that can say it is absent. The plain integers around it default
  // to 0, which a reader cannot tell from a 0 that was set.
  optional_u64_t position;
  std::uint32_t connectionType = 0;
  std::uint32_t trafficSource = 0;
};

// Carries no object name, path or URL, so the object is described by its digests, size and type
// alone.
struct QivPdmDetectInfo {
  static constexpr std::uint32_t type_id = 0x502008A8;

  CommonHeader hdr;
  std::uint8_t version = 6;
  std::uint8_t flags = 0;
  uvo::types::string_t verdict;
  verdict_info_t verdict_info;
  std::uint8_t object_md5[16] = {};
  std::uint64_t object_size = 0;
  std::uint8_t object_type = 0;
  bool object_is_pe = false;
  std::uint8_t object_sha2[32] = {};
};

// Each FA type is its base under another type id; its field table names only the base.
struct QivPdmDetectInfoFA : QivPdmDetectInfo {
  // Hides the base's constant: QivPdmDetectInfoFA::type_id yields this value, but the same object
  // seen as a QivPdmDetectInfo yields the base's. The id follows the static type, because the
  // record itself stores none.
  static constexpr std::uint32_t type_id = 0x8E246589;
};

// Has URLs where the file-oriented records have an object name and base path, and it has neither
// object_type nor object_is_pe.
struct QivScDetectInfo {
  static constexpr std::uint32_t type_id = 0xA913D145;

  CommonHeader hdr;
  std::uint8_t version = 10;
  std::uint8_t flags = 0;
  uvo::types::string_t verdict;
  verdict_info_t verdict_info;
  std::uint8_t object_md5[16] = {};
  std::uint64_t object_size = 0;
  uvo::types::u16string_t url;
  std::uint16_t object_index = 0;
  uvo::types::u16string_t referer;
  std::uint8_t app_file_md5[16] = {};
  std::uint64_t app_file_size = 0;
  uvo::types::u16string_t app_file_name;
  std::uint32_t file_type_ex = 0;
  // The 32-bit and the 16-byte address are separate members, not a union, and no field says which
  // of them is filled in. Both default to zero.
  std::uint32_t host_ip = 0;
  std::uint8_t host_ipv6[16] = {};
  std::uint8_t object_sha2[32] = {};
  uvo::types::u16string_t detected_url;
  std::uint8_t app_file_sha256[32] = {};
};

// Its fields overlap with those of QivScDetectInfo but come in another order, so the two cannot be
// read through each other's offsets: file_type_ex is at 452 here and at 376 there.
struct QivWavDetectInfo {
  static constexpr std::uint32_t type_id = 0x38273A6F;

  CommonHeader hdr;
  std::uint8_t version = 8;
  std::uint8_t flags = 0;
  uvo::types::string_t verdict;
  verdict_info_t verdict_info;
  std::uint8_t object_md5[16] = {};
  std::uint64_t object_size = 0;
  std::uint8_t object_type = 0;
  bool object_is_pe = false;
  uvo::types::u16string_t url;
  uvo::types::u16string_t referer;
  std::uint8_t app_file_md5[16] = {};
  std::uint64_t app_file_size = 0;
  uvo::types::u16string_t app_file_name;
  std::uint8_t pellorin_hash[8] = {};
  uvo::types::u16string_t mime_file_name;
  std::uint32_t host_ip = 0;
  std::uint8_t host_ipv6[16] = {};
  std::uint32_t file_type_ex = 0;
  std::uint8_t object_sha2[32] = {};
  std::uint8_t detect_flags = 0;
  std::uint8_t app_file_sha256[32] = {};
};

// Copying one of these into a QivWavDetectInfo keeps all the field values but drops the FA
// identity, since only the type carries it. The default version also comes from the base, so a
// change there affects both types.
struct QivWavDetectInfoFA : QivWavDetectInfo {
  static constexpr std::uint32_t type_id = 0xC2481D87;
};

// Names the application but has no wide object name or path; the object's name is the narrow
// string at the end.
struct QivMavDetectInfo {
  static constexpr std::uint32_t type_id = 0xB67FFA93;

  CommonHeader hdr;
  std::uint8_t version = 9;
  std::uint8_t flags = 0;
  uvo::types::string_t verdict;
  verdict_info_t verdict_info;
  std::uint8_t object_md5[16] = {};
  std::uint64_t object_size = 0;
  std::uint8_t object_type = 0;
  bool object_is_pe = false;
  std::uint8_t app_file_md5[16] = {};
  std::uint64_t app_file_size = 0;
  uvo::types::u16string_t app_file_name;
  std::uint32_t file_type_ex = 0;
  std::uint8_t object_sha2[32] = {};
  std::uint8_t detect_flags = 0;
  std::uint8_t app_file_sha256[32] = {};
  std::uint32_t mail_source = 0;
  uvo::types::string_t object_file_name;  // narrow, unlike the family's other names
};

// Must stay without members of its own, because its field table names only the base and an added
// member would not be described there.
struct QivMavDetectInfoFA : QivMavDetectInfo {
  static constexpr std::uint32_t type_id = 0xE125FFDE;
};

// The two vulnerability fields come before the object digest, which moves object_md5 to 181 and
// object_size to 200, against 176 and 192 in the other records that have a header and these
// fields.
struct QivOdsDetectInfo {
  static constexpr std::uint32_t type_id = 0x3FD7948A;

  CommonHeader hdr;
  std::uint8_t version = 8;
  std::uint8_t flags = 0;
  uvo::types::string_t verdict;
  verdict_info_t verdict_info;
  std::uint32_t vulnerability_code = 0;
  std::uint8_t vulnerability_severity = 0;
  std::uint8_t object_md5[16] = {};
  std::uint64_t object_size = 0;
  uvo::types::u16string_t object_name;
  uvo::types::u16string_t object_base_path;
  std::uint8_t object_path_template = 0;
  std::uint8_t object_type = 0;
  bool object_is_pe = false;
  std::uint32_t file_type_ex = 0;
  std::uint32_t action_id = 0;
  std::uint8_t object_sha2[32] = {};
  std::uint8_t detect_flags = 0;
  std::uint32_t object_path_template2 = 0;
};

struct QivOdsDetectInfoFA : QivOdsDetectInfo {
  static constexpr std::uint32_t type_id = 0xD02F9331;
};

// Starts like QivOdsDetectInfo but has neither the vulnerability fields nor action_id, so the
// offsets part after verdict_info.
struct QivOasDetectInfo {
  static constexpr std::uint32_t type_id = 0xA774E39A;

  CommonHeader hdr;
  std::uint8_t version = 9;
  std::uint8_t flags = 0;
  uvo::types::string_t verdict;
  verdict_info_t verdict_info;
  std::uint8_t object_md5[16] = {};
  std::uint64_t object_size = 0;
  uvo::types::u16string_t object_name;
  uvo::types::u16string_t object_base_path;  // its field table lists it twice
  std::uint8_t object_path_template = 0;
  std::uint8_t object_type = 0;
  bool object_is_pe = false;
  std::uint32_t file_type_ex = 0;
  std::uint8_t object_sha2[32] = {};
  std::uint8_t detect_flags = 0;
  std::uint32_t object_path_template2 = 0;
};

struct QivOasDetectInfoFA : QivOasDetectInfo {
  static constexpr std::uint32_t type_id = 0x548CFD5C;
};

// The record asserts below build on these numbers: a change in the size of string_t shows up here
// first and then shifts the fields that follow hdr.
static_assert(sizeof(CommonHeader) == 96);
static_assert(offsetof(CommonHeader, os_version) == 0);
static_assert(offsetof(CommonHeader, os_sp) == 48);

// Shows how padding arises: app_file_md5 is a byte array and may start at the odd offset 203,
// right after the bool. It ends at 219, and the 8-byte app_file_size then moves up to 224. The
// last member ends at 324, which is rounded up to 328.
static_assert(sizeof(QivAmsiDetectInfo) == 328);
static_assert(offsetof(QivAmsiDetectInfo, version) == 0);
static_assert(offsetof(QivAmsiDetectInfo, flags) == 1);
static_assert(offsetof(QivAmsiDetectInfo, verdict) == 8);
static_assert(offsetof(QivAmsiDetectInfo, verdict_info) == 56);
static_assert(offsetof(QivAmsiDetectInfo, object_md5) == 80);
static_assert(offsetof(QivAmsiDetectInfo, object_size) == 96);
static_assert(offsetof(QivAmsiDetectInfo, object_name) == 104);
static_assert(offsetof(QivAmsiDetectInfo, object_base_path) == 152);
static_assert(offsetof(QivAmsiDetectInfo, object_path_template) == 200);
static_assert(offsetof(QivAmsiDetectInfo, object_type) == 201);
static_assert(offsetof(QivAmsiDetectInfo, object_is_pe) == 202);
static_assert(offsetof(QivAmsiDetectInfo, app_file_md5) == 203);
static_assert(offsetof(QivAmsiDetectInfo, app_file_size) == 224);
static_assert(offsetof(QivAmsiDetectInfo, app_file_name) == 232);
static_assert(offsetof(QivAmsiDetectInfo, file_type_ex) == 280);
static_assert(offsetof(QivAmsiDetectInfo, object_sha2) == 284);
static_assert(offsetof(QivAmsiDetectInfo, detect_flags) == 316);
static_assert(offsetof(QivAmsiDetectInfo, object_path_template2) == 320);

// Here object_sha2 covers 306 to 337, so two padding bytes come before the 4-byte
// object_path_template2 at 340.
static_assert(sizeof(QivRevokedDetectInfo) == 344);
static_assert(offsetof(QivRevokedDetectInfo, hdr) == 0);
static_assert(offsetof(QivRevokedDetectInfo, version) == 96);
static_assert(offsetof(QivRevokedDetectInfo, verdict) == 104);
static_assert(offsetof(QivRevokedDetectInfo, verdict_info) == 152);
static_assert(offsetof(QivRevokedDetectInfo, object_md5) == 176);
static_assert(offsetof(QivRevokedDetectInfo, object_size) == 192);
static_assert(offsetof(QivRevokedDetectInfo, object_name) == 200);
static_assert(offsetof(QivRevokedDetectInfo, object_base_path) == 248);
static_assert(offsetof(QivRevokedDetectInfo, object_path_template) == 296);
static_assert(offsetof(QivRevokedDetectInfo, object_type) == 297);
static_assert(offsetof(QivRevokedDetectInfo, file_type_ex) == 300);
static_assert(offsetof(QivRevokedDetectInfo, detection_method) == 304);
static_assert(offsetof(QivRevokedDetectInfo, fa_type) == 305);
static_assert(offsetof(QivRevokedDetectInfo, object_sha2) == 306);
static_assert(offsetof(QivRevokedDetectInfo, object_path_template2) == 340);

// The optional takes 16 bytes, from 192 to 207: eight for the number, one for the flag and seven
// of padding. That is why connectionType starts at 208.
static_assert(sizeof(QivIdsEventInfo) == 216);
static_assert(offsetof(QivIdsEventInfo, hdr) == 0);
static_assert(offsetof(QivIdsEventInfo, version) == 96);
static_assert(offsetof(QivIdsEventInfo, verdict) == 104);
static_assert(offsetof(QivIdsEventInfo, verdict_info) == 152);
static_assert(offsetof(QivIdsEventInfo, proto) == 176);
static_assert(offsetof(QivIdsEventInfo, local_port) == 178);
static_assert(offsetof(QivIdsEventInfo, remote_ip) == 180);
static_assert(offsetof(QivIdsEventInfo, flags) == 184);
static_assert(offsetof(QivIdsEventInfo, position) == 192);
static_assert(offsetof(QivIdsEventInfo, connectionType) == 208);
static_assert(offsetof(QivIdsEventInfo, trafficSource) == 212);

// The digest ends at 234, and the 8-byte alignment of the record rounds its size up to 240.
static_assert(sizeof(QivPdmDetectInfo) == 240);
static_assert(offsetof(QivPdmDetectInfo, hdr) == 0);
static_assert(offsetof(QivPdmDetectInfo, version) == 96);
static_assert(offsetof(QivPdmDetectInfo, flags) == 97);
static_assert(offsetof(QivPdmDetectInfo, verdict) == 104);
static_assert(offsetof(QivPdmDetectInfo, verdict_info) == 152);
static_assert(offsetof(QivPdmDetectInfo, object_md5) == 176);
static_assert(offsetof(QivPdmDetectInfo, object_size) == 192);
static_assert(offsetof(QivPdmDetectInfo, object_type) == 200);
static_assert(offsetof(QivPdmDetectInfo, object_is_pe) == 201);
static_assert(offsetof(QivPdmDetectInfo, object_sha2) == 202);
// Equal sizes, together with the empty derived type, let the base's field offsets serve for both
// types.
static_assert(sizeof(QivPdmDetectInfoFA) == sizeof(QivPdmDetectInfo));

// The last digest fills 480 to 511, so this record has no padding at its end, and any field
// appended to it makes it larger.
static_assert(sizeof(QivScDetectInfo) == 512);
static_assert(offsetof(QivScDetectInfo, hdr) == 0);
static_assert(offsetof(QivScDetectInfo, version) == 96);
static_assert(offsetof(QivScDetectInfo, flags) == 97);
static_assert(offsetof(QivScDetectInfo, verdict) == 104);
static_assert(offsetof(QivScDetectInfo, verdict_info) == 152);
static_assert(offsetof(QivScDetectInfo, object_md5) == 176);
static_assert(offsetof(QivScDetectInfo, object_size) == 192);
static_assert(offsetof(QivScDetectInfo, url) == 200);
static_assert(offsetof(QivScDetectInfo, object_index) == 248);
static_assert(offsetof(QivScDetectInfo, referer) == 256);
static_assert(offsetof(QivScDetectInfo, app_file_md5) == 304);
static_assert(offsetof(QivScDetectInfo, app_file_size) == 320);
static_assert(offsetof(QivScDetectInfo, app_file_name) == 328);
static_assert(offsetof(QivScDetectInfo, file_type_ex) == 376);
static_assert(offsetof(QivScDetectInfo, host_ip) == 380);
static_assert(offsetof(QivScDetectInfo, host_ipv6) == 384);
static_assert(offsetof(QivScDetectInfo, object_sha2) == 400);
static_assert(offsetof(QivScDetectInfo, detected_url) == 432);
static_assert(offsetof(QivScDetectInfo, app_file_sha256) == 480);

// From 432 on the small fields are packed tightly: host_ip, then host_ipv6 at 436, file_type_ex at
// 452, object_sha2 at 456, and app_file_sha256 at the odd offset 489, which ends at 521 and leaves
// seven bytes of padding.
static_assert(sizeof(QivWavDetectInfo) == 528);
static_assert(offsetof(QivWavDetectInfo, hdr) == 0);
static_assert(offsetof(QivWavDetectInfo, version) == 96);
static_assert(offsetof(QivWavDetectInfo, flags) == 97);
static_assert(offsetof(QivWavDetectInfo, verdict) == 104);
static_assert(offsetof(QivWavDetectInfo, verdict_info) == 152);
static_assert(offsetof(QivWavDetectInfo, object_md5) == 176);
static_assert(offsetof(QivWavDetectInfo, object_size) == 192);
static_assert(offsetof(QivWavDetectInfo, object_type) == 200);
static_assert(offsetof(QivWavDetectInfo, object_is_pe) == 201);
static_assert(offsetof(QivWavDetectInfo, url) == 208);
static_assert(offsetof(QivWavDetectInfo, referer) == 256);
static_assert(offsetof(QivWavDetectInfo, app_file_md5) == 304);
static_assert(offsetof(QivWavDetectInfo, app_file_size) == 320);
static_assert(offsetof(QivWavDetectInfo, app_file_name) == 328);
static_assert(offsetof(QivWavDetectInfo, pellorin_hash) == 376);
static_assert(offsetof(QivWavDetectInfo, mime_file_name) == 384);
static_assert(offsetof(QivWavDetectInfo, host_ip) == 432);
static_assert(offsetof(QivWavDetectInfo, host_ipv6) == 436);
static_assert(offsetof(QivWavDetectInfo, file_type_ex) == 452);
static_assert(offsetof(QivWavDetectInfo, object_sha2) == 456);
static_assert(offsetof(QivWavDetectInfo, detect_flags) == 488);
static_assert(offsetof(QivWavDetectInfo, app_file_sha256) == 489);
static_assert(sizeof(QivWavDetectInfoFA) == sizeof(QivWavDetectInfo));

// Since app_file_md5 directly follows object_is_pe, it starts at 202 and not at 304 as in the two
// records with URLs. The second SHA-256 ends at 349, so mail_source is aligned up to 352.
static_assert(sizeof(QivMavDetectInfo) == 408);
static_assert(offsetof(QivMavDetectInfo, hdr) == 0);
static_assert(offsetof(QivMavDetectInfo, version) == 96);
static_assert(offsetof(QivMavDetectInfo, flags) == 97);
static_assert(offsetof(QivMavDetectInfo, verdict) == 104);
static_assert(offsetof(QivMavDetectInfo, verdict_info) == 152);
static_assert(offsetof(QivMavDetectInfo, object_md5) == 176);
static_assert(offsetof(QivMavDetectInfo, object_size) == 192);
static_assert(offsetof(QivMavDetectInfo, object_type) == 200);
static_assert(offsetof(QivMavDetectInfo, object_is_pe) == 201);
static_assert(offsetof(QivMavDetectInfo, app_file_md5) == 202);
static_assert(offsetof(QivMavDetectInfo, app_file_size) == 224);
static_assert(offsetof(QivMavDetectInfo, app_file_name) == 232);
static_assert(offsetof(QivMavDetectInfo, file_type_ex) == 280);
static_assert(offsetof(QivMavDetectInfo, object_sha2) == 284);
static_assert(offsetof(QivMavDetectInfo, detect_flags) == 316);
static_assert(offsetof(QivMavDetectInfo, app_file_sha256) == 317);
static_assert(offsetof(QivMavDetectInfo, mail_source) == 352);
static_assert(offsetof(QivMavDetectInfo, object_file_name) == 360);
static_assert(sizeof(QivMavDetectInfoFA) == sizeof(QivMavDetectInfo));

// The one-byte severity at 180 is followed at once by object_md5 at 181, which ends at 197;
// object_size is then aligned up to 200.
static_assert(sizeof(QivOdsDetectInfo) == 360);
static_assert(offsetof(QivOdsDetectInfo, hdr) == 0);
static_assert(offsetof(QivOdsDetectInfo, version) == 96);
static_assert(offsetof(QivOdsDetectInfo, flags) == 97);
static_assert(offsetof(QivOdsDetectInfo, verdict) == 104);
static_assert(offsetof(QivOdsDetectInfo, verdict_info) == 152);
static_assert(offsetof(QivOdsDetectInfo, vulnerability_code) == 176);
static_assert(offsetof(QivOdsDetectInfo, vulnerability_severity) == 180);
static_assert(offsetof(QivOdsDetectInfo, object_md5) == 181);
static_assert(offsetof(QivOdsDetectInfo, object_size) == 200);
static_assert(offsetof(QivOdsDetectInfo, object_name) == 208);
static_assert(offsetof(QivOdsDetectInfo, object_base_path) == 256);
static_assert(offsetof(QivOdsDetectInfo, object_path_template) == 304);
static_assert(offsetof(QivOdsDetectInfo, object_type) == 305);
static_assert(offsetof(QivOdsDetectInfo, object_is_pe) == 306);
static_assert(offsetof(QivOdsDetectInfo, file_type_ex) == 308);
static_assert(offsetof(QivOdsDetectInfo, action_id) == 312);
static_assert(offsetof(QivOdsDetectInfo, object_sha2) == 316);
static_assert(offsetof(QivOdsDetectInfo, detect_flags) == 348);
static_assert(offsetof(QivOdsDetectInfo, object_path_template2) == 352);
static_assert(sizeof(QivOdsDetectInfoFA) == sizeof(QivOdsDetectInfo));

// The final 4-byte field ends exactly at 344. Three padding bytes separate it from detect_flags at
// 336.
static_assert(sizeof(QivOasDetectInfo) == 344);
static_assert(offsetof(QivOasDetectInfo, hdr) == 0);
static_assert(offsetof(QivOasDetectInfo, version) == 96);
static_assert(offsetof(QivOasDetectInfo, flags) == 97);
static_assert(offsetof(QivOasDetectInfo, verdict) == 104);
static_assert(offsetof(QivOasDetectInfo, verdict_info) == 152);
static_assert(offsetof(QivOasDetectInfo, object_md5) == 176);
static_assert(offsetof(QivOasDetectInfo, object_size) == 192);
static_assert(offsetof(QivOasDetectInfo, object_name) == 200);
static_assert(offsetof(QivOasDetectInfo, object_base_path) == 248);
static_assert(offsetof(QivOasDetectInfo, object_path_template) == 296);
static_assert(offsetof(QivOasDetectInfo, object_type) == 297);
static_assert(offsetof(QivOasDetectInfo, object_is_pe) == 298);
static_assert(offsetof(QivOasDetectInfo, file_type_ex) == 300);
static_assert(offsetof(QivOasDetectInfo, object_sha2) == 304);
static_assert(offsetof(QivOasDetectInfo, detect_flags) == 336);
static_assert(offsetof(QivOasDetectInfo, object_path_template2) == 340);
static_assert(sizeof(QivOasDetectInfoFA) == sizeof(QivOasDetectInfo));

// The type records of the family, in this order: QivAmsiDetectInfo, QivRevokedDetectInfo,
// QivIdsEventInfo, QivPdmDetectInfoFA, QivPdmDetectInfo, QivScDetectInfo, QivWavDetectInfoFA,
// QivWavDetectInfo, QivMavDetectInfoFA, QivMavDetectInfo, QivOdsDetectInfoFA,
// QivOdsDetectInfo, QivOasDetectInfoFA, QivOasDetectInfo, CommonHeader, verdict_info_t.
// Complete before any object of the module exists; never changed.
constexpr std::size_t kMetaTableSize = 16;
// Entries are found by position, so the order is part of the contract: an FA type comes just
// before its base (3 and 4 for the Pdm pair), CommonHeader is entry 14 and verdict_info_t entry
// 15. A new type needs both an entry and a larger kMetaTableSize. The const applies to the
// pointers, not to the type records behind them. The webnetstat namespace uses the same two names
// for its own table of nine, so qualify them where both are visible.
extern uvo::serialization::meta_info_t* const meta_table[kMetaTableSize];

}  // namespace qiv_threat_stat
