#include "KivraneCStore.h"
#include "KivraneMemory.h"
#include "KivraneRegistry.h"
#include "KivraneText.h"
#include "PlatformRegistry.h"
#include "TestChild.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Each test works under a key of its own: the hive lives in the run's configuration folder.
struct Key {
    KIV_REGISTRY *record = kivRegistryCreate(("Tessmark\\Test-" + kivRandomName(10)).c_str(), 0);
    ~Key() { KIV_FREE(record); }
    const char *path() const { return record->keyPath; }
};

const int kEachWriter = 50;

} // namespace

// The second process of ValuesSurviveSecondProcessWrites: in the parent's
// configuration folder (KIV_REGISTRY_CONFIG), it says it is ready on the pipe
// end KIV_REGISTRY_READY, waits for a byte on KIV_REGISTRY_GO, then writes its
// values to the key KIV_REGISTRY_KEY.
TEST(RegistryChild, WritesItsValues) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    const char *config = getenv("KIV_REGISTRY_CONFIG");
    const char *key = getenv("KIV_REGISTRY_KEY");
    const char *ready = getenv("KIV_REGISTRY_READY");
    const char *go = getenv("KIV_REGISTRY_GO");
    ASSERT_TRUE(config && key && ready && go);
    setenv("XDG_CONFIG_HOME", config, 1);
    char c = 'r';
    ASSERT_EQ(write(atoi(ready), &c, 1), 1);
    ASSERT_EQ(read(atoi(go), &c, 1), 1);
    int failures = 0;
    for (int i = 0; i < kEachWriter; ++i)
        failures += !kivRegistrySetValue(key, ("Child" + std::to_string(i)).c_str(), i);
    EXPECT_EQ(failures, 0);
}

TEST(Registry, CreateBuildsKeyPathWithDoubleSeparator) {
    KIV_REGISTRY *registry = kivRegistryCreate("Tessmark\\Vantorel", 7);
    ASSERT_NE(registry, nullptr);
    EXPECT_STREQ(registry->keyPath, "SOFTWARE\\\\Tessmark\\Vantorel");
    EXPECT_EQ(registry->flag, 7u);
    // The empty element resolves like one separator: both spellings name one key.
    EXPECT_EQ(platform::registryKeyFolder(registry->keyPath),
              platform::registryKeyFolder("SOFTWARE\\Tessmark\\Vantorel"));
    EXPECT_EQ(platform::registryKeyFolder(registry->keyPath).rfind(getenv("XDG_CONFIG_HOME"), 0), 0u);
    KIV_FREE(registry);

    EXPECT_EQ(kivRegistryCreate(nullptr, 0), nullptr);
    std::string longName(3000, 'n');
    registry = kivRegistryCreate(longName.c_str(), 0);
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(strlen(registry->keyPath), 2047u);
    KIV_FREE(registry);
}

TEST(Registry, NumbersAndFlags) {
    Key key;
    EXPECT_EQ(kivRegistryGetValue(key.path(), "Never"), -1);
    EXPECT_EQ(kivRegistryGetBool(key.path(), "Never"), 0);
    EXPECT_EQ(kivRegistryIsPresent(key.path(), "Never"), 0);

    struct Case {
        uint32_t written;
        int32_t value, flag;
    } cases[] = {{5, 5, 1}, {0, 0, 0}, {1, 1, 1}, {0xFFFFFFFDu, -3, -3}, {0x7FFFFFFF, 0x7FFFFFFF, 1}};
    for (const Case &c : cases) {
        ASSERT_EQ(kivRegistrySetValue(key.path(), "Number", c.written), 1);
        EXPECT_EQ(kivRegistryGetValue(key.path(), "Number"), c.value) << c.written;
        EXPECT_EQ(kivRegistryGetBool(key.path(), "Number"), c.flag) << c.written;
    }
    ASSERT_EQ(kivRegistrySetBool(key.path(), "EmailNotify", 1), 1);
    EXPECT_EQ(kivRegistryGetBool(key.path(), "EmailNotify"), 1);
    // Value names compare without letter case, as in the registry.
    EXPECT_EQ(kivRegistryGetValue(key.path(), "emailnotify"), 1);
    // A text is no number.
    ASSERT_EQ(kivRegistrySetString(key.path(), "Text", "12"), 1);
    EXPECT_EQ(kivRegistryGetValue(key.path(), "Text"), -1);

    EXPECT_EQ(kivRegistryGetValue(nullptr, "Number"), -1);
    EXPECT_EQ(kivRegistrySetValue(nullptr, "Number", 1), 0);
}

