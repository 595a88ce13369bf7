// The installed-application finders over fixture computers: install roots
// through the setting, vendor keys in the registry store, empty executables
// (bin/maya, blender, 3dsmax.exe), links and a link cycle.
#include "api/cloudApiAppFinders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "KivraneRegistry.h"
#include "InstallRoots.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Key path below a hive; the tests append the version and mostly "\\Setup". The rows for the
// 32-bit vendor keys spell out their WOW6432Node path instead.
const char kMayaKey[] = "SOFTWARE\\Autodesk\\Maya";
// Each sub-key is one installed program, with its DisplayName and either an InstallLocation or an
// UninstallString.
const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Public: the table's rows build their computers through these helpers.
class AppFinders : public testing::Test {
  public:
    // The finders' cache outlives a test, so it is cleared here and again in TearDown; otherwise a
    // find could be answered with folders of an earlier fixture.
    void SetUp() override {
        krvAppFindersReset();
        base_ = dir_.path();
    }
    void TearDown() override { krvAppFindersReset(); }

    // Plain concatenation: the relative path starts with "/", and a closing separator survives,
    // which some rows depend on.
    std::string at(const std::string &relative) const { return base_ + relative; }
    // An empty executable file, its folders made.
    void install(const std::string &relative) const { kivtest::installEmptyFile(at(relative)); }
    void folder(const std::string &relative) const { fs::create_directories(at(relative)); }
    void link(const std::string &target, const std::string &relative) const {
        // symlink does not create parent folders, so they are made first. The target is stored as
        // given, which is why callers pass a full path from at().
        fs::create_directories(fs::path(at(relative)).parent_path());
        ASSERT_EQ(symlink(target.c_str(), at(relative).c_str()), 0);
    }
    // The install roots of the type: fixture folders below this computer's.
    void roots(int templateId, std::initializer_list<std::string> relative) const {
        // Order and duplicates are kept, since some tests list the same root twice. An empty list
        // means no roots at all, which differs from leaving the setting out.
        std::vector<std::string> folders;
        for (const std::string &root : relative)
            folders.push_back(at(root));
        ASSERT_TRUE(kivtest::setInstallRoots(templateId, folders));
    }
    static void value(int hive, int view, const std::string &key, const char *name, const std::string &text) {
        // A failed ASSERT leaves only this helper; the calling test carries on with the value
        // missing.
        ASSERT_EQ(kivRegistryWriteString(hive, view, key.c_str(), name, text.c_str()), 1);
    }
    // The cache as key -> root below the fixture ("" version kept as it is).
    std::map<std::string, std::string> cache(KRV_APP_FINDER app) const {
        // Removing the fixture folder lets the tables use short paths. A root outside the fixture
        // is left whole, so an installation of the real computer would show up as a mismatch.
        std::map<std::string, std::string> out;
        const nlohmann::json entries = krvAppFinderCache(app);
        for (auto &[key, entry] : entries.items()) {
            std::string root = entry.value("root", "");
            if (root.rfind(base_, 0) == 0) root = root.substr(base_.size());
            out[key] = root;
        }
        return out;
    }

    // Must be declared before config_ and home_: members are initialised in declaration order and
    // both build their paths from it.
    kivtest::TempDir dir_;
    std::string base_; // the fixture computer's folder
    kivtest::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() + "/config").c_str()};
    kivtest::ScopedEnv home_{"HOME", (dir_.path() + "/home").c_str()};
};

} // namespace

