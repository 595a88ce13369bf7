/*
 * Checks the schema tables for records and the containers built from them. The first tests compare
 * what krvSchemaDefs and krvSchemaDef return with counts, samples and constants written out here,
 * relying on one rule: a field id holds its type in the upper 16 bits and its position in the
 * lower 16. Later tests call a schema's builder, fill the record from field positions, send it
 * through a version 5 stream and compare what comes back. Filling and checking state the same
 * formulas separately, so both must change together. Smart pointers own records and streams, so an
 * early return still frees them.
 */
#include "KorvalinFields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <set>
#include <string>
#include <vector>

namespace {

// One row per record kind. The count is exact while the samples are picks, so a field added at the
// end of a kind changes the count and nothing else in its row.
struct KindCase {
    const char *kind;
    // False means that no field of the kind has a name or flags, and its container has no name
    // either.
    bool named;
    // Changing a kind's size means changing this number and also the total of 980 fields and, for
    // some kinds, the count used by NewRecordsStreamEveryFieldEmpty.
    uint32_t count;
    // The lower 16 bits of a sample's id pick the field it is compared with, so samples may skip
    // fields and come in any order. UDM_TRANSFER lists 0x90056 before 0x10049, which are positions
    // 86 and 73.
    std::vector<KRV_FIELD_DEF> samples; // name null and flags 0 for unnamed kinds
};

// Field counts of every kind and spot values, misspelt wire names included.
const std::vector<KindCase> &kindCases() {
    // clang-format off
    static const std::vector<KindCase> cases = {
        {"CLOUD_ARCHIVE", true, 17,
         {{0x70000, "ArchiveId", 0x10}, {0x70002, "JobId", 0x40}, {0xA000F, "SqlLastUpdateTime", 0x80},
          {0x70010, "Lid", 0x40}}},
        {"CLOUD_NOTIFICATION", false, 10, {{0x10000}, {0x70005}, {0x10009}}},
        {"CLOUD_CUI_LOCAL_PLUGIN", true, 16,
         {{0x10000, "Template", 0}, {0x70009, "AppVersionMinor", 0}, {0x7000F, "AppProfile", 0}}},
        {"CLOUD_HEARTBEAT", false, 10, {{0x70003}, {0xA0007}, {0x10009}}},
        {"CLOUD_VANTOREL_PLUGIN", false, 10, {{0x10000}, {0x60007}, {0x70009}}},
        {"CLOUD_OPERATION", false, 9, {{0x70002}, {0x10007}, {0x70008}}},
        {"RENDER_PLUIGIN", true, 19,
         {{0x70000, "Index", 0}, {0x80006, "RenderCreditsPerHr", 0}, {0x10008, nullptr, 0},
          {0x7000B, "Class", 0}, {0x70012, nullptr, 0}}},
        {"CLOUD_SYNC_SIGNATURE", false, 4, {{0x70000}, {0x60002}, {0xA0003}}},
        {"CLOUD_SYNC_SIGNATURE_FILE", false, 5, {{0xA0002}, {0x10003}, {0x70004}}},
        {"CLOUD_SLICE_QUERY", false, 13, {{0x70000}, {0x60009}, {0xA000B}, {0x6000C}}},
        {"CLOUD_SYNC", true, 37,
         {{0x70000, "Sid", 0}, {0x70008, "UserShaq", 0}, {0x70009, nullptr, 0}, {0xA000B, "Size", 0},
          {0x60021, "SignatureBuffer", 0}, {0x70024, "BaseSubFolder", 0}}},
        {"UDM_SERVER_ENTRY", false, 12, {{0x70000}, {0x10006}, {0xA000B}}},
        {"UDM_TRANSFER", false, 95,
         {{0x70000}, {0x60007}, {0x8002B}, {0x90031}, {0x90032}, {0x90038}, {0x90039}, {0x90056},
          {0x10049}, {0x1005E}}},
        {"UDM_SYNC_CLIENT_FILE", true, 6,
         {{0x70000, "Key", 0x10}, {0x70001, "Sha1File", 0x40}, {0x60002, "PathUtf8", 0},
          {0x10005, "LastAccessTime", 0}}},
        {"UDM_SYNC_FILE", true, 9,
         {{0x70000, "Key", 0x10}, {0x60002, "RefPathUtf8", 0}, {0x70006, "Sha1", 0x40},
          {0x70007, "UserPathSha1", 0x40}}},
        {"UDM_SYNC_HEAD", true, 22,
         {{0x70000, "Key", 0x10}, {0xA0006, "TotalSize", 0}, {0x7000F, nullptr, 0},
          {0xA0011, "SqlLastUpdateTime", 0x80}, {0x70015, "ZRP", 0}}},
        {"UDM_SYNC_REQUEST", false, 17, {{0x60007}, {0x1000D}, {0xA000F}, {0x70010}}},
        {"UDM_PACK_ENTRY", false, 4, {{0x60000}, {0x70001}, {0x10003}}},
        {"UDM_SYNC_MESSAGE", false, 4, {{0x10000}, {0x60003}}},
        {"UDM_WATCHDOG_ENTRY", false, 4, {{0x90000}, {0x90001}, {0xA0002}, {0x10003}}},
        {"CLOUD_EVENT", false, 15, {{0x10000}, {0x60008}, {0x7000B}, {0x1000E}}},
        {"GPU_CARD", true, 27,
         {{0x10000, "index", 0}, {0x1000A, "flags", 0}, {0x70013, nullptr, 0}, {0x10015, "guRenderer", 0},
          {0x8001A, "octaneScore", 0}}},
        {"AE_COMP", false, 20, {{0x10000}, {0x7000F}, {0x70013}}},
        {"BENCHMARK_OID", true, 25,
         {{0x70000, "Hostname", 0x10}, {0x10004, "MemoryGPS", 0}, {0xA000E, nullptr, 0},
          {0x10014, "InstallerCounter", 0}, {0x10018, nullptr, 0}}},
        {"RENDER_ACCOUNT", true, 62,
         {{0x70000, "ZRP", 0x10}, {0x70003, "FullName", 0x402}, {0x70006, "Md5Password", 0x6},
          {0x70007, "Email", 0x6}, {0x10008, "NumJobsSubmited", 0}, {0x10009, "Flags", 0x4},
          {0x70011, "StudioName", 0x440}, {0x8002B, nullptr, 0}, {0x90034, nullptr, 0},
          {0xA0037, "SqlLastUpdateTime", 0x80}, {0xA003D, "ArchiveStorage", 0}}},
        {"CLOUD_LOGIN", false, 97, {{0x70000}, {0x10001}, {0xA002E}, {0x8004A}, {0x10055}, {0x70060}}},
        {"CLOUD_JOB", true, 241,
         {{0x70000, "QID", 0x10}, {0x70001, "CID", 0x42}, {0x10007, "State", 0x40},
          {0x1000C, "QueuePostion", 0}, {0x7001A, "ServerRoorDir", 0}, {0x0001E, "StartFrame", 0x2},
          {0x6002A, nullptr, 0}, {0x7002E, "StudioName", 0x442}, {0x70045, "ProfessiveFile", 0},
          {0x80067, "Uploadrate", 0}, {0xA007A, "SqlLastUpdateTime", 0x80}, {0x600B0, nullptr, 0},
          {0x600B2, nullptr, 0}, {0x600B3, nullptr, 0}, {0x700BB, "OpenRenderVolumeId", 0x40},
          {0x100BE, "SyncProtocolEffeciency", 0}, {0x100C4, "RemaingTime", 0},
          {0x100C6, "RenderOutput", 0}, {0x100E5, "numPackFilesRecieved", 0}, {0x700F0, "ServerLogWIP", 0}}},
        {"CLOUD_QUEUE_QUERY", false, 59, {{0x70000}, {0x8001E}, {0xA0029}, {0x60030}, {0xA003A}}},
        {"CLOUD_JOB_REQUEST", false, 29, {{0x70000}, {0x60005}, {0x10007}, {0x6000F}, {0x7001C}}},
        {"CLOUD_REQUEST", false, 48, {{0x70000}, {0x60019}, {0x70024}, {0x60026}, {0x8002C}, {0xA002F}}},
        {"CLOUD_JOB_RESUBMIT", false, 14, {{0x10000}, {0x70008}, {0x7000D}}},
        {"CLOUD_SSE_INIT", false, 4, {{0x70000}, {0x10002}, {0x90003}}},
        {"SCENE_ASSET_FILE", false, 6, {{0x10000}, {0x70003}, {0xA0005}}},
        {"JOB_TAKE", false, 10, {{0x70000}, {0x10005}, {0x10009}}},
    };
    // clang-format on
    return cases;
}

// Turns a name into a std::string so that EXPECT_EQ compares characters and not addresses. Null
// becomes (none), since a std::string must not be built from null; two null names therefore count
// as equal. It serves container strings as well as field names.
std::string text(const char *name) {
    return name ? name : "(none)";
}

// Deleter that lets a unique_ptr give a container back through kivContainerDestroy. unique_ptr
// does not call it for null, so a build that returned nothing needs no special care.
struct Destroy {
    // The file and line passed on are those of this line, wherever the record's scope happens to
    // end.
    void operator()(KIV_CONTAINER *record) const { kivContainerDestroy(record, __FILE__, __LINE__); }
};
using Record = std::unique_ptr<KIV_CONTAINER, Destroy>;

struct FreeStream {
    void operator()(uint8_t *stream) const { kivContainerStreamFree(stream); }
};
using Stream = std::unique_ptr<uint8_t, FreeStream>;

// Serializes a record and copies the bytes into a string, so the stream can be freed at once and
// two streams can be compared with ==. A null stream gives an empty string; callers that read
// words from the result check its size first.
std::string streamOf(KIV_CONTAINER *record) {
    uint32_t length = 0;
    Stream stream(kivContainerStreamCreateV5(record, &length, __FILE__, __LINE__));
    // The length is passed because the bytes hold zeros: the first word is 5, stored as 05 00 00
    // 00, and a string built without a length would stop after one byte.
    return stream ? std::string(reinterpret_cast<const char *>(stream.get()), length) : std::string();
}

// Reads a stream back into a record that the caller owns. The result can be null, which is why
// callers assert on it before using it.
Record fromStream(const std::string &bytes) {
    return Record(kivContainerFromStream(bytes.data(), uint32_t(bytes.size()), "test", __FILE__, __LINE__));
}

// Builds a 32-bit number with the lowest byte first, one byte at a time, so the result depends
// neither on the host's byte order nor on alignment. F1 00 00 00 gives 0xF1, which is 241. Nothing
// here checks the end of the string: at + 4 must not exceed its size.
uint32_t littleEndianWord(const std::string &bytes, size_t at) {
    // Unsigned bytes matter here: with a signed char, 0xF1 would be -15 and its sign bits would
    // spread over the upper bytes of the result.
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data()) + at;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Binary values with a NUL and high bytes inside.
std::string binaryValue(uint32_t index) {
    // The explicit 3 keeps the NUL and what follows; without it the literal would end after b.
    // Index 12 gives five bytes: b, 00, FF, 1 and 2.
    return std::string("b\0\xFF", 3) + std::to_string(index);
}
// The é is two bytes in UTF-8, so a conversion of the text on the way would show. The kind in
// front separates records and the index separates fields: position 0 of CLOUD_JOB gets "CLOUD_JOB
// é 0".
std::string stringValue(const char *kind, uint32_t index) {
    return std::string(kind) + " \xC3\xA9 " + std::to_string(index);
}

// Gives every field of a record a value of its type that differs from its
// neighbours' and uses the type's full width; pointers are left alone.
void fillEveryField(KIV_CONTAINER *record, const KRV_SCHEMA_DEF &def) {
    // The ASSERT and FAIL macros below return from this function alone, which is why it returns
    // void, and the caller goes on unless it asks HasFatalFailure.
    for (uint32_t i = 0; i < def.count; ++i) {
        KIV_CONTAINER_OID oid = def.fields[i].oid;
        // The upper half of the id is the type: 0x0001E >> 16 is 0 for INT and 0xA000B >> 16 is 10
        // for UINT64.
        switch (oid >> 16) {
        case KIV_CONTAINER_TYPE_INT:
            // Position 0 gets -2 and position 30 gets -32. The value is negated as a signed number
            // and then cast, so the upper 32 bits of the argument are all ones.
            ASSERT_EQ(kivContainerSet(record, oid, uint64_t(-int64_t(i) - 2)), 1);
            break;
        case KIV_CONTAINER_TYPE_UINT:
            // The top bit is set, so a signed reading would turn the value negative. Adding the
            // position leaves the top four bits alone, as a kind has far fewer than 2^28 fields.
            ASSERT_EQ(kivContainerSet(record, oid, 0xF0000000u + i), 1);
            break;
        case KIV_CONTAINER_TYPE_BINARY: {
            std::string bytes = binaryValue(i);
            ASSERT_EQ(kivContainerBinarySet(record, oid, bytes.data(), uint32_t(bytes.size())), 1);
            break;
        }
        case KIV_CONTAINER_TYPE_STRING:
            // The temporary text dies at the end of this statement, so the record has to keep
            // characters of its own for the later comparison.
            ASSERT_EQ(kivContainerSetString(record, oid, stringValue(def.kind, i).c_str()), 1);
            break;
        case KIV_CONTAINER_TYPE_DOUBLE:
            // One third has no finite binary form, so the value uses the full mantissa and
            // rounding on the way is visible. Position 0 gives -0.333..., position 1 gives
            // 0.666...
            ASSERT_EQ(kivContainerSetDouble(record, oid, -1.0 / 3.0 + i), 1);
            break;
        case KIV_CONTAINER_TYPE_UINT64:
            // Position 1 gives 0x8000000100000001: the top bit, the position in the high half and
            // again in the low half. Losing or swapping a half changes the value.
            ASSERT_EQ(kivContainerSetUint64(record, oid, (1ull << 63) | (uint64_t(i) << 32) | i), 1);
            break;
        // Pointers do not survive a stream (TransferCallbacksNeverTravel shows them coming back as
        // 0), so a value set here could not be found again after decoding.
        case KIV_CONTAINER_TYPE_POINTER:
            break;
        default:
            // A type without a case stops the fill, so a new field type cannot slip through the
            // round trip unfilled.
            FAIL() << std::hex << oid;
        }
    }
}

} // namespace

