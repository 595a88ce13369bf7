#include "KorvalinContainers.h"

#include <gtest/gtest.h>

#include <memory>

#include <set>
#include <string>
#include <vector>

namespace {

struct KindCase {
    const char *kind;
    bool named;
    uint32_t count;
    std::vector<KRV_FIELD_DEF> samples; // name null and flags 0 for unnamed kinds
};

// Field counts of every kind and spot values, misspelt wire names included.
const std::vector<KindCase> &kindCases() {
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
    return cases;
}

std::string text(const char *name) { return name ? name : "(none)"; }

struct Destroy {
    void operator()(KIV_CONTAINER *record) const { kivContainerDestroy(record, __FILE__, __LINE__); }
};
using Record = std::unique_ptr<KIV_CONTAINER, Destroy>;

} // namespace

TEST(RecordSchema, EveryKindHasItsFieldsAndSpotValues) {
    uint32_t kinds = 0;
    krvSchemaDefs(&kinds);
    EXPECT_EQ(kinds, kindCases().size());
    for (const KindCase &c : kindCases()) {
        SCOPED_TRACE(c.kind);
        const KRV_SCHEMA_DEF *def = krvSchemaDef(c.kind);
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(def->named, c.named);
        ASSERT_EQ(def->count, c.count);
        for (const KRV_FIELD_DEF &sample : c.samples) {
            uint32_t index = sample.oid & 0xFFFF;
            ASSERT_LT(index, def->count);
            const KRV_FIELD_DEF &field = def->fields[index];
            EXPECT_EQ(field.oid, sample.oid) << std::hex << sample.oid;
            EXPECT_EQ(text(field.name), text(sample.name)) << std::hex << sample.oid;
            EXPECT_EQ(field.flags, sample.flags) << std::hex << sample.oid;
        }
    }
}

TEST(RecordSchema, FieldsAreDenseTypedAndUniquelyNamed) {
    uint32_t kinds = 0;
    const KRV_SCHEMA_DEF *defs = krvSchemaDefs(&kinds);
    const std::set<uint32_t> types = {0, 1, 6, 7, 8, 9, 10};
    uint32_t total = 0;
    for (uint32_t k = 0; k < kinds; ++k) {
        const KRV_SCHEMA_DEF &def = defs[k];
        SCOPED_TRACE(def.kind);
        std::set<std::string> names;
        for (uint32_t i = 0; i < def.count; ++i) {
            const KRV_FIELD_DEF &field = def.fields[i];
            EXPECT_EQ(field.oid & 0xFFFF, i);
            EXPECT_EQ(types.count(field.oid >> 16), 1u) << std::hex << field.oid;
            if (!def.named) {
                EXPECT_EQ(field.name, nullptr);
                EXPECT_EQ(field.flags, 0u);
            } else if (field.name != nullptr) {
                EXPECT_TRUE(names.insert(field.name).second) << "duplicate " << field.name;
            }
        }
        total += def.count;
    }
    EXPECT_EQ(total, 980u);
}

TEST(RecordSchema, UnknownKindIsNotFound) {
    EXPECT_EQ(krvSchemaDef(nullptr), nullptr);
    EXPECT_EQ(krvSchemaDef("RENDER_PLUGIN"), nullptr);
    EXPECT_EQ(krvSchemaDef("cloud_job"), nullptr);
}

TEST(RecordSchema, BuildersDeclareEveryFieldOfTheirKindEmpty) {
    uint32_t kinds = 0;
    const KRV_SCHEMA_DEF *defs = krvSchemaDefs(&kinds);
    for (uint32_t k = 0; k < kinds; ++k) {
        const KRV_SCHEMA_DEF &def = defs[k];
        SCOPED_TRACE(def.kind);
        Record record(def.build());
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(kivContainerNumObjects(record.get()), def.count);
        EXPECT_EQ(text(kivContainerGetName(record.get())), def.named ? def.kind : "(none)");
        for (uint32_t i = 0; i < def.count; ++i) {
            const KRV_FIELD_DEF &field = def.fields[i];
            ASSERT_EQ(kivContainerOid(record.get(), i), field.oid) << i;
            EXPECT_EQ(text(kivContainerOidName(record.get(), field.oid)), text(field.name)) << std::hex << field.oid;
            // The flag word holds the declaration flags and nothing was assigned,
            // except the job's render output.
            int32_t expected = int32_t(field.flags);
            if (std::string(def.kind) == "CLOUD_JOB" && field.oid == KRV_CLOUD_JOB_RENDER_OUTPUT) expected |= 0x21;
            EXPECT_EQ(kivContainerOidFlag(record.get(), field.oid), expected) << std::hex << field.oid;
        }
    }
}

TEST(RecordSchema, NewJobRendersASequenceAndSharesItsFieldNames) {
    Record first(krvContainerCloudJob());
    Record second(krvContainerCloudJob());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(first.get(), KRV_CLOUD_JOB_RENDER_OUTPUT), 1u);
    EXPECT_EQ(kivContainerOidName(first.get(), 0x70000), kivContainerOidName(second.get(), 0x70000));
    EXPECT_EQ(kivContainerOidName(first.get(), 0x700F0), kivContainerOidName(second.get(), 0x700F0));
    for (KIV_CONTAINER_OID unnamedField : {0x6002Au, 0x600B0u, 0x600B2u, 0x600B3u})
        EXPECT_EQ(kivContainerOidName(first.get(), unnamedField), nullptr) << std::hex << unnamedField;
}

TEST(RecordSchema, FieldsTakeValuesOfTheirDeclaredType) {
    Record transfer(krvContainerUdmTransfer());
    EXPECT_EQ(kivContainerSetString(transfer.get(), 0x70013, "/projects/a"), 1);
    EXPECT_EQ(kivContainerSetUint64(transfer.get(), 0xA000B, 1ull << 40), 1);
    EXPECT_EQ(kivContainerSetDouble(transfer.get(), 0x8002B, 2.5), 1);
    EXPECT_EQ(kivContainerSet(transfer.get(), 0x90031, uint64_t(uintptr_t(&transfer))), 1);
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(transfer.get(), 0x70013), "/projects/a");
    EXPECT_EQ(KIV_CONTAINER_GET_UINT64(transfer.get(), 0xA000B), 1ull << 40);
    EXPECT_EQ(kivContainerGetDouble(transfer.get(), 0x8002B), 2.5);
    // An id of another type at the same index is refused.
    EXPECT_EQ(kivContainerSet(transfer.get(), 0x10013, 5), 0);
    EXPECT_EQ(kivContainerSetUint64(transfer.get(), 0x1000B, 5), 0);
}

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
            if (field.flags & 0x10) key.insert(text(field.name));
            if (field.flags & 0x40) indexed.insert(text(field.name));
            if (field.flags & 0x80) stamped.insert(text(field.name));
        }
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(indexed, c.indexed);
        EXPECT_EQ(stamped, c.stamped);
    }
}