// Each row builds one computer; the cache after one find shows what was kept.
TEST_F(AppFinders, EdgeCases) {
    using Map = std::map<std::string, std::string>;
    // One row is one computer: setup builds it, expected is the whole cache as key to root, and
    // absent lists versions that must not be found although something similar is installed.
    const struct {
        const char *name;
        KRV_APP_FINDER app;
        std::function<void(AppFinders &)> setup;
        Map expected;
        std::vector<std::string> absent = {};
    } cases[] = {
        {"registry before root children before the walk", KRV_APP_FINDER_MAYA,
         [](AppFinders &f) {
             // Version 2024 exists twice and 2025 only deeper down. The registry is read first and
             // keeps 2024, so the copy in the root is dropped, while the walk still adds 2025.
             f.install("/reg/Maya2024/bin/maya");
             f.install("/roots/maya2024/bin/maya");
             f.install("/roots/deep/maya2025/bin/maya");
             f.roots(1, {"/roots"});
             value(KIV_REGISTRY_USER, KIV_REGISTRY_32, "SOFTWARE\\WOW6432Node\\Autodesk\\Maya\\2024\\Setup",
                   "MAYA_INSTALL_LOCATION", f.at("/reg/Maya2024"));
         },
         Map{{"2024", "/reg/Maya2024"}, {"2025", "/roots/deep/maya2025"}}},
        {"a registry path ending in bin means its parent", KRV_APP_FINDER_MAYA,
         [](AppFinders &f) {
             f.install("/i/maya2024/bin/maya");
             // With this second executable the path ending in bin would also work as a root if
             // taken literally, so the result proves that the parent is chosen.
             f.install("/i/maya2024/bin/bin/maya");
             value(KIV_REGISTRY_MACHINE, KIV_REGISTRY_64, std::string(kMayaKey) + "\\2024\\Setup",
                   "InstallPath", f.at("/i/maya2024/bin"));
         },
         Map{{"2024", "/i/maya2024"}}},
        {"a registry path ending in Bin stays", KRV_APP_FINDER_MAYA,
         [](AppFinders &f) {
             // The test for a closing bin is case sensitive: "Bin" counts as the installation's
             // own folder and is searched for bin/maya below it.
             f.install("/k/maya2024/Bin/bin/maya");
             value(KIV_REGISTRY_MACHINE, KIV_REGISTRY_64, std::string(kMayaKey) + "\\2024\\Setup",
                   "InstallPath", f.at("/k/maya2024/Bin"));
         },
         Map{{"2024", "/k/maya2024/Bin"}}},
        {"a Maya key without Setup gives nothing", KRV_APP_FINDER_MAYA,
         [](AppFinders &f) {
             // The executable is real and no roots are set, so the empty result can come only from
             // the value sitting on the version key and not on its Setup sub-key.
             f.install("/n/maya2024/bin/maya");
             value(KIV_REGISTRY_MACHINE, KIV_REGISTRY_64, std::string(kMayaKey) + "\\2024", "InstallPath",
                   f.at("/n/maya2024"));
         },
         Map{}},
        {"no version and a root ending in a separator: no key", KRV_APP_FINDER_MAYA,
         [](AppFinders &f) {
             // An installation without a version is normally keyed by its folder name, as in the
             // Blender row below. After the closing separator that name is empty, so no key is
             // left and the entry is dropped.
             f.install("/m/tools/bin/maya");
             value(KIV_REGISTRY_MACHINE, KIV_REGISTRY_64, std::string(kMayaKey) + "\\7\\Setup", "InstallPath",
                   f.at("/m/tools/"));
         },
         Map{}},
        {"3ds_Max_2024 is listed but has no version",
         KRV_APP_FINDER_3DSMAX,
         [](AppFinders &f) {
             // The underscores keep the year from being read as a version, so the whole folder
             // name becomes the key and a find for "2024" fails.
             f.install("/ad/3ds_Max_2024/3dsmax.exe");
             // The executable may also be in bin; the root is still the folder above it.
             f.install("/ad/3ds Max 2025/bin/3dsmax.exe");
             f.folder("/ad/3dsmax 2026/3dsmax.exe"); // a folder in the executable's place
             // This does not rescue the 2026 folder: the directory named 3dsmax.exe stands in the
             // first place looked at, and the search does not move on to bin.
             f.install("/ad/3dsmax 2026/bin/3dsmax.exe");
             f.roots(3, {"/ad"});
         },
         Map{{"3ds_Max_2024", "/ad/3ds_Max_2024"}, {"2025", "/ad/3ds Max 2025"}},
         {"2024", "2026"}},
        {"3ds Max: Setup values, else the value named like the sub-key", KRV_APP_FINDER_3DSMAX,
         [](AppFinders &f) {
             f.install("/x/3dsMax2023/3dsmax.exe");
             f.install("/y/3ds Max 2022/3dsmax.exe");
             // The value names the bin folder although the executable is one level up, so the root
             // has to be the parent, as with Maya.
             value(KIV_REGISTRY_MACHINE, KIV_REGISTRY_64, "SOFTWARE\\Autodesk\\3dsmax\\A\\Setup",
                   "INSTALL_LOCATION", f.at("/x/3dsMax2023/bin"));
             value(KIV_REGISTRY_MACHINE, KIV_REGISTRY_32, "SOFTWARE\\WOW6432Node\\Autodesk\\3ds Max", "B",
                   f.at("/y/3ds Max 2022"));
             // Only makes the sub-key B exist. It has no Setup, so its location is taken from the
             // value named B on the parent key, written just above.
             ASSERT_EQ(kivRegistryWriteString(KIV_REGISTRY_MACHINE, KIV_REGISTRY_32,
                                              "SOFTWARE\\WOW6432Node\\Autodesk\\3ds Max\\B", "Other", "x"),
                       1);
         },
         Map{{"2023", "/x/3dsMax2023"}, {"2022", "/y/3ds Max 2022"}}},
        {"Blender in a folder without version is keyed by the folder name", KRV_APP_FINDER_BLENDER,
         [](AppFinders &f) {
             f.install("/b/Blender/blender");
             value(KIV_REGISTRY_MACHINE, KIV_REGISTRY_64, "SOFTWARE\\BlenderFoundation\\Blender",
                   "InstallPath", f.at("/b/Blender"));
         },
         Map{{"Blender", "/b/Blender"}}},
        {"uninstall entries: location with a closing separator, quoted uninstaller, refused commands",
         KRV_APP_FINDER_BLENDER,
         [](AppFinders &f) {
             // Five uninstall entries, each pointing to a folder with a real executable, so a
             // missing version is due to its entry and not to its files.
             f.install("/c/Blender 4.1/blender");
             f.install("/g/Blender 3.6/blender");
             f.install("/h/Blender 2.93/blender");
             f.install("/e/Blender 3.3/blender");
             f.install("/q/Blender 3.4/blender");
             const std::string key = kUninstallKey;
             // The location ends in a separator, yet the expected root has none: it is trimmed
             // before the root is kept.
             value(KIV_REGISTRY_MACHINE, KIV_REGISTRY_64, key + "\\A", "DisplayName", "Blender 4.1");
             value(KIV_REGISTRY_MACHINE, KIV_REGISTRY_64, key + "\\A", "InstallLocation",
                   f.at("/c/Blender 4.1/"));
             // The upper case name still counts as Blender. The quotes show where the
             // uninstaller's path ends, so "/S" is cut off and the program's folder becomes the
             // root.
             value(KIV_REGISTRY_MACHINE, KIV_REGISTRY_32, key + "\\B", "DisplayName", "BLENDER 3.6");
             value(KIV_REGISTRY_MACHINE, KIV_REGISTRY_32, key + "\\B", "UninstallString",
                   "\"" + f.at("/g/Blender 3.6/uninstall.exe") + "\" /S");
             // Without quotes, a path with spaces followed by an argument is refused, so 2.93
             // stays out of the cache.
             value(KIV_REGISTRY_USER, KIV_REGISTRY_64, key + "\\C", "DisplayName", "Blender 2.93");
             value(KIV_REGISTRY_USER, KIV_REGISTRY_64, key + "\\C", "UninstallString",
                   f.at("/h/Blender 2.93/uninstall.exe") + " /S");
             value(KIV_REGISTRY_USER, KIV_REGISTRY_32, key + "\\D", "DisplayName", "Blender 3.3");
             value(KIV_REGISTRY_USER, KIV_REGISTRY_32, key + "\\D", "UninstallString",
                   f.at("/e/Blender 3.3/UNINSTALL.EXE"));
             // The location holds a working Blender, but the display name does not match, so the
             // entry is passed over.
             value(KIV_REGISTRY_USER, KIV_REGISTRY_32, key + "\\E", "DisplayName", "Other tool");
             value(KIV_REGISTRY_USER, KIV_REGISTRY_32, key + "\\E", "InstallLocation",
                   f.at("/q/Blender 3.4"));
         },
         Map{{"4.1", "/c/Blender 4.1"}, {"3.6", "/g/Blender 3.6"}}},
        {"the same executable through a registry path, a link and a second root: kept once",
         KRV_APP_FINDER_MAYA,
         [](AppFinders &f) {
             // Four routes lead to this one file: the registry path, the link and the root listed
             // twice. One entry remains, with the registry's path as its root.
             f.install("/ad/maya2024/bin/maya");
             f.link(f.at("/ad/maya2024"), "/other/maya2024");
             f.roots(1, {"/other", "/ad", "/ad"});
             value(KIV_REGISTRY_MACHINE, KIV_REGISTRY_64, std::string(kMayaKey) + "\\2024\\Setup",
                   "InstallPath", f.at("/ad/maya2024"));
         },
         Map{{"2024", "/ad/maya2024"}}},
        {"Blender 4.1.1 is not 4.1",
         KRV_APP_FINDER_BLENDER,
         [](AppFinders &f) {
             f.install("/opt/blender-4.1.1-linux-x64/blender");
             f.roots(2, {"/opt"});
         },
         Map{{"4.1.1", "/opt/blender-4.1.1-linux-x64"}},
         {"4.1", "4.1.1.0"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, so nothing installed by one row can be seen by the next.
        kivtest::TempDir computer;
        // From here on at() and the helpers built on it work inside this row's computer and no
        // longer in dir_.
        base_ = computer.path();
        // Has to be in place before the roots and registry values are written, so that whatever is
        // kept below this folder belongs to the row alone.
        kivtest::ScopedEnv config("XDG_CONFIG_HOME", (computer.path() + "/config").c_str());
        krvAppFindersReset();
        for (int type : {1, 2, 3}) // no root of the real computer
            roots(type, {});
        c.setup(*this);
        // The three finders share one signature, so the checks below are the same for each
        // application.
        const auto find = c.app == KRV_APP_FINDER_MAYA      ? findMayaInstall
                          : c.app == KRV_APP_FINDER_BLENDER ? findBlenderInstall
                                                            : find3dsMaxInstall;
        // Marker text: a find that fails must leave its output strings alone.
        std::string root = "kept", executable = "kept";
        EXPECT_FALSE(find("", root, executable)); // an empty version is never found
        EXPECT_EQ(root, "kept");
        EXPECT_EQ(cache(c.app), c.expected);
        for (const auto &[key, folder] : c.expected) {
            // The cache key is also what a find accepts, including folder names such as "Blender"
            // that stand in for a version.
            EXPECT_TRUE(find(key, root, executable)) << key;
            EXPECT_EQ(root, at(folder));
            // Only the start is compared because the executable may be directly in the root or in
            // bin. The added "/" keeps a sibling folder whose name merely begins the same from
            // passing.
            EXPECT_EQ(executable.rfind(at(folder) + "/", 0), 0u) << executable;
        }
        for (const std::string &version : c.absent)
            EXPECT_FALSE(find(version, root, executable)) << version;
    }
}

// The same installation reached three ways is one candidate.
TEST_F(AppFinders, OneCandidatePerExecutable) {
    install("/ad/maya2024/bin/maya");
    link(at("/ad/maya2024"), "/other/maya2024");
    // Links the parent folder, so the installation is also reachable one level deeper, as
    // /other/ad/maya2024.
    link(at("/ad"), "/other/ad");
    roots(1, {"/other", "/ad", "/ad"});
    value(KIV_REGISTRY_MACHINE, KIV_REGISTRY_64, std::string(kMayaKey) + "\\2024\\Setup", "InstallPath",
          at("/ad/maya2024"));
    const std::vector<InstallCandidate> found = krvCollectInstallCandidates(KRV_APP_FINDER_MAYA, {});
    // ASSERT, because the lines below index the first element.
    ASSERT_EQ(found.size(), 1u);
    // The real folder is reported, not one of the paths through a link.
    EXPECT_EQ(found[0].root, at("/ad/maya2024"));
    EXPECT_EQ(found[0].version, "2024");
    EXPECT_EQ(found[0].executable, at("/ad/maya2024/bin/maya"));
}

// Without an installation every find scans again, so one installed later is found.
TEST_F(AppFinders, NothingFoundScansAgain) {
    // The folder itself does not exist yet; a missing root is simply one without installations.
    roots(2, {"/opt"});
    std::string root, executable;
    EXPECT_FALSE(findBlenderInstall("4.1", root, executable));
    // The failure is not remembered: an empty cache is what makes the next find scan again.
    EXPECT_TRUE(krvAppFinderCache(KRV_APP_FINDER_BLENDER).empty());
    install("/opt/blender-4.1/blender");
    EXPECT_TRUE(findBlenderInstall("4.1", root, executable));
    EXPECT_EQ(root, at("/opt/blender-4.1"));
    // A filled cache is not scanned again.
    install("/opt/blender-4.2/blender");
    // On disk by now, but the find for 4.1 filled the cache before this folder was made.
    EXPECT_FALSE(findBlenderInstall("4.2", root, executable));
}

// A folder met twice is not walked again: a link cycle ends at once, far
// inside the budget, and what lies beyond it is still found.
TEST_F(AppFinders, LinkCycleEndsAtOnce) {
    folder("/r/a/b");
    // Both links lead back up, one to the root and one to /r/a, so following them blindly would
    // repeat the path a/b without end.
    link(at("/r"), "/r/a/b/up");
    link(at("/r/a"), "/r/a/b/again");
    install("/r/a/deep/maya2024/bin/maya");
    roots(1, {"/r"});
    InstallScanOptions options;
    options.timeBudgetMs = 0; // no budget at all: only the walked set ends the walk
    const auto start = std::chrono::steady_clock::now();
    const std::vector<InstallCandidate> found = krvCollectInstallCandidates(KRV_APP_FINDER_MAYA, options);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The folder can also be reached as /r/a/b/again/deep/maya2024, yet it is counted once and
    // reported by its path without links.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].root, at("/r/a/deep/maya2024"));
}

// A walk stopped by its budget keeps what the registry and the listings found.
TEST_F(AppFinders, BudgetStopsTheWalkOnly) {
    // One installation for each source: 2023 from the registry, 2024 directly in the root, and
    // 2025 one level deeper, where only the walk gets to it.
    install("/reg/maya2023/bin/maya");
    install("/roots/maya2024/bin/maya");
    install("/roots/deep/maya2025/bin/maya");
    roots(1, {"/roots"});
    value(KIV_REGISTRY_MACHINE, KIV_REGISTRY_64, std::string(kMayaKey) + "\\2023\\Setup", "InstallPath",
          at("/reg/maya2023"));
    {
        // 20 clock seconds pass before the walk's first entry.
        kivtest::FastClock fast(1e9);
        // Called directly and without options, so the scan runs under its own default budget. The
        // enclosing scope ends the fast clock before the cache is read.
        scanMayaInstalls();
    }
    const nlohmann::json cache = krvAppFinderCache(KRV_APP_FINDER_MAYA);
    EXPECT_TRUE(cache.contains("2023"));
    EXPECT_TRUE(cache.contains("2024"));
    EXPECT_FALSE(cache.contains("2025"));
}

// Two threads finding at once share one scan and one cache.
TEST_F(AppFinders, TwoThreadsFindAtOnce) {
    install("/roots/maya2024/bin/maya");
    roots(1, {"/roots"});
    // Each thread writes its own element, so the results need no lock; the join below makes the
    // other thread's element readable.
    bool found[2] = {};
    std::thread other([&] {
        std::string root, executable;
        found[0] = findMayaInstall("2024", root, executable);
    });
    std::string root, executable;
    // May overlap the other thread's find in any order. Neither may see a half filled cache, which
    // would give false for an installed version.
    found[1] = findMayaInstall("2024", root, executable);
    other.join();
    EXPECT_TRUE(found[0]);
    EXPECT_TRUE(found[1]);
    EXPECT_EQ(krvAppFinderCache(KRV_APP_FINDER_MAYA).size(), 1u);
}

// Roots fall back to the Linux defaults without the setting.
TEST_F(AppFinders, DefaultRoots) {
    // Nothing calls roots() here, and the fixture's configuration folder is new, so no setting is
    // found and the defaults apply.
    EXPECT_EQ(krvAppInstallRoots(1), std::vector<std::string>{"/usr/autodesk"});
    EXPECT_EQ(krvAppInstallRoots(2), std::vector<std::string>{"/opt"});
    // The first entry follows HOME, which the fixture points into its own folder. The test never
    // creates that folder, so defaults are listed without checking that they exist.
    EXPECT_EQ(krvAppInstallRoots(39), (std::vector<std::string>{dir_.path() + "/home", "/opt"}));
    // A type without a Linux default gives an empty list, so a scan for it depends on the registry
    // and the setting.
    EXPECT_TRUE(krvAppInstallRoots(3).empty());
    EXPECT_TRUE(krvAppInstallRoots(34).empty());
}