// Compares the schema with the hand-written rows in both directions: the number of kinds finds a
// kind that has no row, and the lookup by name finds a row that has no kind.
TEST(RecordSchema, EveryKindHasItsFieldsAndSpotValues) {
    uint32_t kinds = 0;
    krvSchemaDefs(&kinds);
    EXPECT_EQ(kinds, kindCases().size());
    for (const KindCase &c : kindCases()) {
        SCOPED_TRACE(c.kind);
        const KRV_SCHEMA_DEF *def = krvSchemaDef(c.kind);
        // A kind that is not found ends the test, since the lines below read through def.
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(def->named, c.named);
        ASSERT_EQ(def->count, c.count);
        for (const KRV_FIELD_DEF &sample : c.samples) {
            uint32_t index = sample.oid & 0xFFFF;
            // Guards the array access that follows: the sample 0xA000F of CLOUD_ARCHIVE has
            // position 15, which is below its 17 fields.
            ASSERT_LT(index, def->count);
            const KRV_FIELD_DEF &field = def->fields[index];
            // The position already led here, so what this adds is the type: a field that changed
            // from 0x7000F to 0x1000F keeps its place but fails.
            EXPECT_EQ(field.oid, sample.oid) << std::hex << sample.oid;
            // A sample with a null name demands that the field has none; 0x70009 of CLOUD_SYNC is
            // such a gap in a named kind.
            EXPECT_EQ(text(field.name), text(sample.name)) << std::hex << sample.oid;
            // The whole flag word must match, so an extra bit fails as surely as a lost one. The
            // 0x442 of StudioName in CLOUD_JOB includes the 0x40 that marks an indexed column in a
            // later test.
            EXPECT_EQ(field.flags, sample.flags) << std::hex << sample.oid;
        }
    }
}

// Checks the rules that hold across the schema without naming single fields, so new kinds are
// covered as soon as they are in the array.
TEST(RecordSchema, FieldsAreDenseTypedAndUniquelyNamed) {
    uint32_t kinds = 0;
    const KRV_SCHEMA_DEF *defs = krvSchemaDefs(&kinds);
    // Type numbers that may stand in the upper half of an id: INT 0, UINT 1, BINARY 6, STRING 7,
    // DOUBLE 8, POINTER 9 and UINT64 10. The values 2 to 5 must not occur in a schema.
    const std::set<uint32_t> types = {0, 1, 6, 7, 8, 9, 10};
    uint32_t total = 0;
    for (uint32_t k = 0; k < kinds; ++k) {
        const KRV_SCHEMA_DEF &def = defs[k];
        SCOPED_TRACE(def.kind);
        // A new set for each kind: names are unique within a kind, not across kinds. CLOUD_JOB and
        // RENDER_ACCOUNT both have a CID.
        std::set<std::string> names;
        for (uint32_t i = 0; i < def.count; ++i) {
            const KRV_FIELD_DEF &field = def.fields[i];
            // The position in the id equals the place in the array, with no gaps. Other tests rely
            // on this when they go from an id to its field by masking instead of searching.
            EXPECT_EQ(field.oid & 0xFFFF, i);
            EXPECT_EQ(types.count(field.oid >> 16), 1u) << std::hex << field.oid;
            // Unnamed is a property of the kind as a whole: a single name or flag in one of its
            // fields fails.
            if (!def.named) {
                EXPECT_EQ(field.name, nullptr);
                EXPECT_EQ(field.flags, 0u);
            } else if (field.name != nullptr) {
                // insert reports false when the name was there already. The comparison is exact,
                // so names that differ in letter case count as different, and the condition above
                // lets a named kind have fields without a name.
                EXPECT_TRUE(names.insert(field.name).second) << "duplicate " << field.name;
            }
        }
        total += def.count;
    }
    // The sum of the counts in the kind rows, 17 + 10 + 16 and so on up to 10 for JOB_TAKE. Adding
    // or dropping a field in one kind changes it.
    EXPECT_EQ(total, 980u);
}