TEST(Registry, Texts) {
    Key key;
    KivraneCStore store;
    char buffer[2048];

    EXPECT_EQ(kivRegistryGetString(key.path(), "Missing", &store), nullptr);
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(kivRegistryGetStringBuf(key.path(), "Missing", buffer), nullptr);
    EXPECT_STREQ(buffer, "");

    // A null text is stored as the empty text: present, but read as nothing.
    ASSERT_EQ(kivRegistrySetString(key.path(), "Empty", nullptr), 1);
    EXPECT_EQ(kivRegistryIsPresent(key.path(), "Empty"), 1);
    EXPECT_EQ(kivRegistryGetString(key.path(), "Empty", &store), nullptr);
    EXPECT_EQ(kivRegistryGetStringBuf(key.path(), "Empty", buffer), nullptr);

    const std::string fits(2047, 'f');
    const char *texts[] = {"C:/Program Files/Vantorel", "line one\nline two\ttab 100%", "Grüße",
                           fits.c_str()};
    for (const char *text : texts) {
        ASSERT_EQ(kivRegistrySetString(key.path(), "InstallPath", text), 1);
        EXPECT_STREQ(kivRegistryGetString(key.path(), "InstallPath", &store), text);
        EXPECT_STREQ(kivRegistryGetStringQuiet(key.path(), "InstallPath", &store), text);
        EXPECT_EQ(kivRegistryGetStringBuf(key.path(), "InstallPath", buffer), buffer);
        EXPECT_STREQ(buffer, text);
    }
    // One byte more than the read buffer holds is not read at all.
    const std::string tooLong(2048, 't');
    ASSERT_EQ(kivRegistrySetString(key.path(), "InstallPath", tooLong.c_str()), 1);
    EXPECT_EQ(kivRegistryGetString(key.path(), "InstallPath", &store), nullptr);
    EXPECT_EQ(kivRegistryGetStringBuf(key.path(), "InstallPath", buffer), nullptr);
    EXPECT_STREQ(buffer, "");

    // A null value name is the key's default value.
    ASSERT_EQ(kivRegistrySetString(key.path(), nullptr, "default"), 1);
    EXPECT_STREQ(kivRegistryGetString(key.path(), "", &store), "default");
}

TEST(Registry, KeyElementsStayInsideTheHive) {
    std::string root = platform::registryKeyFolder("SOFTWARE");
    root.resize(root.size() - strlen("/software"));
    for (const char *keyPath : {"SOFTWARE\\..\\..\\..\\escape", "SOFTWARE\\a/b\\.", "SOFTWARE\\.values"}) {
        std::string folder = platform::registryKeyFolder(keyPath);
        EXPECT_EQ(folder.rfind(root + "/software/", 0), 0u) << keyPath;
        EXPECT_EQ(folder.find("/."), std::string::npos) << folder;
        EXPECT_EQ(folder.find("a/b"), std::string::npos) << folder;
        EXPECT_EQ(kivRegistrySetValue(keyPath, "v", 3), 1);
        EXPECT_EQ(kivRegistryGetValue(keyPath, "v"), 3);
    }
    EXPECT_EQ(platform::registryKeyFolder("\\\\"), "");
    EXPECT_EQ(kivRegistrySetValue("\\", "v", 1), 0);
}

