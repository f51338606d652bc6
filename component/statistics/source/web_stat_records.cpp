/*
 * Describes the memory layout of web statistics records, which carry URLs with data such as the
 * referer, host and application, as constant tables for serialization code. Each record has a
 * field list closed by end_of_fields and a meta entry that joins the list to its type id and name,
 * and meta_table collects the entries. ApplicationInfo is nested in five of the records and
 * WebNetStatBlackWhiteURLBase is the base of one; both are found through their slots in
 * meta_table. A change to either therefore reaches the records built on it.
 */
#include "component/statistics/web_stat_records.h"

#include "component/uvo/serialization/vector_helper.h"

// The family's meta-information is constant data: the tables are complete when the module is
// loaded, with nothing to register or fill at run time.
namespace webnetstat {
namespace {

using namespace uvo::serialization;

// Family-table entries of the types that others nest or derive from.
constexpr std::size_t kApplicationInfoEntry = 7;
// The two shared records close meta_table in rows 7 and 8, counted from 0, so a statistics record
// added before them moves both numbers.
constexpr std::size_t kBlackWhiteURLBaseEntry = 8;

// The helpers are those of the framework vectors that the record vectors derive from.
constexpr const void* kBytes = uvo::vector_helper_of<uvo::types::vector_t<std::uint8_t>>();
// A vector helper goes with the type code of the element: kBytes with kCodeU8, this one with
// kCodeU32 and kU16Strings with kCodeU16String.
constexpr const void* kU32s = uvo::vector_helper_of<uvo::types::vector_t<std::uint32_t>>();
constexpr const void* kU16Strings = uvo::vector_helper_of<uvo::types::vector_t<uvo::types::u16string_t>>();

// Only the slot's address is taken, so the reference can be a constant before meta_table is
// defined.
constexpr type_ref_t kApplicationInfoRef =
    make_record_ref(kRefNested, sizeof(ApplicationInfo), &meta_table[kApplicationInfoEntry]);
constexpr type_ref_t kBlackWhiteURLBaseRef =
    make_record_ref(kRefBase, sizeof(WebNetStatBlackWhiteURLBase), &meta_table[kBlackWhiteURLBaseEntry]);

// The hashes are vectors, so 32 is the size of the vector object inside the record and not the
// hash length; that is why both rows have it. The record ends at 72 + 48 = 120 bytes, the room
// that the lists below leave for application.
constexpr field_info_t kApplicationInfoFields[] = {
    make_field(kCodeU8, "fileHashMd5", kFieldVector, 0, 32, kBytes),
    make_field(kCodeU8, "fileHashSha256", kFieldVector, 32, 32, kBytes),
    make_field(kCodeU64, "fileSize", kFieldPlain, 64, 8),
    make_field(kCodeU16String, "fileName", kFieldPlain, 72, 48),
    end_of_fields,
};

// domain is a single byte at 48, and referer is aligned up to 56. The base ends at 56 + 48 = 104,
// where the fields of WebNetStatWhiteURLStat begin.
constexpr field_info_t kWebNetStatBlackWhiteURLBaseFields[] = {
    make_field(kCodeString, "url", kFieldPlain, 0, 48),
    make_field(kCodeBool, "domain", kFieldPlain, 48, 1),
    make_field(kCodeString, "referer", kFieldPlain, 56, 48),
    end_of_fields,
};

// client takes one byte at 160, and application is aligned up to 168. Its size is 0 here because
// the reference supplies it.
constexpr field_info_t kDeterministicAntiMalwareStatFields[] = {
    make_field(kCodeString, "url", kFieldPlain, 0, 48),
    make_field(kCodeString, "referer", kFieldPlain, 48, 48),
    make_field(kCodeDateTime, "dbStamp", kFieldPlain, 96, 8),
    make_field(kCodeU64, "recordId", kFieldPlain, 104, 8),
    make_field(kCodeString, "hostIp", kFieldPlain, 112, 48),
    make_field(kCodeU8, "client", kFieldPlain, 160, 1),
    make_field(ApplicationInfo::type_id, "application", kFieldNested, 168, 0, &kApplicationInfoRef),
    end_of_fields,
};

// application covers 152 + 120 = 272, where dbStamp starts. If ApplicationInfo grows, the offsets
// of dbStamp, flags, redirectChains and verdict must be raised too.
constexpr field_info_t kCloudAntiPhishingStatFields[] = {
    make_field(kCodeString, "url", kFieldPlain, 0, 48),
    make_field(kCodeString, "referer", kFieldPlain, 48, 48),
    make_field(kCodeString, "hostIp", kFieldPlain, 96, 48),
    make_field(kCodeU8, "client", kFieldPlain, 144, 1),
    make_field(ApplicationInfo::type_id, "application", kFieldNested, 152, 0, &kApplicationInfoRef),
    make_field(kCodeDateTime, "dbStamp", kFieldPlain, 272, 8),
    make_field(kCodeU32, "flags", kFieldPlain, 280, 4),
    make_field(kCodeU16String, "redirectChains", kFieldVector, 288, 32, kU16Strings),
    make_field(kCodeString, "verdict", kFieldPlain, 320, 48),
    end_of_fields,
};

// The offsets match CloudAntiPhishingStat up to application; from 272 on the two records differ.
constexpr field_info_t kCloudAntiMalwareStatFields[] = {
    make_field(kCodeString, "url", kFieldPlain, 0, 48),
    make_field(kCodeString, "referer", kFieldPlain, 48, 48),
    make_field(kCodeString, "hostIp", kFieldPlain, 96, 48),
    make_field(kCodeU8, "client", kFieldPlain, 144, 1),
    make_field(ApplicationInfo::type_id, "application", kFieldNested, 152, 0, &kApplicationInfoRef),
    make_field(kCodeBool, "silent", kFieldPlain, 272, 1),
    make_field(kCodeString, "verdict", kFieldPlain, 280, 48),
    end_of_fields,
};

// dbStamp has the code kCodeU64 here but kCodeDateTime in the other lists that contain it. Both
// take 8 bytes, so the offsets do not show the difference.
constexpr field_info_t kHttpHeuristicAntiPhishingStatFields[] = {
    make_field(kCodeString, "url", kFieldPlain, 0, 48),
    make_field(kCodeString, "referer", kFieldPlain, 48, 48),
    make_field(kCodeString, "hostIp", kFieldPlain, 96, 48),
    make_field(kCodeU64, "dbStamp", kFieldPlain, 144, 8),
    make_field(kCodeString, "target", kFieldPlain, 152, 48),
    make_field(kCodeValue64, "weight", kFieldPlain, 200, 8),
    make_field(kCodeBool, "silent", kFieldPlain, 208, 1),
    make_field(kCodeU8, "confidence", kFieldPlain, 209, 1),
    make_field(ApplicationInfo::type_id, "application", kFieldNested, 216, 0, &kApplicationInfoRef),
    end_of_fields,
};

// interceptedByPlugin follows application at 168 + 120 = 288, and the vector after this single
// byte is aligned up to 296.
constexpr field_info_t kDeterministicAntiPhishingStatFields[] = {
    make_field(kCodeString, "url", kFieldPlain, 0, 48),
    make_field(kCodeString, "referer", kFieldPlain, 48, 48),
    make_field(kCodeString, "hostIp", kFieldPlain, 96, 48),
    make_field(kCodeDateTime, "dbStamp", kFieldPlain, 144, 8),
    make_field(kCodeU64, "dbRecordId", kFieldPlain, 152, 8),
    make_field(kCodeU8, "client", kFieldPlain, 160, 1),
    make_field(ApplicationInfo::type_id, "application", kFieldNested, 168, 0, &kApplicationInfoRef),
    make_field(kCodeBool, "interceptedByPlugin", kFieldPlain, 288, 1),
    make_field(kCodeU16String, "redirectChains", kFieldVector, 296, 32, kU16Strings),
    end_of_fields,
};

// The base entry comes first, at offset 0 and without a name. The record's own offsets count from
// the start of the whole object, so they begin at 104 and not at 0.
constexpr field_info_t kWebNetStatWhiteURLStatFields[] = {
    make_field(WebNetStatBlackWhiteURLBase::type_id, nullptr, kFieldBase, 0, 0, &kBlackWhiteURLBaseRef),
    make_field(kCodeU8, "blockedBy", kFieldPlain, 104, 1),
    make_field(kCodeU8, "action", kFieldPlain, 105, 1),
    end_of_fields,
};

// categories takes 32 bytes however many values it holds, since the elements are not counted in
// the field's size.
constexpr field_info_t kWebNetStatUrlFltStatFields[] = {
    make_field(kCodeU32, "componentId", kFieldPlain, 0, 4),
    make_field(kCodeU32, "typeId", kFieldPlain, 4, 4),
    make_field(kCodeString, "url", kFieldPlain, 8, 48),
    make_field(kCodeU8, "reason", kFieldPlain, 56, 1),
    make_field(kCodeU32, "reasonInfo", kFieldPlain, 60, 4),
    make_field(kCodeU16, "version", kFieldPlain, 64, 2),
    make_field(kCodeString, "hostIp", kFieldPlain, 72, 48),
    make_field(kCodeString, "referer", kFieldPlain, 120, 48),
    make_field(kCodeU32, "categories", kFieldVector, 168, 32, kU32s),
    end_of_fields,
};

// Type, id, name and field list must belong to the same record. The entry stays non-const because
// meta_table stores pointers to non-const meta_info_t.
constinit meta_entry_t<DeterministicAntiMalwareStat> kDeterministicAntiMalwareMeta{
    DeterministicAntiMalwareStat::type_id, "DeterministicAntiMalwareStat", kDeterministicAntiMalwareStatFields};
constinit meta_entry_t<CloudAntiPhishingStat> kCloudAntiPhishingMeta{
    CloudAntiPhishingStat::type_id, "CloudAntiPhishingStat", kCloudAntiPhishingStatFields};
constinit meta_entry_t<CloudAntiMalwareStat> kCloudAntiMalwareMeta{
    CloudAntiMalwareStat::type_id, "CloudAntiMalwareStat", kCloudAntiMalwareStatFields};
constinit meta_entry_t<HttpHeuristicAntiPhishingStat> kHttpHeuristicAntiPhishingMeta{
    HttpHeuristicAntiPhishingStat::type_id, "HttpHeuristicAntiPhishingStat", kHttpHeuristicAntiPhishingStatFields};
constinit meta_entry_t<DeterministicAntiPhishingStat> kDeterministicAntiPhishingMeta{
    DeterministicAntiPhishingStat::type_id, "DeterministicAntiPhishingStat", kDeterministicAntiPhishingStatFields};
constinit meta_entry_t<WebNetStatWhiteURLStat> kWhiteURLMeta{
    WebNetStatWhiteURLStat::type_id, "WebNetStatWhiteURLStat", kWebNetStatWhiteURLStatFields};
constinit meta_entry_t<WebNetStatUrlFltStat> kUrlFltMeta{
    WebNetStatUrlFltStat::type_id, "WebNetStatUrlFltStat", kWebNetStatUrlFltStatFields};
constinit meta_entry_t<ApplicationInfo> kApplicationInfoMeta{
    ApplicationInfo::type_id, "ApplicationInfo", kApplicationInfoFields};
constinit meta_entry_t<WebNetStatBlackWhiteURLBase> kBlackWhiteURLBaseMeta{
    WebNetStatBlackWhiteURLBase::type_id, "WebNetStatBlackWhiteURLBase", kWebNetStatBlackWhiteURLBaseFields};

}  // namespace

// Rows 7 and 8 must remain ApplicationInfo and the URL base, as the entry constants at the top
// say. A list shorter than kMetaTableSize would end in null pointers.
constinit meta_info_t* const meta_table[kMetaTableSize] = {
    &kDeterministicAntiMalwareMeta.info,  &kCloudAntiPhishingMeta.info, &kCloudAntiMalwareMeta.info,
    &kHttpHeuristicAntiPhishingMeta.info, &kDeterministicAntiPhishingMeta.info, &kWhiteURLMeta.info,
    &kUrlFltMeta.info,                    &kApplicationInfoMeta.info,   &kBlackWhiteURLBaseMeta.info,
};

}  // namespace webnetstat