// Ties the KRV_ constants to the schema entries they stand for. A constant passes when its
// position exists in the kind, the field there has the same id, the type is as listed and the wire
// name matches. CLOUD_REQUEST has a second group of constants, those beginning with
// KRV_FOOTAGE_ROW_, which point into the same field list.
TEST(RecordSchema, NamedFieldIdsAreFieldsOfTheirKind) {
    struct Case {
        const char *kind;
        KIV_CONTAINER_OID oid;
        // Written out separately from the id, so a constant with a wrong upper half cannot confirm
        // itself.
        uint32_t type;
        const char *name; // null in unnamed kinds
    };
    // Short names keep a row of the table on one line. INT has none because no constant in the
    // table has that type.
    const uint32_t u32 = KIV_CONTAINER_TYPE_UINT, u64 = KIV_CONTAINER_TYPE_UINT64,
                   str = KIV_CONTAINER_TYPE_STRING, bin = KIV_CONTAINER_TYPE_BINARY,
                   dbl = KIV_CONTAINER_TYPE_DOUBLE, ptr = KIV_CONTAINER_TYPE_POINTER;
    // clang-format off
    const Case cases[] = {
        {"CLOUD_JOB", KRV_CLOUD_JOB_QID, str, "QID"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_RENDER_OUTPUT, u32, "RenderOutput"},
        {"GPU_CARD", KRV_GPU_CARD_FLAGS, u32, "flags"},
        {"CLOUD_OPERATION", KRV_CLOUD_OPERATION_HOST, str, nullptr},
        {"CLOUD_OPERATION", KRV_CLOUD_OPERATION_PORT, u32, nullptr},
        {"CLOUD_OPERATION", KRV_CLOUD_OPERATION_ID, str, nullptr},
        {"CLOUD_OPERATION", KRV_CLOUD_OPERATION_KIND, u32, nullptr},
        {"CLOUD_OPERATION", KRV_CLOUD_OPERATION_FLAGS, u32, nullptr},
        {"CLOUD_OPERATION", KRV_CLOUD_OPERATION_NAME, str, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_ID, str, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_OPERATION, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_TOTAL_BYTES, u64, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_DONE_BYTES, u64, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_FLAGS, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_PERCENT, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_START_TIME, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_PROGRESS_TEXT, str, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_SECONDS_LEFT, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_SESSION_ID, str, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_RATE, dbl, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_PEAK_RATE, dbl, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_PROTOCOL, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_LAST_PROGRESS, u32, nullptr},
        {"UDM_WATCHDOG_ENTRY", KRV_UDM_WATCHDOG_ENTRY_CONN, ptr, nullptr},
        {"UDM_WATCHDOG_ENTRY", KRV_UDM_WATCHDOG_ENTRY_TRANSFER, ptr, nullptr},
        {"UDM_WATCHDOG_ENTRY", KRV_UDM_WATCHDOG_ENTRY_BYTES, u64, nullptr},
        {"UDM_WATCHDOG_ENTRY", KRV_UDM_WATCHDOG_ENTRY_FLAGS, u32, nullptr},
        {"UDM_SYNC_CLIENT_FILE", KRV_UDM_SYNC_CLIENT_FILE_KEY, str, "Key"},
        {"UDM_SYNC_CLIENT_FILE", KRV_UDM_SYNC_CLIENT_FILE_SHA1_FILE, str, "Sha1File"},
        {"UDM_SYNC_CLIENT_FILE", KRV_UDM_SYNC_CLIENT_FILE_PATH_UTF8, bin, "PathUtf8"},
        {"UDM_SYNC_CLIENT_FILE", KRV_UDM_SYNC_CLIENT_FILE_MOD_TIME, u32, "ModTime"},
        {"UDM_SYNC_CLIENT_FILE", KRV_UDM_SYNC_CLIENT_FILE_SIZE, u64, "Size"},
        {"UDM_SYNC_CLIENT_FILE", KRV_UDM_SYNC_CLIENT_FILE_LAST_ACCESS_TIME, u32, "LastAccessTime"},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_SECOND_KEY, str, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_CID, str, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_UID, str, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_LID, str, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_QUEUE_ID, str, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_CALLER_RECORD, bin, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_SOURCE_SIZE, u64, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_LIST_RECORDS, bin, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_STATE, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_SOURCE, str, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_TARGET, str, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_HOST, str, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_PORT, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_CREATED, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_COMPUTER, str, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_KIND, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_CALLER_FLAGS, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_RESULT, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_PRIORITY, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_CALLBACK, ptr, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_CALLBACK_DATA, ptr, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_SLICE_INDEX, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_LAST_SEEN, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_REASON, str, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_LIST_FILE, str, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_CPU_COUNT, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_TOOL_PID, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_ONE, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_FLAGS2, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_CLIENT_TYPE, u32, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_HOST, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_PORT, u32, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_INTERFACE_VERSION, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_ZRP, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_CID, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_USER_NAME, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_PASSWORD_MD5, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_LEASES, bin, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_FLAGS, u32, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_ONE, u32, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_STUDIO, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_COMPUTER, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_ASSIGNED_LEASE, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_TEMP_FREE_BYTES, u64, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_POOLS, bin, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_RENDER_PLUGINS, bin, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_CLIENT_TYPE, u32, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_CLIENT_VERSION, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_PRIORITY_NAMES, bin, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_DIRECTORY_SERVER, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_TYPED_PASSWORD, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_BUILD, u32, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_LOCALE, str, nullptr},
        {"CLOUD_REQUEST", KRV_CLOUD_REQUEST_STATE, u32, nullptr},
        {"CLOUD_REQUEST", KRV_CLOUD_REQUEST_JOB, str, nullptr},
        {"CLOUD_REQUEST", KRV_CLOUD_REQUEST_PRIORITY, u32, nullptr},
        {"CLOUD_REQUEST", KRV_CLOUD_REQUEST_SLICE, u32, nullptr},
        {"CLOUD_REQUEST", KRV_CLOUD_REQUEST_POOLS, str, nullptr},
        {"CLOUD_REQUEST", KRV_CLOUD_REQUEST_PREVIEW, bin, nullptr},
        {"CLOUD_REQUEST", KRV_CLOUD_REQUEST_VALUE1, u32, nullptr},
        {"CLOUD_REQUEST", KRV_CLOUD_REQUEST_VALUE2, u32, nullptr},
        {"CLOUD_REQUEST", KRV_CLOUD_REQUEST_TEXT, str, nullptr},
        {"CLOUD_REQUEST", KRV_CLOUD_REQUEST_OPTION, u32, nullptr},
        {"CLOUD_REQUEST", KRV_CLOUD_REQUEST_DATA, bin, nullptr},
        {"CLOUD_REQUEST", KRV_CLOUD_REQUEST_TEXT2, str, nullptr},
        {"CLOUD_REQUEST", KRV_CLOUD_REQUEST_TEXT3, str, nullptr},
        {"CLOUD_REQUEST", KRV_CLOUD_REQUEST_UPLOAD_RATE, dbl, nullptr},
        {"CLOUD_REQUEST", KRV_CLOUD_REQUEST_DOWNLOAD_RATE, dbl, nullptr},
        {"CLOUD_JOB_REQUEST", KRV_CLOUD_JOB_REQUEST_QID, str, nullptr},
        {"CLOUD_JOB_REQUEST", KRV_CLOUD_JOB_REQUEST_CID, str, nullptr},
        {"CLOUD_JOB_REQUEST", KRV_CLOUD_JOB_REQUEST_UID, str, nullptr},
        {"CLOUD_JOB_REQUEST", KRV_CLOUD_JOB_REQUEST_LID, str, nullptr},
        {"CLOUD_JOB_REQUEST", KRV_CLOUD_JOB_REQUEST_JOB_ID, str, nullptr},
        {"CLOUD_JOB_REQUEST", KRV_CLOUD_JOB_REQUEST_FLAGS, u32, nullptr},
        {"CLOUD_SLICE_QUERY", KRV_CLOUD_SLICE_QUERY_JOB_ID, str, nullptr},
        {"CLOUD_SLICE_QUERY", KRV_CLOUD_SLICE_QUERY_VALUE, u64, nullptr},
        {"CLOUD_SLICE_QUERY", KRV_CLOUD_SLICE_QUERY_DATA, bin, nullptr},
        {"CLOUD_SYNC", KRV_CLOUD_SYNC_CID, str, "Cid"},
        {"CLOUD_SYNC", KRV_CLOUD_SYNC_NAME, str, "SyncName"},
        {"CLOUD_SYNC", KRV_CLOUD_SYNC_SERVER_PATH, str, "ServerPath"},
        {"CLOUD_SYNC", KRV_CLOUD_SYNC_STATUS, u32, "Status"},
        {"CLOUD_SYNC", KRV_CLOUD_SYNC_FLAGS, u32, "Flags"},
        {"CLOUD_SYNC", KRV_CLOUD_SYNC_USER_SHAQ, str, "UserShaq"},
        {"CLOUD_SYNC", KRV_CLOUD_SYNC_QID, str, "Qid"},
        {"CLOUD_SYNC", KRV_CLOUD_SYNC_SIZE, u64, "Size"},
        {"CLOUD_SYNC", KRV_CLOUD_SYNC_OPERATION_ID, str, "OperationId"},
        {"CLOUD_SYNC", KRV_CLOUD_SYNC_RENDER_REF_COUNT, u32, "RenderRefCount"},
        {"CLOUD_SYNC", KRV_CLOUD_SYNC_SIGNATURE_BUFFER, bin, "SignatureBuffer"},
        {"CLOUD_SYNC", KRV_CLOUD_SYNC_KEY_SOURCE, str, "KeySource"},
        {"CLOUD_SYNC", KRV_CLOUD_SYNC_ZRP, str, "Zrp"},
        {"CLOUD_SYNC", KRV_CLOUD_SYNC_BASE_SUB_FOLDER, str, "BaseSubFolder"},
        {"RENDER_ACCOUNT", KRV_RENDER_ACCOUNT_ZRP, str, "ZRP"},
        {"RENDER_ACCOUNT", KRV_RENDER_ACCOUNT_CID, str, "CID"},
        {"RENDER_ACCOUNT", KRV_RENDER_ACCOUNT_EMAIL_NOTIFY, u32, "UserEmailNotify"},
        {"RENDER_ACCOUNT", KRV_RENDER_ACCOUNT_FULL_NAME, str, "FullName"},
        {"RENDER_ACCOUNT", KRV_RENDER_ACCOUNT_USER_NAME, str, "UserName"},
        {"RENDER_ACCOUNT", KRV_RENDER_ACCOUNT_MD5_PASSWORD, str, "Md5Password"},
        {"RENDER_ACCOUNT", KRV_RENDER_ACCOUNT_EMAIL, str, "Email"},
        {"RENDER_ACCOUNT", KRV_RENDER_ACCOUNT_CURRENT_PWD_MD5, str, "CurrentPwdMd5"},
        {"RENDER_ACCOUNT", KRV_RENDER_ACCOUNT_ASSIGNED_LID, str, "AssignedLid"},
        {"CLOUD_HEARTBEAT", KRV_CLOUD_HEARTBEAT_HOST, str, nullptr},
        {"CLOUD_HEARTBEAT", KRV_CLOUD_HEARTBEAT_PORT, u32, nullptr},
        {"CLOUD_HEARTBEAT", KRV_CLOUD_HEARTBEAT_CID, str, nullptr},
        {"CLOUD_HEARTBEAT", KRV_CLOUD_HEARTBEAT_ZRP, str, nullptr},
        {"CLOUD_HEARTBEAT", KRV_CLOUD_HEARTBEAT_LID, str, nullptr},
        {"CLOUD_HEARTBEAT", KRV_CLOUD_HEARTBEAT_TEMP_FREE_BYTES, u64, nullptr},
        {"CLOUD_HEARTBEAT", KRV_CLOUD_HEARTBEAT_TIME, u32, nullptr},
        {"CLOUD_QUEUE_QUERY", KRV_CLOUD_QUEUE_QUERY_CID, str, nullptr},
        {"CLOUD_QUEUE_QUERY", KRV_CLOUD_QUEUE_QUERY_ZRP, str, nullptr},
        {"CLOUD_QUEUE_QUERY", KRV_CLOUD_QUEUE_QUERY_FLAGS, u32, nullptr},
        {"CLOUD_QUEUE_QUERY", KRV_CLOUD_QUEUE_QUERY_SESSION_STAMP, str, nullptr},
        {"CLOUD_QUEUE_QUERY", KRV_CLOUD_QUEUE_QUERY_LID, str, nullptr},
        {"CLOUD_QUEUE_QUERY", KRV_CLOUD_QUEUE_QUERY_DOWNLOAD_NODE, str, nullptr},
        {"CLOUD_QUEUE_QUERY", KRV_CLOUD_QUEUE_QUERY_DOWNLOAD_FOLDER, str, nullptr},
        {"CLOUD_QUEUE_QUERY", KRV_CLOUD_QUEUE_QUERY_MARKER1, u32, nullptr},
        {"CLOUD_QUEUE_QUERY", KRV_CLOUD_QUEUE_QUERY_MARKER2, u32, nullptr},
        {"CLOUD_QUEUE_QUERY", KRV_CLOUD_QUEUE_QUERY_CLIENT_TYPE, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_FILE_DATA, bin, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_STREAMS_RUNNING, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_PASSPHRASE, str, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_WORK_FILE, str, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_GRANT_ID, str, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_STREAMS_COUNTED, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_SERVER_LIMIT, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_GRANTED_TIME, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_PACK_LIMIT, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_ARCHIVE_SIZE, u64, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_ARCHIVE_PATH, str, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_SAVED_PERCENT, dbl, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_NEXT_ATTEMPT, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_PACKETS, ptr, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_PACKET_QUEUE, ptr, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_OPEN_FILE, ptr, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_CONNECT_MS, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_STREAM_LIMIT, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_DURATION, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_NUMBERS_LEFT, u32, nullptr},
        {"UDM_SERVER_ENTRY", KRV_UDM_SERVER_HOST, str, nullptr},
        {"UDM_SERVER_ENTRY", KRV_UDM_SERVER_UPLOADS, u32, nullptr},
        {"UDM_SERVER_ENTRY", KRV_UDM_SERVER_DOWNLOADS, u32, nullptr},
        {"UDM_SERVER_ENTRY", KRV_UDM_SERVER_UPLOAD_BACKOFF, u32, nullptr},
        {"UDM_SERVER_ENTRY", KRV_UDM_SERVER_DOWNLOAD_BACKOFF, u32, nullptr},
        {"CLOUD_NOTIFICATION", KRV_NOTIFY_TIME, u32, nullptr},
        {"CLOUD_NOTIFICATION", KRV_NOTIFY_TYPE, u32, nullptr},
        {"CLOUD_NOTIFICATION", KRV_NOTIFY_JOB_ID, str, nullptr},
        {"CLOUD_NOTIFICATION", KRV_NOTIFY_LEVEL, u32, nullptr},
        {"CLOUD_NOTIFICATION", KRV_NOTIFY_TEXT, str, nullptr},
        {"CLOUD_NOTIFICATION", KRV_NOTIFY_SUBJECT, str, nullptr},
        {"UDM_SYNC_FILE", KRV_UDM_SYNC_FILE_PARENT_KEY, str, "ParentKey"},
        {"UDM_SYNC_FILE", KRV_UDM_SYNC_FILE_REF_PATH_UTF8, bin, "RefPathUtf8"},
        {"UDM_SYNC_FILE", KRV_UDM_SYNC_FILE_MOD_TIME, u32, "ModTime"},
        {"UDM_SYNC_FILE", KRV_UDM_SYNC_FILE_SIZE, u64, "Size"},
        {"UDM_SYNC_FILE", KRV_UDM_SYNC_FILE_FLAGS, u32, "Flags"},
        {"UDM_SYNC_FILE", KRV_UDM_SYNC_FILE_SHA1, str, "Sha1"},
        {"UDM_SYNC_FILE", KRV_UDM_SYNC_FILE_USER_PATH_SHA1, str, "UserPathSha1"},
        {"UDM_SYNC_REQUEST", KRV_UDM_SYNC_REQUEST_SESSION_ID, str, nullptr},
        {"UDM_SYNC_REQUEST", KRV_UDM_SYNC_REQUEST_OPERATION, u32, nullptr},
        {"UDM_SYNC_REQUEST", KRV_UDM_SYNC_REQUEST_RESULT, u32, nullptr},
        {"UDM_SYNC_REQUEST", KRV_UDM_SYNC_REQUEST_LOCAL_ROOT, str, nullptr},
        {"UDM_SYNC_REQUEST", KRV_UDM_SYNC_REQUEST_SERVER_ROOT, str, nullptr},
        {"UDM_SYNC_REQUEST", KRV_UDM_SYNC_REQUEST_FLAGS, u32, nullptr},
        {"UDM_SYNC_REQUEST", KRV_UDM_SYNC_REQUEST_SESSION_NAME, str, nullptr},
        {"UDM_SYNC_REQUEST", KRV_UDM_SYNC_REQUEST_DATA, bin, nullptr},
        {"UDM_SYNC_REQUEST", KRV_UDM_SYNC_REQUEST_QUEUE_ID, str, nullptr},
        {"UDM_SYNC_REQUEST", KRV_UDM_SYNC_REQUEST_LABEL, str, nullptr},
        {"UDM_SYNC_REQUEST", KRV_UDM_SYNC_REQUEST_PASS, u32, nullptr},
        {"UDM_SYNC_REQUEST", KRV_UDM_SYNC_REQUEST_PACKING_SIZE, u32, nullptr},
        {"UDM_SYNC_REQUEST", KRV_UDM_SYNC_REQUEST_THREAD_PERCENT, u32, nullptr},
        {"UDM_SYNC_REQUEST", KRV_UDM_SYNC_REQUEST_CLIENT_BUILD, u32, nullptr},
        {"UDM_SYNC_REQUEST", KRV_UDM_SYNC_REQUEST_SERVER_LEVEL, u32, nullptr},
        {"UDM_SYNC_REQUEST", KRV_UDM_SYNC_REQUEST_FILE_BYTES, u64, nullptr},
        {"UDM_SYNC_MESSAGE", KRV_UDM_SYNC_MESSAGE_FLAGS, u32, nullptr},
        {"UDM_SYNC_MESSAGE", KRV_UDM_SYNC_MESSAGE_OPERATION, u32, nullptr},
        {"UDM_SYNC_MESSAGE", KRV_UDM_SYNC_MESSAGE_CRC, u32, nullptr},
        {"UDM_SYNC_MESSAGE", KRV_UDM_SYNC_MESSAGE_DATA, bin, nullptr},
        {"CLOUD_JOB", KRV_CLOUD_JOB_JOB_ID, str, "JobId"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_SYNC_IGNORE_DIR_LIST, str, "SyncIgnoreDirList"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_CID, str, "CID"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_UID, str, "UID"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_FLAGS, u32, "Flags"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_TEMPLATE_ID, u32, "TemplateId"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_USER_NAME, str, "UserName"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_SCENE_FILE, str, "SceneFile"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_USER_OUTPUT_DIR, str, "UserOutputDir"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_USER_PROJECT_FOLDER, str, "UserProjectFolder"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_RENDER_COMMAND, str, "RenderCommand"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_TEMPLATE_OPTIONS, bin, "TemplateOptions"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_EXTRA_OPTIONS, str, "extraOptions"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_LID, str, "LID"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_VIDEO_OUTPUT_DIR, str, "VideoOutputDir"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_IMPERSONATED_CUSTOMER, str, "ImpersonatedCustomer"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_SUBMIT_NODE, str, "SubmitNode"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_OPERATIONS_ID, str, "OperationsID"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_SUBMIT_TIME, u32, "SubmitTime"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_PLATFORM, u32, "Platform"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_REMOVAL_METHOD, u32, "RemovalMethod"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_FLAGS2, u32, "Flags2"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_FLAGS3, u32, "Flags3"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_PROJECT_FOLDER_SIZE, u64, "ProjectFolderSize"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_CLIENT_TYPE, u32, "clientType"},
        {"CLOUD_JOB_REQUEST", KRV_CLOUD_JOB_REQUEST_JOB, bin, nullptr},
        {"CLOUD_JOB_REQUEST", KRV_CLOUD_JOB_REQUEST_HOST, str, nullptr},
        {"CLOUD_JOB_REQUEST", KRV_CLOUD_JOB_REQUEST_PORT, u32, nullptr},
        {"CLOUD_JOB_REQUEST", KRV_CLOUD_JOB_REQUEST_PROJECT_FOLDER, str, nullptr},
        {"CLOUD_JOB_REQUEST", KRV_CLOUD_JOB_REQUEST_OUTPUT_DIR, str, nullptr},
        {"CLOUD_JOB_REQUEST", KRV_CLOUD_JOB_REQUEST_USER_NAME, str, nullptr},
        {"CLOUD_JOB_REQUEST", KRV_CLOUD_JOB_REQUEST_IMPERSONATED, str, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_WRITE_FAILURES, u32, nullptr},
        {"UDM_TRANSFER", KRV_UDM_TRANSFER_READ_FAILURES, u32, nullptr},
        {"CLOUD_JOB", KRV_CLOUD_JOB_STATE, u32, "State"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_PRIORITY, u32, "Priority"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_DELIVERY_METHOD, u32, "DeliveryMethod"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_NUM_SLICES_READY, u32, "NumSlicesReady"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_NUM_SLICES_DOWNLOADED, u32, "NumSlicesDownloaded"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_NUM_SLICES, u32, "NumSlices"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_IMPERSONATED_ZRP, str, "ImpersonatedZrp"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_SQL_LAST_UPDATE_TIME, u64, "SqlLastUpdateTime"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_TAG_MASK, u32, "TagMask"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_TAG_FOLDER_PATH, str, "TagFolderPath"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_TAKE_NAME, str, "TakeName"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_ROOT_USER_PROJECT_FOLDER, str, "RootUserProjectFolder"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_NOTES, str, "Notes"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_VIDEO_FRAME_RATE, str, "VideoFrameRate"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_VIDEO_FRAME_RESOLUTION, str, "VideoFrameResolution"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_VIDEO_QUALITY, str, "VideoQuality"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_USER_PROFILE_PROJECT_NAME, str, "UserProfileProjectName"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_NUM_WOL_NODES, u32, "NumWolNodes"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_COLOR_ID, u32, "ColorID"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_VIDEO_FILE_FORMAT, str, "VideoFileFormat"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_RENDER_PLUGINS_USED, str, "RenderPluginsUsed"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_LOCAL_FARM_OUTPUT_DIR, str, "LocalFarmOutputDir"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_VM_PROFILE_NAME, str, "VmProfileName"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_VM_INSTANCE_PREFIX, str, "VmInstancePrefix"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_VM_CREATION_COUNT, u32, "VmCreationCount"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_VM_POOL, str, "VmPool"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_VANTOREL_JSON_JOB_OBJECT, str, "VantorelJsonJobObject"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_CLIENT_PLUGIN_LOG, str, "clientPluginLog"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_DYN_SLICE_TIME, u32, "dynSliceTime"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_MODIFIED_LOG, str, "modifiedLog"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_MODIFIED_JSON_OBJECT, str, "modifiedJsonObject"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_REMOVE_OPTION_LIST, str, "removeOptionList"},
        {"CLOUD_JOB_REQUEST", KRV_CLOUD_JOB_REQUEST_SCENE_FILE, str, nullptr},
        {"CLOUD_JOB_REQUEST", KRV_CLOUD_JOB_REQUEST_SLICE_INDEX, u32, nullptr},
        {"CLOUD_JOB_REQUEST", KRV_CLOUD_JOB_REQUEST_SOURCE, str, nullptr},
        {"CLOUD_JOB_REQUEST", KRV_CLOUD_JOB_REQUEST_VIDEO_SOURCE, str, nullptr},
        {"CLOUD_JOB_REQUEST", KRV_CLOUD_JOB_REQUEST_VIDEO_TARGET, str, nullptr},
        {"CLOUD_NOTIFICATION", KRV_NOTIFY_TARGET, str, nullptr},
        {"CLOUD_NOTIFICATION", KRV_NOTIFY_JOB_TEXT, str, nullptr},
        {"CLOUD_REQUEST", KRV_CLOUD_REQUEST_BYTES, u64, nullptr},
        // The fields named for the application.
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_STUDIO_PREFIX, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_ADMIN_MESSAGE, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_USER_PREFIX, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_FARM_NAME, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_FARM_ID, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_FARM_WEBSITE, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_LOGO, bin, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_USER_RENDER_PATH_PREFIX, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_SUPPORT_PAGE, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_PURCHASE_PAGE, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_CALCULATOR_PAGE, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_ROOT_PROJECTS, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_NODE_HOST_NAME, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_TRANSFER_PROTOCOL, u32, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_STUDIO_ACCOUNT_NAMES, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_FORUM_PAGE, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_INSTALLER_URL, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_CPU_POOLS, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_GPU_POOLS, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_PRIORITY_MASK, u32, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_NOTICE, bin, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_TRANSLATION, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_SETTINGS_CHOICES, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_WOL_MAX_NODES, u32, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_LEASE_RENDER_NODES, u32, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_TRAY_REPLY_TEXT, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_TRAY_REPLY_TEXT2, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_INSTALLER_TIMESTAMP, str, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_JOB_ID_FORMAT, u32, nullptr},
        {"CLOUD_LOGIN", KRV_CLOUD_LOGIN_JOB_ID_PREFIX, str, nullptr},
        {"RENDER_PLUIGIN", KRV_RENDER_PLUGIN_NAME, str, "Name"},
        {"RENDER_PLUIGIN", KRV_RENDER_PLUGIN_TEMPLATE, u32, "Template"},
        {"RENDER_PLUIGIN", KRV_RENDER_PLUGIN_PROFILE_LIST, str, "ProfileList"},
        {"CLOUD_QUEUE_QUERY", KRV_CLOUD_QUEUE_QUERY_SERVER_TIME, u32, nullptr},
        {"CLOUD_QUEUE_QUERY", KRV_CLOUD_QUEUE_QUERY_APP_PROFILES, str, nullptr},
        {"CLOUD_QUEUE_QUERY", KRV_CLOUD_QUEUE_QUERY_DELIVERY_METHODS, str, nullptr},
        {"CLOUD_QUEUE_QUERY", KRV_CLOUD_QUEUE_QUERY_FRAMES_AHEAD, u32, nullptr},
        {"CLOUD_QUEUE_QUERY", KRV_CLOUD_QUEUE_QUERY_TOTAL_CREDITS, u32, nullptr},
        {"CLOUD_QUEUE_QUERY", KRV_CLOUD_QUEUE_QUERY_PROJECT_CACHE_DAYS, u32, nullptr},
        {"CLOUD_QUEUE_QUERY", KRV_CLOUD_QUEUE_QUERY_CURRENCY, u32, nullptr},
        {"CLOUD_QUEUE_QUERY", KRV_CLOUD_QUEUE_QUERY_EVENTS, bin, nullptr},
        {"CLOUD_QUEUE_QUERY", KRV_CLOUD_QUEUE_QUERY_FARM_QUEUE, bin, nullptr},
        {"CLOUD_QUEUE_QUERY", KRV_CLOUD_QUEUE_QUERY_CURRENT_CREDITS, dbl, nullptr},
        {"CLOUD_QUEUE_QUERY", KRV_CLOUD_QUEUE_QUERY_MAX_FRAMES_PER_JOB, u32, nullptr},
        {"CLOUD_QUEUE_QUERY", KRV_CLOUD_QUEUE_QUERY_MAX_UPLOAD_GB, u32, nullptr},
        {"CLOUD_QUEUE_QUERY", KRV_CLOUD_QUEUE_QUERY_SYNC_STORAGE_GB, u32, nullptr},
        {"CLOUD_QUEUE_QUERY", KRV_CLOUD_QUEUE_QUERY_MAX_SYNC_STORAGE_TB, u32, nullptr},
        {"CLOUD_QUEUE_QUERY", KRV_CLOUD_QUEUE_QUERY_ARCHIVE_DAYS, u32, nullptr},
        {"CLOUD_QUEUE_QUERY", KRV_CLOUD_QUEUE_QUERY_GPU_CARDS, str, nullptr},
        {"CLOUD_QUEUE_QUERY", KRV_CLOUD_QUEUE_QUERY_TRAFFIC_COUNTERS, u64, nullptr},
        {"CLOUD_EVENT", KRV_CLOUD_EVENT_TICK, u32, nullptr},
        {"CLOUD_EVENT", KRV_CLOUD_EVENT_CATEGORY, u32, nullptr},
        {"CLOUD_EVENT", KRV_CLOUD_EVENT_LEVEL, u32, nullptr},
        {"CLOUD_EVENT", KRV_CLOUD_EVENT_TIME, u32, nullptr},
        {"CLOUD_EVENT", KRV_CLOUD_EVENT_TYPE, u32, nullptr},
        {"CLOUD_EVENT", KRV_CLOUD_EVENT_SUBJECT, str, nullptr},
        {"CLOUD_EVENT", KRV_CLOUD_EVENT_MESSAGE, str, nullptr},
        {"CLOUD_EVENT", KRV_CLOUD_EVENT_PREVIEW, bin, nullptr},
        {"CLOUD_EVENT", KRV_CLOUD_EVENT_QID, str, nullptr},
        {"CLOUD_EVENT", KRV_CLOUD_EVENT_JOB_ID, str, nullptr},
        {"CLOUD_EVENT", KRV_CLOUD_EVENT_TEMPLATE, u32, nullptr},
        {"CLOUD_EVENT", KRV_CLOUD_EVENT_FRAME, u32, nullptr},
        {"GPU_CARD", KRV_GPU_CARD_NODE_NAME, str, "nodename"},
        {"GPU_CARD", KRV_GPU_CARD_MODEL_NAME, str, "modelName"},
        {"GPU_CARD", KRV_GPU_CARD_MEM_USED_MBS, u32, "memUsedMbs"},
        {"GPU_CARD", KRV_GPU_CARD_MEM_TOTAL_MBS, u32, "memTotalMbs"},
        {"GPU_CARD", KRV_GPU_CARD_FAN_SPEED, str, "fanSpeed"},
        {"GPU_CARD", KRV_GPU_CARD_CURRENT_TEMP, u32, "currentTemp"},
        {"GPU_CARD", KRV_GPU_CARD_GPU_USAGE, u32, "gpuUsage"},
        {"GPU_CARD", KRV_GPU_CARD_STATE, u32, "state"},
        {"GPU_CARD", KRV_GPU_CARD_HOST_NAME, str, "hostname"},
        {"GPU_CARD", KRV_GPU_CARD_JOB_TEMPLATE, u32, "jobTemplate"},
        {"GPU_CARD", KRV_GPU_CARD_JOB_NAME, str, "jobName"},
        {"GPU_CARD", KRV_GPU_CARD_SLICE_INDEX, u32, "sliceIndex"},
        {"GPU_CARD", KRV_GPU_CARD_HOST_MEM_USED_MBS, u32, "hostMemUsedMbs"},
        {"GPU_CARD", KRV_GPU_CARD_HOST_MEM_TOTAL_MBS, u32, "hostMemTotalMbs"},
        {"GPU_CARD", KRV_GPU_CARD_WATTAGE, u32, "wattage"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_ENQUEUE_TIME, u32, "EnqueueTime"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_QUEUE_POSITION, u32, "QueuePostion"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_RENDER_STATE, u32, "RenderState"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_PCT_COMPLETE, u32, "PctComplete"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_PROCESSING_TIME, u32, "ProcessingTime"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_TRANSFER_RATE_ETA, str, "TransferRateETA"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_NUM_RENDER_NODES, u32, "NumRenderNodes"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_TRANSFER_PCT_COMPLETE, u32, "TransferPctComplete"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_NUM_FRAMES, u32, "NumFrames"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_NUM_SLICES_DONE, u32, "NumSlicesDone"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_UDM_STATE, u32, "UdmState"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_COMPLETION_STATUS, u32, "CompletionStatus"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_AVG_PROCESSING_TIME, u32, "AvgProcessingTime"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_NUM_ACTIVE_FRAMES, u32, "NumActiveFrames"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_REMAINING_TIME, u32, "RemaingTime"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_RENDER_CREDITS, dbl, "RenderCredits"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_RESOURCE_CREDITS, dbl, "ResourceCredits"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_PROCESS_CREDITS, dbl, "ProcessCredits"},
        {"CLOUD_JOB", KRV_CLOUD_JOB_REQUEUE_SLICE_CREDITS, dbl, "RequeueSliceCredits"},
        {"CLOUD_JOB_RESUBMIT", KRV_CLOUD_JOB_RESUBMIT_VERSION, u32, nullptr},
        {"CLOUD_JOB_RESUBMIT", KRV_CLOUD_JOB_RESUBMIT_QID, str, nullptr},
        {"CLOUD_JOB_RESUBMIT", KRV_CLOUD_JOB_RESUBMIT_JOB_ID, str, nullptr},
        {"CLOUD_JOB_RESUBMIT", KRV_CLOUD_JOB_RESUBMIT_DESCRIPTION, str, nullptr},
        {"CLOUD_JOB_RESUBMIT", KRV_CLOUD_JOB_RESUBMIT_START, u32, nullptr},
        {"CLOUD_JOB_RESUBMIT", KRV_CLOUD_JOB_RESUBMIT_END, u32, nullptr},
        {"CLOUD_JOB_RESUBMIT", KRV_CLOUD_JOB_RESUBMIT_STEP, u32, nullptr},
        {"CLOUD_JOB_RESUBMIT", KRV_CLOUD_JOB_RESUBMIT_FRAMES_PER_SLICE, u32, nullptr},
        {"CLOUD_JOB_RESUBMIT", KRV_CLOUD_JOB_RESUBMIT_FRAME_LIST, str, nullptr},
        {"CLOUD_JOB_RESUBMIT", KRV_CLOUD_JOB_RESUBMIT_RESULT, u32, nullptr},
        {"CLOUD_JOB_RESUBMIT", KRV_CLOUD_JOB_RESUBMIT_OUTPUT_DIR, str, nullptr},
        {"CLOUD_JOB_RESUBMIT", KRV_CLOUD_JOB_RESUBMIT_PRIORITY, u32, nullptr},
        {"RENDER_ACCOUNT", KRV_RENDER_ACCOUNT_NUM_JOBS_SUBMITTED, u32, "NumJobsSubmited"},
        {"RENDER_ACCOUNT", KRV_RENDER_ACCOUNT_FLAGS, u32, "Flags"},
        {"RENDER_ACCOUNT", KRV_RENDER_ACCOUNT_NUM_LOGINS, u32, "NumLogins"},
        {"RENDER_ACCOUNT", KRV_RENDER_ACCOUNT_LOGIN_TIME, u32, "LoginTime"},
        {"RENDER_ACCOUNT", KRV_RENDER_ACCOUNT_UPLOADED_BYTES, u64, "UploadedBytes"},
        {"RENDER_ACCOUNT", KRV_RENDER_ACCOUNT_DOWNLOADED_BYTES, u64, "DownloadedBytes"},
        {"RENDER_ACCOUNT", KRV_RENDER_ACCOUNT_PASSWORD_EMAIL, str, "PasswordEmail"},
        {"RENDER_ACCOUNT", KRV_RENDER_ACCOUNT_UPLOAD_RATE, str, "UploadRate"},
        {"RENDER_ACCOUNT", KRV_RENDER_ACCOUNT_DOWNLOAD_RATE, str, "DownloadRate"},
        {"RENDER_ACCOUNT", KRV_RENDER_ACCOUNT_CREATE_DATE, u32, "CreateDate"},
        {"RENDER_ACCOUNT", KRV_RENDER_ACCOUNT_UPLOAD_ETA_TIME, u32, "UploadEtaTime"},
        {"RENDER_ACCOUNT", KRV_RENDER_ACCOUNT_DOWNLOAD_ETA_TIME, u32, "DownloadEtaTime"},
        {"RENDER_ACCOUNT", KRV_RENDER_ACCOUNT_NUM_QUEUED_JOBS, u32, "NumQueuedJobs"},
        {"RENDER_ACCOUNT", KRV_RENDER_ACCOUNT_RENDER_CREDITS, dbl, "RenderCredits"},
        {"CLOUD_CUI_LOCAL_PLUGIN", KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE, u32, "Template"},
        {"CLOUD_CUI_LOCAL_PLUGIN", KRV_CLOUD_CUI_LOCAL_PLUGIN_VERSION, str, "Version"},
        {"CLOUD_CUI_LOCAL_PLUGIN", KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH, str, "Path"},
        {"CLOUD_CUI_LOCAL_PLUGIN", KRV_CLOUD_CUI_LOCAL_PLUGIN_FILE_LIST, str, "FileList"},
        {"CLOUD_CUI_LOCAL_PLUGIN", KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_PREFIX, str, "AppPrefix"},
        {"CLOUD_CUI_LOCAL_PLUGIN", KRV_CLOUD_CUI_LOCAL_PLUGIN_FLAGS, u32, "Flags"},
        {"CLOUD_CUI_LOCAL_PLUGIN", KRV_CLOUD_CUI_LOCAL_PLUGIN_PARENT_PATH, str, "ParentPath"},
        {"CLOUD_CUI_LOCAL_PLUGIN", KRV_CLOUD_CUI_LOCAL_PLUGIN_FILE, str, "File"},
        {"CLOUD_CUI_LOCAL_PLUGIN", KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_VERSION, str, "AppVersion"},
        {"CLOUD_CUI_LOCAL_PLUGIN", KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_INSTALL_PATH, str, "AppInstallPath"},
        {"CLOUD_CUI_LOCAL_PLUGIN", KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_PROFILE, str, "AppProfile"},
        {"CLOUD_VANTOREL_PLUGIN", KRV_CLOUD_VANTOREL_PLUGIN_TEMPLATE, u32, nullptr},
        {"CLOUD_VANTOREL_PLUGIN", KRV_CLOUD_VANTOREL_PLUGIN_PACKAGE_ID, str, nullptr},
        {"CLOUD_VANTOREL_PLUGIN", KRV_CLOUD_VANTOREL_PLUGIN_VERSION, str, nullptr},
        {"CLOUD_VANTOREL_PLUGIN", KRV_CLOUD_VANTOREL_PLUGIN_EXECUTABLES, str, nullptr},
        {"CLOUD_VANTOREL_PLUGIN", KRV_CLOUD_VANTOREL_PLUGIN_LISTS, bin, nullptr},
        {"CLOUD_VANTOREL_PLUGIN", KRV_CLOUD_VANTOREL_PLUGIN_SCRIPT_PATH, str, nullptr},
        {"AE_COMP", KRV_AE_COMP_RENDER_QUEUE_INDEX, u32, nullptr},
        {"AE_COMP", KRV_AE_COMP_COMP_NAME, str, nullptr},
        {"AE_COMP", KRV_AE_COMP_MEDIA_TYPE, u32, nullptr},
        {"AE_COMP", KRV_AE_COMP_COMP_STATE, u32, nullptr},
        {"AE_COMP", KRV_AE_COMP_RENDER_SETTINGS, str, nullptr},
        {"AE_COMP", KRV_AE_COMP_OUTPUT_MODULE, str, nullptr},
        {"AE_COMP", KRV_AE_COMP_START_FRAME, u32, nullptr},
        {"AE_COMP", KRV_AE_COMP_END_FRAME, u32, nullptr},
        {"AE_COMP", KRV_AE_COMP_SKIP_FRAMES, u32, nullptr},
        {"AE_COMP", KRV_AE_COMP_VIDEO_FLAGS, u32, nullptr},
        {"AE_COMP", KRV_AE_COMP_OUTPUT_FOLDER, str, nullptr},
        {"AE_COMP", KRV_AE_COMP_OUTPUT_FILE_NAME, str, nullptr},
        {"AE_COMP", KRV_AE_COMP_RENDER_QUEUE, str, nullptr},
        {"AE_COMP", KRV_AE_COMP_RENDER_POOL, str, nullptr},
        {"AE_COMP", KRV_AE_COMP_FRAMES_PER_SLICE, u32, nullptr},
        {"AE_COMP", KRV_AE_COMP_FRAME_LIST, str, nullptr},
        {"AE_COMP", KRV_AE_COMP_VIDEO_ENCODER, str, nullptr},
        {"AE_COMP", KRV_AE_COMP_VIDEO_QUALITY, str, nullptr},
        {"AE_COMP", KRV_AE_COMP_VIDEO_FRAME_RATE, str, nullptr},
        {"AE_COMP", KRV_AE_COMP_VIDEO_FORMAT, str, nullptr},
        {"CLOUD_REQUEST", KRV_FOOTAGE_ROW_NUMBER, u32, nullptr},
        {"CLOUD_REQUEST", KRV_FOOTAGE_ROW_PATH, str, nullptr},
        {"CLOUD_REQUEST", KRV_FOOTAGE_ROW_REMOTE, str, nullptr},
        {"CLOUD_REQUEST", KRV_FOOTAGE_ROW_SIZE, u64, nullptr},
        {"SCENE_ASSET_FILE", KRV_SCENE_ASSET_FILE_INDEX, u32, nullptr},
        {"SCENE_ASSET_FILE", KRV_SCENE_ASSET_FILE_NAME, str, nullptr},
        {"SCENE_ASSET_FILE", KRV_SCENE_ASSET_FILE_FOLDER, str, nullptr},
        {"SCENE_ASSET_FILE", KRV_SCENE_ASSET_FILE_PATH, str, nullptr},
        {"SCENE_ASSET_FILE", KRV_SCENE_ASSET_FILE_STATE, u32, nullptr},
        {"SCENE_ASSET_FILE", KRV_SCENE_ASSET_FILE_SIZE, u64, nullptr},
        {"JOB_TAKE", KRV_JOB_TAKE_NAME, str, nullptr},
        {"JOB_TAKE", KRV_JOB_TAKE_OUTPUT, str, nullptr},
        {"JOB_TAKE", KRV_JOB_TAKE_IMAGE_PREFIX, str, nullptr},
        {"JOB_TAKE", KRV_JOB_TAKE_START_FRAME, u32, nullptr},
        {"JOB_TAKE", KRV_JOB_TAKE_END_FRAME, u32, nullptr},
        {"JOB_TAKE", KRV_JOB_TAKE_FLAGS, u32, nullptr},
        {"JOB_TAKE", KRV_JOB_TAKE_UNUSED_TEXT1, str, nullptr},
        {"JOB_TAKE", KRV_JOB_TAKE_UNUSED_TEXT2, str, nullptr},
        {"JOB_TAKE", KRV_JOB_TAKE_UNUSED_NUMBER, u32, nullptr},
        {"JOB_TAKE", KRV_JOB_TAKE_TEMPLATE_ID, u32, nullptr},
    };
    // clang-format on
    for (const Case &c : cases) {
        // In an unnamed kind the trace ends in (none) for each row, so the hex id added to the
        // checks below is what tells the rows apart.
        SCOPED_TRACE(std::string(c.kind) + " " + text(c.name));
        const KRV_SCHEMA_DEF *def = krvSchemaDef(c.kind);
        ASSERT_NE(def, nullptr);
        // KRV_CLOUD_JOB_RENDER_OUTPUT is 0x100C6: position 0xC6, which is 198, and type 1.
        uint32_t index = c.oid & 0xFFFF;
        // Stops before the array is read out of bounds when a constant belongs to a larger kind
        // than the one in its row.
        ASSERT_LT(index, def->count) << std::hex << c.oid;
        // Comparing whole ids also covers the type half: 0x700C6 would reach the same field and
        // fail here.
        EXPECT_EQ(def->fields[index].oid, c.oid) << std::hex << c.oid;
        // Goes through the container library's own split of the id, so the schema and
        // kivContainerOidType have to agree on where the type lies.
        EXPECT_EQ(kivContainerOidType(c.oid), c.type) << std::hex << c.oid;
        // The expected text is the wire name, which can be spelt unlike the constant:
        // KRV_CLOUD_JOB_REMAINING_TIME goes with RemaingTime. The comparison is by characters, so
        // the schema and the row have to keep the same spelling.
        EXPECT_EQ(text(def->fields[index].name), text(c.name)) << std::hex << c.oid;
    }
}

