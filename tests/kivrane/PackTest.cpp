#include "KivraneCStrList.h"
#include "KivraneContainer.h"
#include "KivraneLog.h"
#include "KivranePack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> noCompressItems() {
    std::vector<std::string> items;
    KivraneCStrList *list = kivPackNoCompressList();
    for (uint32_t i = 0; i < list->count(); ++i)
        items.push_back(list->item(i));
    return items;
}

struct Line {
    uint32_t level;
    std::string message;
};

void collect(const char *, int, uint32_t level, const char *, const char *, const char *message, void *data) {
    static_cast<std::vector<Line> *>(data)->push_back({level, message});
}

} // namespace

TEST(Pack, EntryHasItsThreeObjects) {
    KIV_CONTAINER *entry = kivPackEntryCreate();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(kivContainerNumObjects(entry), 3u);
    EXPECT_EQ(kivContainerOid(entry, 0), 0x70000u);
    EXPECT_EQ(kivContainerOid(entry, 1), 0xA0001u);
    EXPECT_EQ(kivContainerOid(entry, 2), 0x70002u);
    EXPECT_EQ(kivContainerSetString(entry, KIV_PACK_ENTRY_PATH, "/proj/scene.ma"), 1);
    EXPECT_EQ(kivContainerSetUint64(entry, KIV_PACK_ENTRY_SIZE, 5000000000ull), 1);
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(entry, KIV_PACK_ENTRY_PATH), "/proj/scene.ma");
    EXPECT_EQ(KIV_CONTAINER_GET_UINT64(entry, KIV_PACK_ENTRY_SIZE), 5000000000ull);
    kivContainerFree(entry, __FILE__, __LINE__);
}

TEST(Pack, NoCompressList) {
    kivPackSetNoCompressList("exr,gz,jpg,jpeg,rar,zip,bzip,bz2,7z,pack,iso");
    EXPECT_EQ(noCompressItems().size(), 11u);
    // Points go, and a duplicate once they are gone (ignoring letter case) is dropped.
    kivPackSetNoCompressList(".EXR, gz,exr");
    EXPECT_EQ(noCompressItems(), (std::vector<std::string>{"EXR", "gz"}));
    // A text without items keeps the list; so does null.
    kivPackSetNoCompressList(",,,");
    kivPackSetNoCompressList(nullptr);
    EXPECT_EQ(noCompressItems(), (std::vector<std::string>{"EXR", "gz"}));
    // Items that are only points are not added; the rest replaces the list entirely.
    kivPackSetNoCompressList("..,tar.gz,.Zip");
    EXPECT_EQ(noCompressItems(), (std::vector<std::string>{"targz", "Zip"}));
    kivPackSetNoCompressList("");
    EXPECT_EQ(noCompressItems(), (std::vector<std::string>{"targz", "Zip"}));
}

TEST(Pack, LogModule) {
    // The pack log lives as long as the process, as the registration expects:
    // only the first run of this test in a process finds none registered.
    static KIV_LOG *log = nullptr;
    if (!log) {
        EXPECT_EQ(kivPackLogEnable(1), 0); // no log registered yet
        kivPackLogRegister(nullptr);
        EXPECT_EQ(kivPackLogEnable(1), 0);
        log = kivLogCreate("packlog", nullptr, 1);
    }
    ASSERT_NE(log, nullptr);
    std::vector<Line> lines;
    kivLogSetCallback(log, collect, &lines);
    kivPackLogRegister(log);
    int module = kivLogModuleAdd(log, "pack");
    EXPECT_EQ(module, 1);
    EXPECT_EQ(kivLogPrintModule(log, module, KIV_LOG_INFO, "info while off\n"), 0);
    EXPECT_EQ(kivLogPrintModule(log, module, KIV_LOG_WARN, "warn while off\n"), 1);
    EXPECT_EQ(kivPackLogEnable(1), 1);
    EXPECT_EQ(kivLogPrintModule(log, module, KIV_LOG_DETAIL, "detail while on\n"), 1);
    kivPackLogRegister(log); // again: the same module, switched off again
    EXPECT_EQ(kivLogModuleAdd(log, "PACK"), module);
    EXPECT_EQ(kivLogPrintModule(log, module, KIV_LOG_INFO, "info off again\n"), 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "warn while off\n");
    EXPECT_EQ(lines[1].message, "detail while on\n");
    kivLogSetCallback(log, nullptr, nullptr);
}
