/*
 * Describes the memory layout of a family of detection records as constant tables, from which
 * serialization code can walk a record field by field. A field list gives type code, name, kind,
 * offset and size of the members and closes with end_of_fields; a meta entry joins such a list to
 * a type id and a type name; meta_table gathers the entries. Nested and base records are reached
 * through references to slots of meta_table, so the slot numbers and the order of that table must
 * agree. The offsets are literals and have to follow the struct definitions.
 */
#include "component/statistics/threat_stat_records.h"

#include "component/uvo/serialization/vector_helper.h"

// The family's meta-information is constant data: the tables are complete when the module is
// loaded, with nothing to register or fill at run time.
namespace qiv_threat_stat {
namespace {

using namespace uvo::serialization;

// Family-table entries of the types that others nest or derive from.
constexpr std::size_t kPdmEntry = 4;
// These numbers are positions in meta_table, counted from 0: row 7 there is kWavMeta, right after
// its FA variant in row 6. A row inserted earlier shifts the position, and a constant left at the
// old value would still form a valid address, but that of another record's slot.
constexpr std::size_t kWavEntry = 7;
constexpr std::size_t kMavEntry = 9;
constexpr std::size_t kOdsEntry = 11;
constexpr std::size_t kOasEntry = 13;
// The two records that others nest close the table in rows 14 and 15, so a detection record added
// in front of them moves both numbers.
constexpr std::size_t kCommonHeaderEntry = 14;
constexpr std::size_t kVerdictInfoEntry = 15;

// For a fixed array the type code names only the element, kCodeU8. The length comes from the
// field's size and from the helper of the array type, and the two must agree, as in size 16 with
// kBytes16.
constexpr const void* kBytes8 = uvo::vector_helper_of<unsigned char[8]>();
// Serves the MD5 fields and host_ipv6 alike, since both are 16 bytes long.
constexpr const void* kBytes16 = uvo::vector_helper_of<unsigned char[16]>();
constexpr const void* kBytes32 = uvo::vector_helper_of<unsigned char[32]>();

// The reference keeps the address of a table slot, not the entry found in it. That lets it be a
// constant ahead of the table's definition, and it resolves the circle in which the table leads to
// entries, entries to field lists, and field lists back to the table.
constexpr type_ref_t kCommonHeaderRef = make_record_ref(kRefNested, sizeof(CommonHeader), &meta_table[kCommonHeaderEntry]);
constexpr type_ref_t kVerdictInfoRef = make_record_ref(kRefNested, sizeof(verdict_info_t), &meta_table[kVerdictInfoEntry]);
// kRefBase marks a base class instead of a named member. The size and the slot are those of the
// base, not of the FA record that uses the reference.
constexpr type_ref_t kQivPdmDetectInfoBaseRef = make_record_ref(kRefBase, sizeof(QivPdmDetectInfo), &meta_table[kPdmEntry]);
constexpr type_ref_t kQivWavDetectInfoBaseRef = make_record_ref(kRefBase, sizeof(QivWavDetectInfo), &meta_table[kWavEntry]);
constexpr type_ref_t kQivMavDetectInfoBaseRef = make_record_ref(kRefBase, sizeof(QivMavDetectInfo), &meta_table[kMavEntry]);
constexpr type_ref_t kQivOdsDetectInfoBaseRef = make_record_ref(kRefBase, sizeof(QivOdsDetectInfo), &meta_table[kOdsEntry]);
constexpr type_ref_t kQivOasDetectInfoBaseRef = make_record_ref(kRefBase, sizeof(QivOasDetectInfo), &meta_table[kOasEntry]);

// The optional value has no type record: its entry is a slot that holds null, and its
// descriptor is the reference's own next member.
meta_info_t* const kNoTypeRecord = nullptr;
// Used by the position field of QivIdsEventInfo. As in the record references, the last argument is
// the address of a slot, so "no record" shows as a null inside the slot and not as a null slot
// address.
constinit type_ref_entry_t<unsigned long> kOptionalU64Ref{kRefCustom, &plain_u64_type_ref.ref, &kNoTypeRecord};

// Two strings of 48 bytes make the header 96 bytes long, which is why the records that start with
// hdr have version at 96. A field added here would move the offsets in all of those lists.
constexpr field_info_t kCommonHeaderFields[] = {
    make_field(kCodeString, "os_version", kFieldPlain, 0, 48),
    make_field(kCodeString, "os_sp", kFieldPlain, 48, 48),
    end_of_fields,
};

// This record has no hdr, so version sits at 0. Gaps between offsets are alignment: flags ends at
// 2 but verdict starts at 8, and app_file_md5 ends at 203 + 16 = 219 while the 8-byte
// app_file_size starts at 224. verdict_info carries size 0 because its length is in
// kVerdictInfoRef; the next offset, 80, leaves it 80 - 56 = 24 bytes.
constexpr field_info_t kQivAmsiDetectInfoFields[] = {
    make_field(kCodeU8, "version", kFieldPlain, 0, 1),
    make_field(kCodeU8, "flags", kFieldPlain, 1, 1),
    make_field(kCodeString, "verdict", kFieldPlain, 8, 48),
    make_field(verdict_info_t::type_id, "verdict_info", kFieldNested, 56, 0, &kVerdictInfoRef),
    make_field(kCodeU8, "object_md5", kFieldFixedArray, 80, 16, kBytes16),
    make_field(kCodeU64, "object_size", kFieldPlain, 96, 8),
    make_field(kCodeU16String, "object_name", kFieldPlain, 104, 48),
    make_field(kCodeU16String, "object_base_path", kFieldPlain, 152, 48),
    make_field(kCodeU8, "object_path_template", kFieldPlain, 200, 1),
    make_field(kCodeU8, "object_type", kFieldPlain, 201, 1),
    make_field(kCodeBool, "object_is_pe", kFieldPlain, 202, 1),
    make_field(kCodeU8, "app_file_md5", kFieldFixedArray, 203, 16, kBytes16),
    make_field(kCodeU64, "app_file_size", kFieldPlain, 224, 8),
    make_field(kCodeU16String, "app_file_name", kFieldPlain, 232, 48),
    make_field(kCodeU32, "file_type_ex", kFieldPlain, 280, 4),
    make_field(kCodeU8, "object_sha2", kFieldFixedArray, 284, 32, kBytes32),
    make_field(kCodeU8, "detect_flags", kFieldPlain, 316, 1),
    make_field(kCodeU32, "object_path_template2", kFieldPlain, 320, 4),
    end_of_fields,
};

// Behind the 96-byte header come version, verdict and verdict_info, and the record's own data
// starts at 152 + 24 = 176. Byte arrays need no alignment, so object_sha2 follows fa_type directly
// at 306; it ends at 338, and the 4-byte object_path_template2 moves up to 340.
constexpr field_info_t kQivRevokedDetectInfoFields[] = {
    make_field(CommonHeader::type_id, "hdr", kFieldNested, 0, 0, &kCommonHeaderRef),
    make_field(kCodeU8, "version", kFieldPlain, 96, 1),
    make_field(kCodeString, "verdict", kFieldPlain, 104, 48),
    make_field(verdict_info_t::type_id, "verdict_info", kFieldNested, 152, 0, &kVerdictInfoRef),
    make_field(kCodeU8, "object_md5", kFieldFixedArray, 176, 16, kBytes16),
    make_field(kCodeU64, "object_size", kFieldPlain, 192, 8),
    make_field(kCodeU16String, "object_name", kFieldPlain, 200, 48),
    make_field(kCodeU16String, "object_base_path", kFieldPlain, 248, 48),
    make_field(kCodeU8, "object_path_template", kFieldPlain, 296, 1),
    make_field(kCodeU8, "object_type", kFieldPlain, 297, 1),
    make_field(kCodeU32, "file_type_ex", kFieldPlain, 300, 4),
    make_field(kCodeU8, "detection_method", kFieldPlain, 304, 1),
    make_field(kCodeU8, "fa_type", kFieldPlain, 305, 1),
    make_field(kCodeU8, "object_sha2", kFieldFixedArray, 306, 32, kBytes32),
    make_field(kCodeU32, "object_path_template2", kFieldPlain, 340, 4),
    end_of_fields,
};

// position is an optional value and takes 16 bytes, against 8 for a plain kCodeU64, so its type
// code alone does not give its length; connectionType follows at 192 + 16 = 208. Note that flags
// is at 184 here, not at 97 next to version as in the PDM, SC, WAV, MAV, ODS and OAS lists.
constexpr field_info_t kQivIdsEventInfoFields[] = {
    make_field(CommonHeader::type_id, "hdr", kFieldNested, 0, 0, &kCommonHeaderRef),
    make_field(kCodeU8, "version", kFieldPlain, 96, 1),
    make_field(kCodeString, "verdict", kFieldPlain, 104, 48),
    make_field(verdict_info_t::type_id, "verdict_info", kFieldNested, 152, 0, &kVerdictInfoRef),
    make_field(kCodeU8, "proto", kFieldPlain, 176, 1),
    make_field(kCodeU16, "local_port", kFieldPlain, 178, 2),
    make_field(kCodeU32, "remote_ip", kFieldPlain, 180, 4),
    make_field(kCodeU8, "flags", kFieldPlain, 184, 1),
    make_field(kCodeU64, "position", kFieldCustom, 192, 16, &kOptionalU64Ref.ref),
    make_field(kCodeU32, "connectionType", kFieldPlain, 208, 4),
    make_field(kCodeU32, "trafficSource", kFieldPlain, 212, 4),
    end_of_fields,
};

// This list is also the whole described content of QivPdmDetectInfoFA, which reaches it through
// kQivPdmDetectInfoBaseRef. A field added here therefore appears in both records.
constexpr field_info_t kQivPdmDetectInfoFields[] = {
    make_field(CommonHeader::type_id, "hdr", kFieldNested, 0, 0, &kCommonHeaderRef),
    make_field(kCodeU8, "version", kFieldPlain, 96, 1),
    make_field(kCodeU8, "flags", kFieldPlain, 97, 1),
    make_field(kCodeString, "verdict", kFieldPlain, 104, 48),
    make_field(verdict_info_t::type_id, "verdict_info", kFieldNested, 152, 0, &kVerdictInfoRef),
    make_field(kCodeU8, "object_md5", kFieldFixedArray, 176, 16, kBytes16),
    make_field(kCodeU64, "object_size", kFieldPlain, 192, 8),
    make_field(kCodeU8, "object_type", kFieldPlain, 200, 1),
    make_field(kCodeBool, "object_is_pe", kFieldPlain, 201, 1),
    make_field(kCodeU8, "object_sha2", kFieldFixedArray, 202, 32, kBytes32),
    end_of_fields,
};

// object_index takes 2 bytes at 248, and referer is aligned up to 256. host_ip and host_ipv6 are
// separate members, and the list does not say which of them is filled. From file_type_ex on there
// are no gaps: 376 + 4 = 380, then 384, 400, 432 and 480, so resizing one of these fields moves
// those behind it.
constexpr field_info_t kQivScDetectInfoFields[] = {
    make_field(CommonHeader::type_id, "hdr", kFieldNested, 0, 0, &kCommonHeaderRef),
    make_field(kCodeU8, "version", kFieldPlain, 96, 1),
    make_field(kCodeU8, "flags", kFieldPlain, 97, 1),
    make_field(kCodeString, "verdict", kFieldPlain, 104, 48),
    make_field(verdict_info_t::type_id, "verdict_info", kFieldNested, 152, 0, &kVerdictInfoRef),
    make_field(kCodeU8, "object_md5", kFieldFixedArray, 176, 16, kBytes16),
    make_field(kCodeU64, "object_size", kFieldPlain, 192, 8),
    make_field(kCodeU16String, "url", kFieldPlain, 200, 48),
    make_field(kCodeU16, "object_index", kFieldPlain, 248, 2),
    make_field(kCodeU16String, "referer", kFieldPlain, 256, 48),
    make_field(kCodeU8, "app_file_md5", kFieldFixedArray, 304, 16, kBytes16),
    make_field(kCodeU64, "app_file_size", kFieldPlain, 320, 8),
    make_field(kCodeU16String, "app_file_name", kFieldPlain, 328, 48),
    make_field(kCodeU32, "file_type_ex", kFieldPlain, 376, 4),
    make_field(kCodeU32, "host_ip", kFieldPlain, 380, 4),
    make_field(kCodeU8, "host_ipv6", kFieldFixedArray, 384, 16, kBytes16),
    make_field(kCodeU8, "object_sha2", kFieldFixedArray, 400, 32, kBytes32),
    make_field(kCodeU16String, "detected_url", kFieldPlain, 432, 48),
    make_field(kCodeU8, "app_file_sha256", kFieldFixedArray, 480, 32, kBytes32),
    end_of_fields,
};

// Up to object_is_pe at 201 the offsets equal those of QivPdmDetectInfo; url is then aligned up to
// 208. The only 8-byte array of the family, pellorin_hash, fills 376 to 383. host_ipv6 ends at 436
// + 16 = 452, a multiple of 4, so file_type_ex follows without a gap, and app_file_sha256 may
// start at the odd offset 489 because it is made of bytes.
constexpr field_info_t kQivWavDetectInfoFields[] = {
    make_field(CommonHeader::type_id, "hdr", kFieldNested, 0, 0, &kCommonHeaderRef),
    make_field(kCodeU8, "version", kFieldPlain, 96, 1),
    make_field(kCodeU8, "flags", kFieldPlain, 97, 1),
    make_field(kCodeString, "verdict", kFieldPlain, 104, 48),
    make_field(verdict_info_t::type_id, "verdict_info", kFieldNested, 152, 0, &kVerdictInfoRef),
    make_field(kCodeU8, "object_md5", kFieldFixedArray, 176, 16, kBytes16),
    make_field(kCodeU64, "object_size", kFieldPlain, 192, 8),
    make_field(kCodeU8, "object_type", kFieldPlain, 200, 1),
    make_field(kCodeBool, "object_is_pe", kFieldPlain, 201, 1),
    make_field(kCodeU16String, "url", kFieldPlain, 208, 48),
    make_field(kCodeU16String, "referer", kFieldPlain, 256, 48),
    make_field(kCodeU8, "app_file_md5", kFieldFixedArray, 304, 16, kBytes16),
    make_field(kCodeU64, "app_file_size", kFieldPlain, 320, 8),
    make_field(kCodeU16String, "app_file_name", kFieldPlain, 328, 48),
    make_field(kCodeU8, "pellorin_hash", kFieldFixedArray, 376, 8, kBytes8),
    make_field(kCodeU16String, "mime_file_name", kFieldPlain, 384, 48),
    make_field(kCodeU32, "host_ip", kFieldPlain, 432, 4),
    make_field(kCodeU8, "host_ipv6", kFieldFixedArray, 436, 16, kBytes16),
    make_field(kCodeU32, "file_type_ex", kFieldPlain, 452, 4),
    make_field(kCodeU8, "object_sha2", kFieldFixedArray, 456, 32, kBytes32),
    make_field(kCodeU8, "detect_flags", kFieldPlain, 488, 1),
    make_field(kCodeU8, "app_file_sha256", kFieldFixedArray, 489, 32, kBytes32),
    end_of_fields,
};

// Two byte arrays leave padding behind them: app_file_md5 ends at 218 before app_file_size at 224,
// and app_file_sha256 ends at 317 + 32 = 349 before mail_source at 352. object_file_name is a
// kCodeString while app_file_name is a kCodeU16String; both take 48 bytes, so the offsets would
// not reveal a mixed-up code.
constexpr field_info_t kQivMavDetectInfoFields[] = {
    make_field(CommonHeader::type_id, "hdr", kFieldNested, 0, 0, &kCommonHeaderRef),
    make_field(kCodeU8, "version", kFieldPlain, 96, 1),
    make_field(kCodeU8, "flags", kFieldPlain, 97, 1),
    make_field(kCodeString, "verdict", kFieldPlain, 104, 48),
    make_field(verdict_info_t::type_id, "verdict_info", kFieldNested, 152, 0, &kVerdictInfoRef),
    make_field(kCodeU8, "object_md5", kFieldFixedArray, 176, 16, kBytes16),
    make_field(kCodeU64, "object_size", kFieldPlain, 192, 8),
    make_field(kCodeU8, "object_type", kFieldPlain, 200, 1),
    make_field(kCodeBool, "object_is_pe", kFieldPlain, 201, 1),
    make_field(kCodeU8, "app_file_md5", kFieldFixedArray, 202, 16, kBytes16),
    make_field(kCodeU64, "app_file_size", kFieldPlain, 224, 8),
    make_field(kCodeU16String, "app_file_name", kFieldPlain, 232, 48),
    make_field(kCodeU32, "file_type_ex", kFieldPlain, 280, 4),
    make_field(kCodeU8, "object_sha2", kFieldFixedArray, 284, 32, kBytes32),
    make_field(kCodeU8, "detect_flags", kFieldPlain, 316, 1),
    make_field(kCodeU8, "app_file_sha256", kFieldFixedArray, 317, 32, kBytes32),
    make_field(kCodeU32, "mail_source", kFieldPlain, 352, 4),
    make_field(kCodeString, "object_file_name", kFieldPlain, 360, 48),
    end_of_fields,
};

// The vulnerability fields come before the object data and push it back: object_md5 is at 181
// instead of 176 and object_size at 200 instead of 192. Equal field names in two lists therefore
// do not mean equal offsets, and rows cannot be copied between lists unchecked.
constexpr field_info_t kQivOdsDetectInfoFields[] = {
    make_field(CommonHeader::type_id, "hdr", kFieldNested, 0, 0, &kCommonHeaderRef),
    make_field(kCodeU8, "version", kFieldPlain, 96, 1),
    make_field(kCodeU8, "flags", kFieldPlain, 97, 1),
    make_field(kCodeString, "verdict", kFieldPlain, 104, 48),
    make_field(verdict_info_t::type_id, "verdict_info", kFieldNested, 152, 0, &kVerdictInfoRef),
    make_field(kCodeU32, "vulnerability_code", kFieldPlain, 176, 4),
    make_field(kCodeU8, "vulnerability_severity", kFieldPlain, 180, 1),
    make_field(kCodeU8, "object_md5", kFieldFixedArray, 181, 16, kBytes16),
    make_field(kCodeU64, "object_size", kFieldPlain, 200, 8),
    make_field(kCodeU16String, "object_name", kFieldPlain, 208, 48),
    make_field(kCodeU16String, "object_base_path", kFieldPlain, 256, 48),
    make_field(kCodeU8, "object_path_template", kFieldPlain, 304, 1),
    make_field(kCodeU8, "object_type", kFieldPlain, 305, 1),
    make_field(kCodeBool, "object_is_pe", kFieldPlain, 306, 1),
    make_field(kCodeU32, "file_type_ex", kFieldPlain, 308, 4),
    make_field(kCodeU32, "action_id", kFieldPlain, 312, 4),
    make_field(kCodeU8, "object_sha2", kFieldFixedArray, 316, 32, kBytes32),
    make_field(kCodeU8, "detect_flags", kFieldPlain, 348, 1),
    make_field(kCodeU32, "object_path_template2", kFieldPlain, 352, 4),
    end_of_fields,
};

// object_is_pe takes byte 298, which the revoked record's list leaves unused, so file_type_ex
// stays at 300 in both. object_sha2 ends at 304 + 32 = 336, where detect_flags follows, and
// object_path_template2 is aligned up to 340.
constexpr field_info_t kQivOasDetectInfoFields[] = {
    make_field(CommonHeader::type_id, "hdr", kFieldNested, 0, 0, &kCommonHeaderRef),
    make_field(kCodeU8, "version", kFieldPlain, 96, 1),
    make_field(kCodeU8, "flags", kFieldPlain, 97, 1),
    make_field(kCodeString, "verdict", kFieldPlain, 104, 48),
    make_field(verdict_info_t::type_id, "verdict_info", kFieldNested, 152, 0, &kVerdictInfoRef),
    make_field(kCodeU8, "object_md5", kFieldFixedArray, 176, 16, kBytes16),
    make_field(kCodeU64, "object_size", kFieldPlain, 192, 8),
    make_field(kCodeU16String, "object_name", kFieldPlain, 200, 48),
    make_field(kCodeU16String, "object_base_path", kFieldPlain, 248, 48),
    make_field(kCodeU16String, "object_base_path", kFieldPlain, 248, 48),
    make_field(kCodeU8, "object_path_template", kFieldPlain, 296, 1),
    make_field(kCodeU8, "object_type", kFieldPlain, 297, 1),
    make_field(kCodeBool, "object_is_pe", kFieldPlain, 298, 1),
    make_field(kCodeU32, "file_type_ex", kFieldPlain, 300, 4),
    make_field(kCodeU8, "object_sha2", kFieldFixedArray, 304, 32, kBytes32),
    make_field(kCodeU8, "detect_flags", kFieldPlain, 336, 1),
    make_field(kCodeU32, "object_path_template2", kFieldPlain, 340, 4),
    end_of_fields,
};

// The FA record describes nothing of its own. Its single entry, nameless because a base class is
// not a named member, sends the reader to the QivPdmDetectInfo list at offset 0. A field of the
// derived type would go between this entry and end_of_fields, with its offset counted from the
// start of the whole object.
constexpr field_info_t kQivPdmDetectInfoFAFields[] = {
    make_field(QivPdmDetectInfo::type_id, nullptr, kFieldBase, 0, 0, &kQivPdmDetectInfoBaseRef),
    end_of_fields,
};

// The base reference leads to slot 7. Slot 6 is this record's own, and a reference to it would
// make the record its own base.
constexpr field_info_t kQivWavDetectInfoFAFields[] = {
    make_field(QivWavDetectInfo::type_id, nullptr, kFieldBase, 0, 0, &kQivWavDetectInfoBaseRef),
    end_of_fields,
};

constexpr field_info_t kQivMavDetectInfoFAFields[] = {
    make_field(QivMavDetectInfo::type_id, nullptr, kFieldBase, 0, 0, &kQivMavDetectInfoBaseRef),
    end_of_fields,
};

constexpr field_info_t kQivOdsDetectInfoFAFields[] = {
    make_field(QivOdsDetectInfo::type_id, nullptr, kFieldBase, 0, 0, &kQivOdsDetectInfoBaseRef),
    end_of_fields,
};

// The base is named twice, by type id and through the reference, and both must mean the same
// record: here QivOasDetectInfo and slot 13.
constexpr field_info_t kQivOasDetectInfoFAFields[] = {
    make_field(QivOasDetectInfo::type_id, nullptr, kFieldBase, 0, 0, &kQivOasDetectInfoBaseRef),
    end_of_fields,
};

// The C++ type, the id, the name and the field list are separate arguments, so a copied line needs
// all four changed. The entries are constinit and not constexpr because meta_table holds pointers
// to non-const meta_info_t; constinit still rejects an initializer that would have to run at load
// time.
constinit meta_entry_t<QivAmsiDetectInfo> kAmsiMeta{QivAmsiDetectInfo::type_id, "QivAmsiDetectInfo", kQivAmsiDetectInfoFields};
constinit meta_entry_t<QivRevokedDetectInfo> kRevokedMeta{QivRevokedDetectInfo::type_id, "QivRevokedDetectInfo",
                                                          kQivRevokedDetectInfoFields};
constinit meta_entry_t<QivIdsEventInfo> kIdsMeta{QivIdsEventInfo::type_id, "QivIdsEventInfo", kQivIdsEventInfoFields};
// An FA record has its own id and name, so it stays distinct from its base although both describe
// the same fields.
constinit meta_entry_t<QivPdmDetectInfoFA> kPdmFaMeta{QivPdmDetectInfoFA::type_id, "QivPdmDetectInfoFA",
                                                      kQivPdmDetectInfoFAFields};
constinit meta_entry_t<QivPdmDetectInfo> kPdmMeta{QivPdmDetectInfo::type_id, "QivPdmDetectInfo", kQivPdmDetectInfoFields};
constinit meta_entry_t<QivScDetectInfo> kScMeta{QivScDetectInfo::type_id, "QivScDetectInfo", kQivScDetectInfoFields};
constinit meta_entry_t<QivWavDetectInfoFA> kWavFaMeta{QivWavDetectInfoFA::type_id, "QivWavDetectInfoFA",
                                                      kQivWavDetectInfoFAFields};
constinit meta_entry_t<QivWavDetectInfo> kWavMeta{QivWavDetectInfo::type_id, "QivWavDetectInfo", kQivWavDetectInfoFields};
constinit meta_entry_t<QivMavDetectInfoFA> kMavFaMeta{QivMavDetectInfoFA::type_id, "QivMavDetectInfoFA",
                                                      kQivMavDetectInfoFAFields};
constinit meta_entry_t<QivMavDetectInfo> kMavMeta{QivMavDetectInfo::type_id, "QivMavDetectInfo", kQivMavDetectInfoFields};
constinit meta_entry_t<QivOdsDetectInfoFA> kOdsFaMeta{QivOdsDetectInfoFA::type_id, "QivOdsDetectInfoFA",
                                                      kQivOdsDetectInfoFAFields};
constinit meta_entry_t<QivOdsDetectInfo> kOdsMeta{QivOdsDetectInfo::type_id, "QivOdsDetectInfo", kQivOdsDetectInfoFields};
constinit meta_entry_t<QivOasDetectInfoFA> kOasFaMeta{QivOasDetectInfoFA::type_id, "QivOasDetectInfoFA",
                                                      kQivOasDetectInfoFAFields};
constinit meta_entry_t<QivOasDetectInfo> kOasMeta{QivOasDetectInfo::type_id, "QivOasDetectInfo", kQivOasDetectInfoFields};
// The header needs an entry although it is nested in other records: their hdr fields find its
// field list through slot 14.
constinit meta_entry_t<CommonHeader> kCommonHeaderMeta{CommonHeader::type_id, "CommonHeader", kCommonHeaderFields};

}  // namespace

// The order matters: rows 4, 7, 9, 11, 13, 14 and 15 are addressed by the entry constants at the
// top. More rows than kMetaTableSize do not compile, while fewer would leave null pointers at the
// end, so the size and the list have to change together.
constinit meta_info_t* const meta_table[kMetaTableSize] = {
    &kAmsiMeta.info,  &kRevokedMeta.info, &kIdsMeta.info,   &kPdmFaMeta.info, &kPdmMeta.info,   &kScMeta.info,
    &kWavFaMeta.info, &kWavMeta.info,     &kMavFaMeta.info, &kMavMeta.info,   &kOdsFaMeta.info, &kOdsMeta.info,
    &kOasFaMeta.info, &kOasMeta.info,     &kCommonHeaderMeta.info, &verdict_info_meta.info,
};

}  // namespace qiv_threat_stat