// Lookup is by exact text. Null and unknown names both give null, so callers have one result to
// test.
TEST(RecordSchema, UnknownKindIsNotFound) {
    EXPECT_EQ(krvSchemaDef(nullptr), nullptr);
    // The kind is registered as RENDER_PLUIGIN, and this spelling does not lead to it.
    EXPECT_EQ(krvSchemaDef("RENDER_PLUGIN"), nullptr);
    // Letter case counts: CLOUD_JOB is a kind, its lower-case form is not.
    EXPECT_EQ(krvSchemaDef("cloud_job"), nullptr);
}

// A builder has to give a container with the fields of its schema entry in the same order, with
// the same ids, names and flags. The application parts go through the same checks, as they have
// the same entry type.
TEST(RecordSchema, BuildersDeclareEveryFieldOfTheirKindEmpty) {
    uint32_t kinds = 0, parts = 0;
    const KRV_SCHEMA_DEF *schemas = krvSchemaDefs(&kinds);
    const KRV_SCHEMA_DEF *appParts = krvAppPartDefs(&parts);
    EXPECT_EQ(parts, 10u);
    for (uint32_t k = 0; k < kinds + parts; ++k) {
        // With 34 kinds, k = 33 is the last of them and k = 34 becomes appParts[0].
        const KRV_SCHEMA_DEF &def =
            k < kinds ? schemas[k] : appParts[k - kinds]; // the application parts follow
        SCOPED_TRACE(def.kind);
        Record record(def.build());
        ASSERT_NE(record, nullptr);
        // Equal counts have to be certain before the inner loop uses one index for both the
        // container and the schema.
        ASSERT_EQ(kivContainerNumObjects(record.get()), def.count);
        // The container of a named kind is called after the kind; an unnamed kind gives a
        // container without a name, which text turns into (none).
        EXPECT_EQ(text(kivContainerGetName(record.get())), def.named ? def.kind : "(none)");
        for (uint32_t i = 0; i < def.count; ++i) {
            const KRV_FIELD_DEF &field = def.fields[i];
            // Position i in the container must be position i in the schema. The rest of the loop
            // asks the container by id, which would be pointless for an id it does not have.
            ASSERT_EQ(kivContainerOid(record.get(), i), field.oid) << i;
            EXPECT_EQ(text(kivContainerOidName(record.get(), field.oid)), text(field.name))
                << std::hex << field.oid;
            // The flag word holds the declaration flags and nothing was assigned,
            // except the job's render output.
            int32_t expected = int32_t(field.flags);
            // A new job already has its render output set, so that flag word has two bits more
            // than declared: 0x21 is 0x20 plus 0x01. With 0 declared for the field the expected
            // word is 0x21.
            if (std::string(def.kind) == "CLOUD_JOB" && field.oid == KRV_CLOUD_JOB_RENDER_OUTPUT)
                expected |= 0x21;
            EXPECT_EQ(kivContainerOidFlag(record.get(), field.oid), expected) << std::hex << field.oid;
        }
    }
}