// Two processes write the same key at once; every value of both must survive,
// and no temporary file may be left behind.
TEST(Registry, ValuesSurviveSecondProcessWrites) {
    Key key;
    const int kEach = kEachWriter;
    ASSERT_EQ(kivRegistrySetString(key.path(), "Before", "kept"), 1);

    // The second process is a fresh run of this test program, never a bare
    // fork: a fork taken while another thread holds the allocator's lock
    // hangs at the child's first allocation. Each pipe's other end is the
    // child's alone.
    int ready[2], go[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    fcntl(ready[1], F_SETFD, 0);
    fcntl(go[0], F_SETFD, 0);
    const pid_t child = kivtest::startTestInChild(
        "RegistryChild.WritesItsValues",
        {std::string("KIV_REGISTRY_CONFIG=") + getenv("XDG_CONFIG_HOME"),
         std::string("KIV_REGISTRY_KEY=") + key.path(), "KIV_REGISTRY_READY=" + std::to_string(ready[1]),
         "KIV_REGISTRY_GO=" + std::to_string(go[0])});
    close(ready[1]);
    close(go[0]);
    ASSERT_GT(child, 0);
    // Both write at once once the child is ready.
    pollfd readable{ready[0], POLLIN, 0};
    char c = 0;
    const bool childReady = poll(&readable, 1, 30000) == 1 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
    if (!childReady) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        close(go[1]);
        FAIL() << "the child did not get ready";
    }
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    for (int i = 0; i < kEach; ++i)
        EXPECT_EQ(kivRegistrySetString(key.path(), ("Parent" + std::to_string(i)).c_str(), "p"), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    KivraneCStore store;
    EXPECT_STREQ(kivRegistryGetString(key.path(), "Before", &store), "kept");
    int lost = 0;
    for (int i = 0; i < kEach; ++i) {
        lost += kivRegistryGetValue(key.path(), ("Child" + std::to_string(i)).c_str()) != i;
        lost += kivRegistryIsPresent(key.path(), ("Parent" + std::to_string(i)).c_str()) != 1;
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(kivtest::folderNames(platform::registryKeyFolder(key.path())),
              (std::vector<std::string>{".lock", ".values"}));
}

// A write killed half-way leaves its temporary file in the key's folder; the
// next write of the key removes it.
TEST(Registry, KilledWriteLeavesNothingForLong) {
    Key key;
    ASSERT_EQ(kivRegistrySetValue(key.path(), "Before", 1), 1);
    const std::string folder = platform::registryKeyFolder(key.path());
    ASSERT_TRUE(kivtest::killedReplace(folder + "/.values"));
    EXPECT_EQ(kivtest::folderNames(folder).size(), 3u);
    EXPECT_EQ(kivRegistryGetValue(key.path(), "Before"), 1);
    ASSERT_EQ(kivRegistrySetValue(key.path(), "After", 2), 1);
    EXPECT_EQ(kivtest::folderNames(folder), (std::vector<std::string>{".lock", ".values"}));
    EXPECT_EQ(kivRegistryGetValue(key.path(), "Before"), 1);
    EXPECT_EQ(kivRegistryGetValue(key.path(), "After"), 2);
}

// The two hives and their two views are four trees; reading never creates a
// key; sub-keys list by name with the store's lower case; both value kinds.
TEST(Registry, HivesViewsAndSubKeys) {
    Key key;
    const std::string base = std::string(key.path()) + "\\Vendor";
    EXPECT_EQ(kivRegistryKeyExists(KIV_REGISTRY_USER, KIV_REGISTRY_64, base.c_str()), 0);
    std::string text;
    EXPECT_EQ(kivRegistryRead(KIV_REGISTRY_USER, KIV_REGISTRY_64, base.c_str(), "Missing", &text, nullptr),
              KIV_REGISTRY_NONE);
    EXPECT_EQ(kivRegistryKeyExists(KIV_REGISTRY_USER, KIV_REGISTRY_64, base.c_str()), 0);
    EXPECT_TRUE(kivRegistrySubKeys(KIV_REGISTRY_USER, KIV_REGISTRY_64, base.c_str()).empty());

    const int hives[] = {KIV_REGISTRY_MACHINE, KIV_REGISTRY_USER};
    const int views[] = {KIV_REGISTRY_64, KIV_REGISTRY_32};
    for (int hive : hives)
        for (int view : views) {
            const std::string value = std::to_string(hive) + "/" + std::to_string(view);
            ASSERT_EQ(kivRegistryWriteString(hive, view, (base + "\\Tree").c_str(), "Which", value.c_str()),
                      1);
        }
    ASSERT_EQ(
        kivRegistryWriteNumber(KIV_REGISTRY_USER, KIV_REGISTRY_32, (base + "\\2024\\Setup").c_str(), "N", 7),
        1);
    ASSERT_EQ(kivRegistryWriteString(KIV_REGISTRY_USER, KIV_REGISTRY_32, (base + "\\{A-1}").c_str(), "T", ""),
              1);
    for (int hive : hives)
        for (int view : views) {
            EXPECT_EQ(kivRegistryRead(hive, view, (base + "\\tree").c_str(), "WHICH", &text, nullptr),
                      KIV_REGISTRY_TEXT);
            EXPECT_EQ(text, std::to_string(hive) + "/" + std::to_string(view));
        }
    // The machine hive's 64-bit view is the tree of the plain calls.
    KivraneCStore store;
    EXPECT_STREQ(kivRegistryGetString((base + "\\Tree").c_str(), "Which", &store), "0/0");

    uint32_t number = 0;
    EXPECT_EQ(kivRegistryRead(KIV_REGISTRY_USER, KIV_REGISTRY_32, (base + "\\2024\\Setup").c_str(), "n",
                              &text, &number),
              KIV_REGISTRY_NUMBER);
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(kivRegistrySubKeys(KIV_REGISTRY_USER, KIV_REGISTRY_32, base.c_str()),
              (std::vector<std::string>{"2024", "tree", "{a-1}"}));
    EXPECT_EQ(kivRegistrySubKeys(KIV_REGISTRY_USER, KIV_REGISTRY_64, base.c_str()),
              std::vector<std::string>{"tree"});
    EXPECT_EQ(kivRegistryKeyExists(KIV_REGISTRY_USER, KIV_REGISTRY_32, (base + "\\2024").c_str()), 1);
    EXPECT_EQ(kivRegistryRead(KIV_REGISTRY_USER, KIV_REGISTRY_32, nullptr, "n", &text, &number),
              KIV_REGISTRY_NONE);
}