TEST(RecordSchema, NewJobRendersASequenceAndSharesItsFieldNames) {
    Record first(krvContainerCloudJob());
    Record second(krvContainerCloudJob());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // This is the value behind the extra flag bits that the builder test expects for the render
    // output.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(first.get(), KRV_CLOUD_JOB_RENDER_OUTPUT), 1u);
    // EXPECT_EQ on two const char pointers compares addresses, so this demands the same string in
    // memory and not an equal copy. Sharing means that a name must not be changed or freed with
    // one record.
    EXPECT_EQ(kivContainerOidName(first.get(), 0x70000), kivContainerOidName(second.get(), 0x70000));
    // 0x700F0 is position 240, the last of 241 fields, so with the first field above both ends of
    // the record are covered.
    EXPECT_EQ(kivContainerOidName(first.get(), 0x700F0), kivContainerOidName(second.get(), 0x700F0));
    // Fields of a named kind that have no name report null; code that prints or encodes names has
    // to allow for it.
    for (KIV_CONTAINER_OID unnamedField : {0x6002Au, 0x600B0u, 0x600B2u, 0x600B3u})
        EXPECT_EQ(kivContainerOidName(first.get(), unnamedField), nullptr) << std::hex << unnamedField;
}

// A setter returns 1 when it stored the value and 0 when it refused the id. The transfer kind has
// string, 64-bit, double and pointer fields, so one record serves for all four.
TEST(RecordSchema, FieldsTakeValuesOfTheirDeclaredType) {
    Record transfer(krvContainerUdmTransfer());
    EXPECT_EQ(kivContainerSetString(transfer.get(), 0x70013, "/projects/a"), 1);
    // 2^40 does not fit in 32 bits, so a setter or getter that went through uint32_t would make it
    // read back as 0.
    EXPECT_EQ(kivContainerSetUint64(transfer.get(), 0xA000B, 1ull << 40), 1);
    EXPECT_EQ(kivContainerSetDouble(transfer.get(), 0x8002B, 2.5), 1);
    // A pointer is stored as a number: first cast to uintptr_t, then widened to 64 bits, so the
    // same call works whatever the pointer size.
    EXPECT_EQ(kivContainerSet(transfer.get(), 0x90031, uint64_t(uintptr_t(&transfer))), 1);
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(transfer.get(), 0x70013), "/projects/a");
    EXPECT_EQ(KIV_CONTAINER_GET_UINT64(transfer.get(), 0xA000B), 1ull << 40);
    EXPECT_EQ(kivContainerGetDouble(transfer.get(), 0x8002B), 2.5);
    // An id of another type at the same index is refused.
    EXPECT_EQ(kivContainerSet(transfer.get(), 0x10013, 5), 0);
    // 0xA000B is the field at that position. The value 5 would fit in 32 bits, but the id decides
    // and not the value.
    EXPECT_EQ(kivContainerSetUint64(transfer.get(), 0x1000B, 5), 0);
}

// Reads three flag bits as column roles: 0x10 for the key, 0x40 for an indexed column and 0x80 for
// a time stamp. Whole sets are compared, so an extra column fails as well as a lost one.
TEST(RecordSchema, TableKindsNameTheirKeyIndexAndTimeStampColumns) {
    struct Case {
        const char *kind;
        std::set<std::string> key, indexed, stamped;
    };
    const Case cases[] = {
        {"CLOUD_ARCHIVE", {"ArchiveId"}, {"Cid", "JobId", "Zrp", "Lid"}, {"SqlLastUpdateTime"}},
        {"UDM_SYNC_CLIENT_FILE", {"Key"}, {"Sha1File"}, {}},
        {"UDM_SYNC_FILE", {"Key"}, {"Sha1", "UserPathSha1"}, {}},
        {"CLOUD_JOB",
         {"QID"},
         {"CID", "UID", "JobId", "State", "UserName", "RenderState", "StudioName", "OpenRenderVolumeId"},
         {"SqlLastUpdateTime"}},
        {"RENDER_ACCOUNT", {"ZRP"}, {"CID", "StudioName"}, {"SqlLastUpdateTime"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        const KRV_SCHEMA_DEF *def = krvSchemaDef(c.kind);
        ASSERT_NE(def, nullptr);
        std::set<std::string> key, indexed, stamped;
        for (uint32_t i = 0; i < def->count; ++i) {
            const KRV_FIELD_DEF &field = def->fields[i];
            // The bits are tested one by one because a word can hold several: the 0x42 of CID in
            // CLOUD_JOB counts as indexed although 0x2 is set too. A flagged field without a name
            // would enter the set as (none) and fail the comparison.
            if (field.flags & 0x10) key.insert(text(field.name));
            if (field.flags & 0x40) indexed.insert(text(field.name));
            if (field.flags & 0x80) stamped.insert(text(field.name));
        }
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(indexed, c.indexed);
        // An empty expected set, like the time stamps of UDM_SYNC_FILE, demands that no field has
        // the bit.
        EXPECT_EQ(stamped, c.stamped);
    }
}

// The central round trip: build, fill, stream, check the header, decode, check the values, compare
// the records, stream again and, for named kinds, bring names and flags back. Steps that later
// ones depend on use ASSERT, the others EXPECT.
TEST(RecordSchema, EveryKindStreamsToVersion5AndBackUnchanged) {
    uint32_t kinds = 0;
    const KRV_SCHEMA_DEF *defs = krvSchemaDefs(&kinds);
    for (uint32_t k = 0; k < kinds; ++k) {
        const KRV_SCHEMA_DEF &def = defs[k];
        SCOPED_TRACE(def.kind);
        Record record(def.build());
        ASSERT_NE(record, nullptr);
        fillEveryField(record.get(), def);
        // An ASSERT that fails inside fillEveryField leaves just that function. Without this line
        // the test would go on with a half-filled record and report misleading differences.
        if (HasFatalFailure()) return;

        std::string bytes = streamOf(record.get());
        // The header words read next end at byte 12, so this bound keeps littleEndianWord inside
        // the string.
        ASSERT_GT(bytes.size(), 16u);
        EXPECT_EQ(littleEndianWord(bytes, 0), 5u);
        // The second word is the number of fields, F1 00 00 00 or 241 for a job. Pointer fields
        // count as well, even though their values do not travel.
        EXPECT_EQ(littleEndianWord(bytes, 4), def.count);
        // The third word is the length of the whole stream, header included, as it equals the size
        // of the string.
        EXPECT_EQ(littleEndianWord(bytes, 8), bytes.size());

        Record decoded = fromStream(bytes);
        ASSERT_NE(decoded, nullptr);
        ASSERT_EQ(kivContainerNumObjects(decoded.get()), def.count);
        for (uint32_t i = 0; i < def.count; ++i) {
            KIV_CONTAINER_OID oid = def.fields[i].oid;
            // Ids have to be in schema order before values are looked at, since the expected value
            // is derived from the position.
            ASSERT_EQ(kivContainerOid(decoded.get(), i), oid);
            // Mirrors the switch in fillEveryField, formula by formula. POINTER has no case, since
            // nothing was stored for it.
            switch (oid >> 16) {
            case KIV_CONTAINER_TYPE_INT:
                // The macro reads the 32 bits as unsigned: position 30 comes back as 0xFFFFFFE0,
                // and the cast makes that -32.
                EXPECT_EQ(int32_t(KIV_CONTAINER_GET_UINT(decoded.get(), oid)), -int32_t(i) - 2);
                break;
            case KIV_CONTAINER_TYPE_UINT:
                EXPECT_EQ(KIV_CONTAINER_GET_UINT(decoded.get(), oid), 0xF0000000u + i);
                break;
            case KIV_CONTAINER_TYPE_BINARY: {
                uint32_t length = 0;
                const uint8_t *value = kivContainerBinaryGet(decoded.get(), oid, &length);
                ASSERT_NE(value, nullptr) << std::hex << oid;
                // Comparing strings built with a length covers the bytes after the NUL and the
                // length itself.
                EXPECT_EQ(std::string(reinterpret_cast<const char *>(value), length), binaryValue(i));
                break;
            }
            case KIV_CONTAINER_TYPE_STRING:
                // A string lost on the way reads as (none) and fails, where a direct std::string
                // from null would be undefined.
                EXPECT_EQ(text(KIV_CONTAINER_GET_STR(decoded.get(), oid)), stringValue(def.kind, i));
                break;
            case KIV_CONTAINER_TYPE_DOUBLE: {
                // Has to be the same expression as in fillEveryField, down to the order of
                // operations, or the last bit could differ.
                double value = kivContainerGetDouble(decoded.get(), oid), expected = -1.0 / 3.0 + i;
                // Compares the bytes instead of the numbers, so what is demanded is an unchanged
                // bit pattern and not just equal values; 0.0 and -0.0 are equal as numbers but
                // would not be here.
                EXPECT_EQ(memcmp(&value, &expected, sizeof value), 0) << std::hex << oid;
                break;
            }
            case KIV_CONTAINER_TYPE_UINT64:
                EXPECT_EQ(KIV_CONTAINER_GET_UINT64(decoded.get(), oid),
                          (1ull << 63) | (uint64_t(i) << 32) | i);
                break;
            }
        }
        KIV_CONTAINER_OID differing = 0;
        // Looks at the records as wholes, after the loop looked at values one by one. The first
        // has names and flags from its builder while the decoded one came from a stream without
        // them, and the two still count as equal.
        EXPECT_EQ(_kivContainerCompareEqualInternal(record.get(), decoded.get(), &differing), 1)
            << std::hex << differing;
        // Streaming the decoded record again gives the same bytes.
        EXPECT_EQ(streamOf(decoded.get()), bytes);

        // A named kind gets its names and flags back from its builder.
        if (def.named) {
            // The stream carries ids and values, so field names, flags and the container's own
            // name come from the builder, passed here as a function pointer. For a named kind the
            // result must be positive.
            EXPECT_GT(kivContainerNamesApply(decoded.get(), def.build), 0);
            EXPECT_EQ(text(kivContainerGetName(decoded.get())), def.kind);
            for (uint32_t i = 0; i < def.count; ++i) {
                EXPECT_EQ(text(kivContainerOidName(decoded.get(), def.fields[i].oid)),
                          text(def.fields[i].name));
                // Just the declared bits are compared, because an assigned value adds bits of its
                // own to the word. With 0x10 declared for QID the test is (word & 0x10) == 0x10;
                // with 0 declared it holds for any word.
                EXPECT_EQ(kivContainerOidFlag(decoded.get(), def.fields[i].oid) &
                              int32_t(def.fields[i].flags),
                          int32_t(def.fields[i].flags));
            }
        }
    }
}

// A record that nobody filled still streams all its fields, marked as not set, so a reader finds
// each id in its place. The job's render output is the exception, as its builder sets it.
TEST(RecordSchema, NewRecordsStreamEveryFieldEmpty) {
    const struct {
        // The builder serves both as the way to make the record and as the mark by which the job
        // is recognised below.
        KIV_CONTAINER *(*build)();
        uint32_t count;
    } cases[] = {{krvContainerCloudJob, 241},    {krvContainerCloudQueueQuery, 59},
                 {krvContainerCloudRequest, 48}, {krvContainerCloudJobRequest, 29},
                 {krvContainerCloudLogin, 97},   {krvContainerRenderAccount, 62},
                 {krvContainerUdmTransfer, 95},  {krvContainerUdmServerEntry, 12}};
    for (const auto &c : cases) {
        Record record(c.build());
        std::string bytes = streamOf(record.get());
        // An empty string would mean that the stream could not be made, and reading the count at
        // byte 4 would leave the string.
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(littleEndianWord(bytes, 4), c.count);
        Record decoded = fromStream(bytes);
        ASSERT_NE(decoded, nullptr);
        ASSERT_EQ(kivContainerNumObjects(decoded.get()), c.count);
        for (uint32_t i = 0; i < c.count; ++i) {
            KIV_CONTAINER_OID oid = kivContainerOid(decoded.get(), i);
            // Function pointers compare equal when they name the same function, so this picks out
            // the job among the builders, and the id picks the one field.
            bool renderOutput = c.build == krvContainerCloudJob && oid == KRV_CLOUD_JOB_RENDER_OUTPUT;
            // The decoded record is asked, so this also shows that the unset state itself survives
            // the stream.
            EXPECT_EQ(kivContainerIsSet(decoded.get(), oid), renderOutput ? 1 : 0) << std::hex << oid;
        }
    }
    // The password fields of a new account are empty.
    Record account(krvContainerRenderAccount());
    EXPECT_EQ(KIV_CONTAINER_GET_STR(account.get(), 0x70006), nullptr);
    EXPECT_EQ(KIV_CONTAINER_GET_STR(account.get(), 0x7000F), nullptr);
}

// Addresses mean nothing in another process, so pointer fields must come out of a stream as 0
// while other values arrive.
TEST(RecordSchema, TransferCallbacksNeverTravel) {
    Record transfer(krvContainerUdmTransfer());
    // Its address is never 0, so a 0 after decoding cannot be the value that was stored.
    int marker = 0;
    // Upper half 9 is POINTER. The five positions are 0x31, 0x32, 0x38, 0x39 and 0x56, and the
    // setter must accept each, or the zeros below would prove nothing.
    for (KIV_CONTAINER_OID pointer : {0x90031u, 0x90032u, 0x90038u, 0x90039u, 0x90056u})
        ASSERT_EQ(kivContainerSet(transfer.get(), pointer, uint64_t(uintptr_t(&marker))), 1);
    // One ordinary value goes along to show that the record as a whole was carried.
    kivContainerSetString(transfer.get(), 0x70000, "UDMID:host:1");
    Record decoded = fromStream(streamOf(transfer.get()));
    ASSERT_NE(decoded, nullptr);
    // The ids are still in the decoded record, as the round trip test shows; what is gone is their
    // value.
    for (KIV_CONTAINER_OID pointer : {0x90031u, 0x90032u, 0x90038u, 0x90039u, 0x90056u})
        EXPECT_EQ(KIV_CONTAINER_GET(decoded.get(), pointer), 0u) << std::hex << pointer;
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(decoded.get(), 0x70000), "UDMID:host:1");
}

// A whole record can be the value of a binary field. The job goes into the request, the request
// through a stream, and the job taken out again must give the same bytes as the one put in.
TEST(RecordSchema, JobTravelsNestedInItsRequest) {
    const KRV_SCHEMA_DEF *jobDef = krvSchemaDef("CLOUD_JOB");
    Record job(krvContainerCloudJob());
    // The filled job makes the inner stream hold zeros, high bytes and full-width numbers, so the
    // outer binary field is tested with content that a text path would damage.
    fillEveryField(job.get(), *jobDef);
    Record request(krvContainerCloudJobRequest());
    kivContainerSetString(request.get(), 0x70000, KIV_CONTAINER_GET_STR(job.get(), 0x70000));
    // 0x60005 has type 6, BINARY, at position 5. The setter takes the container itself, while the
    // job stays owned by its Record and is used again below.
    ASSERT_EQ(kivContainerBinarySetCon(request.get(), 0x60005, job.get()), 1);

    Record decoded = fromStream(streamOf(request.get()));
    ASSERT_NE(decoded, nullptr);
    // The nested job adds nothing to the outer count: its 241 fields are inside one value.
    EXPECT_EQ(kivContainerNumObjects(decoded.get()), 29u);
    // The getter hands back a record that the caller has to destroy, which is why it goes into a
    // Record.
    Record nested(kivContainerBinaryGetCon(decoded.get(), 0x60005));
    ASSERT_NE(nested, nullptr);
    // One comparison stands for all 241 fields. It works because streaming a decoded record gives
    // the bytes it came from, as the round trip test checks.
    EXPECT_EQ(streamOf(nested.get()), streamOf(job.get()));
    // Both texts are "CLOUD_JOB é 0", written from the same field before the trip and read from
    // two places after it.
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(decoded.get(), 0x70000), KIV_CONTAINER_GET_STR(nested.get(), 0x70000));
}
