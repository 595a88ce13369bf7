// The seven plug-in installers on packages made at test time: the files,
// names and edited texts each places, the record it stores and its result
// line; each recipe's failure lines; hostile packages and brands that change
// nothing outside the target and leave the previous plug-in whole.
#include "settings/pluginInstallers.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "KivraneContainer.h"
#include "KorvalinContainers.h"
#include "PluginFolders.h"
#include "settings/pluginManagerFile.h"
#include "uiRecordText.h"

namespace {

using Files = std::map<std::string, std::string>;

// Packs small file maps into archives, runs installPluginPackage on them by application type and
// compares the files on disk, the stored records and the result lines. install() writes the
// archive and calls installPackage(), which builds a fresh record_ aimed at /app and fills lines_;
// tests with a special archive write it themselves and call installPackage() directly. The
// constant maps are the complete packages, and without() derives the incomplete ones. Looped cases
// share one fixture folder, so files and stored records of earlier cases are still there unless a
// test clears them.
const std::string kRegistry = "KEY = r\"Software\\Korvalin Software\\Vantorel\"\n";
// The replaced part of the key is neither the brand nor the farm's name given to the install, and
// it is the same in the four recipes whose package has a vantorel.py.
const std::string kRegistryPatched = "KEY = r\"Software\\Tessmark\\Vantorel\"\n";

// What each application's package holds.
const Files kMaya = {
    {"plug-ins/korvalin-maya-plug-in.py", "import maya\n"},
    {"sources/korvalin_maya_plug_in/properties.json",
     "{\"name\": \"Korvalin Maya Plug-in\", \"brand\": \"Korvalin\", \"key\": \"KORVALIN\", \"keep\": "
     "Korvalin}"},
    {"sources/korvalin_maya_plug_in/vantorel.py", kRegistry},
};
// Holds the name in three forms that are edited differently: the full title becomes "North Star
// Add-on", the quoted brand becomes "North Star", and the dashed id becomes
// north-star-blender-add-on.
const Files kBlender = {
    {"__init__.py",
     "name = \"Korvalin Blender Add-on\"\nby = \"Korvalin\"\nid = \"korvalin-blender-add-on\"\n"},
    {"vantorel.py", kRegistry},
};
const Files kMax = {{"startup_script.ms", "brand = \"KORVALIN\"\n"}, {"vantorel.py", kRegistry}};
// The script is the one file expected in the application folder; the readme stays behind in the
// working folder.
const Files kAfterEffects = {{"Submit to Korvalin.jsxbin", "JSXBIN ES 2.0"}, {"readme.txt", "AE\n"}};
// plugin.pyp imports from a package called c4d_render. The installed folder gets another name, so
// both forms of the import, with and without a submodule, must be rewritten to that name or they
// would not find it.
const Files kCinema = {
    {"properties.json", "{\"name\": \"Korvalin C4D Plug-in\", \"by\": \"Korvalin\"}"},
    {"plugin.pyp", "from c4d_render.vantorel import x\nfrom c4d_render import y\n"},
    {"vantorel.py", kRegistry},
};
// The script's file name is spelled differently from the brand in the other packages, and the
// recipe looks for exactly this spelling, as its failure line shows.
const Files kKeyShot = {{"Kovralin Submit.py", "# AUTHOR Korvalin Software\n# VERSION 0.1.0\n"},
                        {"readme.txt", "KeyShot\n"}};
// The archive brings its own top folder, which is also the installed name, so the brand does not
// appear in it. EngineVersion starts as 5.0 and must become the version of the application.
const Files kUnreal = {
    {"KorvalinDistributedRender/KorvalinDistributedRender.uplugin",
     "{\"FriendlyName\": \"Korvalin\", \"EngineVersion\": \"5.0\"}"},
    {"KorvalinDistributedRender/Content/menu.txt", "menu\n"},
};

// Works on a copy, so the shared constant stays complete. A name that is not in the map removes
// nothing and would quietly give a complete package.
Files without(Files files, const std::string &name) {
    files.erase(name);
    return files;
}

// Keeps the record and the result lines of the latest install for the checks that follow it. The
// fixture owns record_: each new install and TearDown destroy the one before.
class PluginInstallers : public kivtest::PluginFolders {
  protected:
    void TearDown() override {
        if (record_) kivContainerDestroy(record_, __FILE__, __LINE__);
        PluginFolders::TearDown();
    }
    // Installs the package of the files for the type into "/app" (the location).
    bool install(uint32_t type, const Files &files, const char *appVersion = "",
                 const QString &brand = QStringLiteral("North Star")) {
        package("/tmp/package.tar.gz", files);
        // installPackage() reads the archive from this same fixed path, so the two must agree.
        return installPackage(type, appVersion, brand);
    }
    bool installPackage(uint32_t type, const char *appVersion, const QString &brand) {
        if (record_) kivContainerDestroy(record_, __FILE__, __LINE__);
        // A new record is needed each time because a successful install changes the path in it
        // from the location /app to the installed plug-in; reused, it would send the next install
        // to the wrong place.
        record_ = krvContainerCloudCuiLocalPlugin();
        kivContainerSet(record_, KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE, type);
        setRecordText(record_, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH, qat("/app"));
        kivContainerSetString(record_, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_VERSION, appVersion);
        // Sets the bit that a successful install must clear, so the later check of the flag cannot
        // pass by itself.
        kivContainerFlagSet2(record_, KRV_CLOUD_CUI_LOCAL_PLUGIN_FLAGS, 0x1);
        // Emptied so that the comparison sees the lines of this install alone.
        lines_.clear();
        // The brand and the farm's name differ on purpose in these values: "Sample Farm" shows up
        // in the Maya title, "North Star" in the other edited texts. 3.1 is the version that the
        // record and the KeyShot script must end up with.
        return installPluginPackage({record_, brand, QStringLiteral("3.1"), qat("/tmp/package.tar.gz"),
                                     QStringLiteral("Sample Farm")},
                                    lines_);
    }

    KIV_CONTAINER *record_ = nullptr;
    QStringList lines_;
};

} // namespace

// A text that goes into a path may have blanks, inner dots, dashes and accented letters. An empty
// text, a leading dot, either slash, a colon or a control character makes it unusable.
TEST(PluginInstallerNames, BrandAndVersionRules) {
    const struct {
        const char *text;
        bool usable;
    } cases[] = {{"North Star", true}, {"v2.1-beta_3", true}, {"../x", false}, {"a/b", false},
                 {".hidden", false},   {"", false},           {"a\\b", false}, {"x:y", false},
                 {"Étoile", true},     {"tab\tx", false}};
    for (const auto &c : cases)
        EXPECT_EQ(pluginTextUsableInPath(QString::fromUtf8(c.text)), c.usable) << c.text;
    EXPECT_EQ(pluginInstallName("%1-maya-plug-in", "North Star"), "north-star-maya-plug-in");
    // Letters are lowered and each blank becomes its own dash, so the two blanks in "ACME  Farm"
    // give two dashes.
    EXPECT_EQ(pluginInstallName("%1_c4d_add_on", "ACME  Farm"), "acme--farm_c4d_add_on");
}

// "@" in an expected text stands for the fixture's folder.
std::string rooted(std::string text, const std::string &root) {
    // The search goes on behind the inserted folder, so an "@" within that folder's own path is
    // not replaced again. With "@/tmp" and root "/r" the text becomes "/r/tmp" and the search
    // resumes at index 2.
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + root.size()))
        text.replace(at, 1, root);
    return text;
}

// Each recipe on a clean package: what it places, the record it stores and
// the line. A stale file of an earlier plug-in in the target goes, except in
// the Unreal Engine plug-in's folder, where the engine's builds and the
// user's files stay and only the package's files are replaced.
TEST_F(PluginInstallers, EachRecipePlacesBrandedFiles) {
    // Maya's plug-in goes below the plug-ins folder with the application version at the end of its
    // name; what lands in /app is the module file that points to it.
    const std::string maya = "/plugins/north-star-maya-plug-in-2024";
    // This inner folder keeps its name from the package; the brand changes the outer folder, the
    // script's name and the texts.
    const std::string props = maya + "/sources/korvalin_maya_plug_in/";
    // The Maya properties are no valid JSON: the last Korvalin has no quotes and must stay, which
    // shows that quoted text is replaced and the file is not parsed. The Unreal descriptor, in
    // contrast, comes back re-indented with its keys in another order.
    const struct {
        uint32_t type;
        const char *appVersion;
        const Files &package;
        std::string installed; // the record's Path, below the fixture
        Files expected;
        const char *line;
        const char *working; // the working folder below the temp folder ("" none)
        bool workingStays;
        bool keepsOthers; // the target's files the package does not bring stay
        Files before;     // in the target before the install, besides stale.txt
    } cases[] = {
        {1,
         "2024",
         kMaya,
         maya,
         {{maya + "/plug-ins/north star-maya-plug-in.py", "import maya\n"},
          {props + "properties.json", "{\"name\": \"Sample Farm Maya Plug-in\", \"brand\": \"North Star\", "
                                      "\"key\": \"North Star\", \"keep\": Korvalin}"},
          {props + "vantorel.py", kRegistryPatched},
          {maya + "/plug-ins/korvalin-maya-plug-in.py", "<missing>"},
          {"/app/north-star-maya-plug-in.mod", "+ Korvalin 0.1.0 @" + maya}},
         "Maya: --- SUCCESSFUL",
         "",
         false,
         false,
         {}},
        {2,
         "4.1",
         kBlender,
         "/app/north-star-blender-add-on",
         {{"/app/north-star-blender-add-on/__init__.py",
           "name = \"North Star Add-on\"\nby = \"North Star\"\nid = \"north-star-blender-add-on\"\n"},
          {"/app/north-star-blender-add-on/vantorel.py", kRegistryPatched}},
         "Blender: --- SUCCESSFUL",
         "north-star-blender-add-on",
         false,
         false,
         {}},
        {3,
         "2025",
         kMax,
         "/app/korvalin_3dsmax_plug_in",
         {{"/app/korvalin_3dsmax_plug_in/startup_script.ms", "brand = \"North Star\"\n"},
          {"/app/korvalin_3dsmax_plug_in/vantorel.py", kRegistryPatched}},
         "3dsmax: --- SUCCESSFUL",
         "korvalin_3dsmax_plug_in",
         false,
         false,
         {}},
        {8,
         "",
         kAfterEffects,
         "/app/Submit to North Star.jsxbin",
         {{"/app/Submit to North Star.jsxbin", "JSXBIN ES 2.0"}},
         "AfterEffects: --- SUCCESSFUL",
         "north-star_ae_plugin",
         true,
         false,
         {}},
        {17,
         "R25",
         kCinema,
         "/app/north-star_c4d_add_on",
         {{"/app/north-star_c4d_add_on/properties.json",
           "{\"name\": \"North Star C4D Plug-in\", \"by\": \"North Star\"}"},
          {"/app/north-star_c4d_add_on/plugin.pyp",
           "from north-star_c4d_add_on.vantorel import x\nfrom north-star_c4d_add_on import y\n"},
          {"/app/north-star_c4d_add_on/vantorel.py", kRegistryPatched}},
         "Cinema4D: --- SUCCESSFUL",
         "north-star_c4d_add_on",
         false,
         false,
         {}},
        {34,
         "",
         kKeyShot,
         "/app/North Star Submit.py",
         {{"/app/North Star Submit.py", "# AUTHOR North Star\n# VERSION 3.1\n"}},
         "KeyShot: --- SUCCESSFUL",
         "north-star_keyshot_plugin",
         true,
         false,
         {}},
        {39,
         "5.3",
         kUnreal,
         "/app/KorvalinDistributedRender",
         {{"/app/KorvalinDistributedRender/KorvalinDistributedRender.uplugin",
           "{\n    \"EngineVersion\": \"5.3\",\n    \"FriendlyName\": \"Korvalin\"\n}\n"},
          {"/app/KorvalinDistributedRender/Content/menu.txt", "menu\n"},
          {"/app/KorvalinDistributedRender/Content/mine.txt", "user's\n"},
          {"/app/KorvalinDistributedRender/Binaries/Linux/libKorvalin.so", "engine build"},
          {"/app/KorvalinDistributedRender/Intermediate/Build/x.o", "object"}},
         "Unreal: --- SUCCESSFUL",
         "north-star-unreal-add-on",
         false,
         true,
         {{"/app/KorvalinDistributedRender/Content/menu.txt", "old menu\n"},
          {"/app/KorvalinDistributedRender/Content/mine.txt", "user's\n"},
          {"/app/KorvalinDistributedRender/Binaries/Linux/libKorvalin.so", "engine build"},
          {"/app/KorvalinDistributedRender/Intermediate/Build/x.o", "object"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // For types 8 and 34 the installed path is a single file, so a stale.txt below it would
        // turn that path into a folder.
        const bool folder = c.type != 8 && c.type != 34;
        if (folder) kivtest::writeFile(at(c.installed + "/stale.txt"), "earlier plug-in");
        // Written before the install, so the old menu.txt must give way to the package's copy
        // while the three files the package lacks stay as they are.
        for (const auto &file : c.before)
            kivtest::writeFile(at(file.first), file.second);
        ASSERT_TRUE(install(c.type, c.package, c.appVersion));
        EXPECT_EQ(lines_, QStringList(c.line));
        // read() gives "<missing>" for a file that cannot be opened, so an expected "<missing>"
        // demands that the file is gone, as with the Maya script under its old name.
        for (const auto &file : c.expected)
            EXPECT_EQ(read(at(file.first)), rooted(file.second, dir_.path())) << file.first;
        if (folder) {
            EXPECT_EQ(std::filesystem::exists(at(c.installed + "/stale.txt")), c.keepsOthers);
        }
        EXPECT_EQ(recordText(record_, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH), qat(c.installed));
        // The parent stays the application folder even for Maya, whose plug-in lies elsewhere.
        EXPECT_EQ(recordText(record_, KRV_CLOUD_CUI_LOCAL_PLUGIN_PARENT_PATH), qat("/app"));
        EXPECT_EQ(recordText(record_, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_PREFIX), "North Star");
        EXPECT_EQ(recordText(record_, KRV_CLOUD_CUI_LOCAL_PLUGIN_VERSION), "3.1");
        EXPECT_EQ(KIV_CONTAINER_GET(record_, KRV_CLOUD_CUI_LOCAL_PLUGIN_FLAGS) & 0x1, 0u);
        // Records of the earlier cases are in the same store, so the path is looked for among them
        // and not compared with the whole list.
        EXPECT_TRUE(stored(KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH).contains(qat(c.installed)));
        // An empty name has to be skipped: it would test the temp folder itself, which exists in
        // any case.
        if (*c.working) {
            EXPECT_EQ(std::filesystem::exists(at("/tmp/") + c.working), c.workingStays);
        }
        // Nothing is left beside the target but the target.
        for (const auto &entry : std::filesystem::directory_iterator(at("/app")))
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
    // record_ is now that of the last case, Unreal, which has no separate file. The first stored
    // record is that of the Maya case, which ran first, and it names the module file.
    EXPECT_EQ(recordText(record_, KRV_CLOUD_CUI_LOCAL_PLUGIN_FILE), "");
    EXPECT_EQ(stored(KRV_CLOUD_CUI_LOCAL_PLUGIN_FILE).value(0), qat("/app/north-star-maya-plug-in.mod"));
}

// What the Unreal Engine update keeps of the old folder is moved, never walked
// through a link: a link the package lacks stays a link, and a link where the
// package brings a folder goes with what it points at left untouched.
TEST_F(PluginInstallers, UnrealUpdateKeepsLinksAsLinks) {
    const std::string target = "/app/KorvalinDistributedRender";
    kivtest::writeFile(at("/outside/user.txt"), "outside");
    std::filesystem::create_directories(at(target));
    // The package brings a Content folder, so this link must be replaced by a real folder. Shared
    // is not in the package, so the link below has to survive as a link.
    std::filesystem::create_directory_symlink(at("/outside"), at(target + "/Content"));
    std::filesystem::create_directory_symlink(at("/outside"), at(target + "/Shared"));
    ASSERT_TRUE(install(39, kUnreal, "5.3"));
    EXPECT_FALSE(std::filesystem::is_symlink(at(target + "/Content")));
    EXPECT_EQ(read(at(target + "/Content/menu.txt")), "menu\n");
    // The new Content is a real folder with the package's files; user.txt here would mean that the
    // link's target had been copied in.
    EXPECT_FALSE(std::filesystem::exists(at(target + "/Content/user.txt")));
    EXPECT_TRUE(std::filesystem::is_symlink(at(target + "/Shared")));
    EXPECT_EQ(read(at("/outside/user.txt")), "outside");
}

// An application folder the user cannot write (the superuser's, closed to
// writing): each recipe's plug-in reaches it through the elevation program,
// which copies files the installer already made and checked, by argument
// vector; a declined prompt places nothing and gives the recipe's failure.
TEST_F(PluginInstallers, AFolderTheUserCannotWriteIsWrittenElevated) {
    // For an ordinary user the folders made below would belong to that user and not to the
    // superuser, so the case could not be set up.
    if (geteuid() != 0) GTEST_SKIP() << "the fixture folder must belong to the superuser";
    const kivtest::ElevationStandIn &pkexec = pkexec_;
    const struct {
        uint32_t type;
        const char *appVersion;
        const Files &package;
        std::string placed; // a file the install puts into "/app"
        const char *line;
    } cases[] = {
        {1, "2024", kMaya, "/app/north-star-maya-plug-in.mod", "Maya: --- SUCCESSFUL"},
        {2, "4.1", kBlender, "/app/north-star-blender-add-on/__init__.py", "Blender: --- SUCCESSFUL"},
        {8, "", kAfterEffects, "/app/Submit to North Star.jsxbin", "AfterEffects: --- SUCCESSFUL"},
        {34, "", kKeyShot, "/app/North Star Submit.py", "KeyShot: --- SUCCESSFUL"},
        {39, "5.3", kUnreal, "/app/KorvalinDistributedRender/KorvalinDistributedRender.uplugin",
         "Unreal: --- SUCCESSFUL"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Made anew for each case, so neither the files nor the mode of the previous case carry
        // over.
        std::filesystem::remove_all(at("/app"));
        std::filesystem::create_directory(at("/app"));
        ASSERT_EQ(chmod(at("/app").c_str(), 0555), 0);
        // Cleared so that the log begins with this case's first command, which the check below
        // relies on.
        pkexec.clearLog();
        EXPECT_TRUE(install(c.type, c.package, c.appVersion));
        EXPECT_EQ(lines_, QStringList{c.line});
        EXPECT_NE(read(at(c.placed)), "<missing>");
        const std::string log = pkexec.log();
        // rfind with position 0 tests whether the log starts with this text. The source lies in
        // the temp folder, so the plug-in was built there before the elevated copy; -P copies
        // links as links, and "--" ends the options, so a path cannot be read as one.
        EXPECT_EQ(log.rfind("/bin/cp -R -P -T -- " + at("/tmp/"), 0), 0u) << log;
        EXPECT_NE(log.find(" " + at("/app/")), std::string::npos) << log;
    }

    pkexec.decline(true);
    // The last case left its files here, and the check for an empty folder needs a fresh one.
    std::filesystem::remove_all(at("/app"));
    std::filesystem::create_directory(at("/app"));
    ASSERT_EQ(chmod(at("/app").c_str(), 0555), 0);
    EXPECT_FALSE(install(1, kMaya, "2024"));
    EXPECT_EQ(lines_,
              QStringList{"Maya: --- Not updated: Can't save Maya mod file in Maya .../modules folder. "
                          "Please check permission settings."});
    EXPECT_TRUE(std::filesystem::is_empty(at("/app")));
    // Gives the folder its write permission back before the fixture is torn down.
    chmod(at("/app").c_str(), 0755);
}

// The failure lines of each recipe; nothing is stored and the plug-in that
// was there before stays whole. A damaged package is deleted.
TEST_F(PluginInstallers, FailuresGiveTheirLinesAndKeepThePreviousPlugin) {
    // The line quotes the script's full path, so rooted() puts the fixture's folder in place of
    // the "@".
    const std::string keyShotScript = "\"@/tmp/north-star_keyshot_plugin/Kovralin Submit.py\"";
    // Result lines are compared letter for letter, so their spelling here must follow the
    // installer's. Cases with an empty line expect a failure that reports nothing, for instance a
    // descriptor that cannot be parsed.
    const struct {
        uint32_t type;
        Files package;        // {"<damaged>", ""}: not an archive
        std::string line;     // "" none
        const char *previous; // the earlier plug-in's folder
    } cases[] = {
        {1, without(kMaya, "sources/korvalin_maya_plug_in/properties.json"),
         "Maya: --- Not updated: Can't rename plugin foldes", "/plugins/north-star-maya-plug-in-2024"},
        {1, without(kMaya, "sources/korvalin_maya_plug_in/vantorel.py"),
         "Maya: --- Not updated: Can't Vantorel registry path", "/plugins/north-star-maya-plug-in-2024"},
        {1, without(kMaya, "plug-ins/korvalin-maya-plug-in.py"),
         "Maya: --- Not updated: Can't rename plugin folder", "/plugins/north-star-maya-plug-in-2024"},
        {1,
         {{"<damaged>", ""}},
         "Maya: --- Not updated: Can't unzip plugin",
         "/plugins/north-star-maya-plug-in-2024"},
        {2, without(kBlender, "__init__.py"), "Blender: --- Not updated: Can't open PYTHON init module",
         "/app/north-star-blender-add-on"},
        {2, without(kBlender, "vantorel.py"), "Blender: --- Not updated: Can't Vantorel registry path",
         "/app/north-star-blender-add-on"},
        {3, without(kMax, "startup_script.ms"), "3dsmax: --- Not updated: Can't load MAXSCRIPT fie",
         "/app/korvalin_3dsmax_plug_in"},
        {8, without(kAfterEffects, "Submit to Korvalin.jsxbin"),
         "AfterEffects: --- Insufficient privileges to install plugin '@/app/Submit to North "
         "Star.jsxbin'.\n\n",
         ""},
        {17, without(kCinema, "properties.json"),
         "Cinema4D: --- Not updated: Can't open JSON properties file", "/app/north-star_c4d_add_on"},
        {17, without(kCinema, "plugin.pyp"), "", "/app/north-star_c4d_add_on"},
        {17,
         {{"<damaged>", ""}},
         "Cinema4D: --- Not updated: Can't unzip plugin",
         "/app/north-star_c4d_add_on"},
        {34, without(kKeyShot, "Kovralin Submit.py"),
         "KeyShot: --- Not updated: Can't open script " + keyShotScript, ""},
        {34,
         {{"<damaged>", ""}},
         "KeyShot: --- Not updated: Can't unzip installer to \"@/tmp/north-star_keyshot_plugin\"",
         ""},
        {39,
         {{"KorvalinDistributedRender/KorvalinDistributedRender.uplugin", "{not json"}},
         "",
         "/app/KorvalinDistributedRender"},
        {39, {{"Other/readme.txt", "x"}}, "", "/app/KorvalinDistributedRender"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Types 8 and 34 install a single file and have no earlier folder to protect, hence the
        // empty name.
        if (*c.previous) kivtest::writeFile(at(std::string(c.previous) + "/old.txt"), "earlier plug-in");
        const bool damaged = c.package.count("<damaged>") > 0;
        if (damaged) {
            kivtest::writeFile(at("/tmp/package.tar.gz"), "not a package");
            // A digest file beside the package, which must be deleted together with a damaged one.
            kivtest::writeFile(at("/tmp/package.tar.gz.sha256"), "digest");
        } else {
            package("/tmp/package.tar.gz", c.package);
        }
        EXPECT_FALSE(installPackage(c.type, "2024", QStringLiteral("North Star")));
        // An empty expected line means no line at all, not one empty line.
        EXPECT_EQ(lines_, c.line.empty() ? QStringList()
                                         : QStringList(QString::fromStdString(rooted(c.line, dir_.path()))));
        if (*c.previous) {
            EXPECT_EQ(read(at(std::string(c.previous) + "/old.txt")), "earlier plug-in");
        }
        // The store is shared by the whole loop, so one record from any of these failures would
        // show here.
        EXPECT_TRUE(stored(KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH).isEmpty());
        // An intact package stays in place even though its install failed; the damaged one is
        // removed.
        EXPECT_EQ(std::filesystem::exists(at("/tmp/package.tar.gz")), !damaged);
        EXPECT_FALSE(std::filesystem::exists(at("/tmp/package.tar.gz.sha256")));
        EXPECT_FALSE(std::filesystem::exists(at("/app/north-star-maya-plug-in.mod")));
    }
}

// Packages with a ".." entry, an absolute name, a link or a device node, and
// brands that are not plain names: nothing changes outside the package file
// (which goes for a hostile package), the earlier plug-in stays whole.
TEST_F(PluginInstallers, HostilePackagesAndBrandsChangeNothing) {
    using E = kivtest::TarEntry;
    const std::string maya = "/plugins/north-star-maya-plug-in-2024";
    // In three packages a harmless entry comes first, so a check of the first entry alone would
    // miss the bad one. In "link" the order is the point: plug-ins becomes a link to /home, and
    // the file after it would be written through that link.
    const std::vector<std::pair<const char *, std::vector<E>>> packages = {
        {"dot-dot",
         {{E::File, "plug-ins/korvalin-maya-plug-in.py", "x"}, {E::File, "../../home/evil.txt", "x"}}},
        {"absolute",
         {{E::File, "plug-ins/korvalin-maya-plug-in.py", "x"}, {E::File, at("/home/evil.txt"), "x"}}},
        {"link",
         {{E::Symlink, "plug-ins", at("/home")}, {E::File, "plug-ins/korvalin-maya-plug-in.py", "x"}}},
        {"device", {{E::File, "plug-ins/korvalin-maya-plug-in.py", "x"}, {E::CharDevice, "null", ""}}},
    };
    // An earlier plug-in and module file give the snapshots something to lose; with empty folders
    // a deletion would go unnoticed.
    kivtest::writeFile(at(maya + "/old.txt"), "earlier plug-in");
    kivtest::writeFile(at("/app/north-star-maya-plug-in.mod"), "earlier module");
    for (const auto &hostile : packages) {
        SCOPED_TRACE(hostile.first);
        // Taken before the archive is written, so equal trees afterwards also mean that the
        // refused package was deleted.
        const auto before = tree();
        kivtest::writeTarArchive(at("/tmp/package.tar.gz"), ARCHIVE_FILTER_GZIP, hostile.second);
        EXPECT_FALSE(installPackage(1, "2024", QStringLiteral("North Star")));
        EXPECT_EQ(lines_, QStringList("Maya: --- Not updated: Can't unzip plugin"));
        EXPECT_EQ(tree(), before);
    }
    package("/tmp/package.tar.gz", kMaya);
    for (const char *brand : {"../x", "a/b", ".x", "", "x\\..\\y"}) {
        SCOPED_TRACE(brand);
        // Here the snapshot includes the good package, so a refused brand must leave it where it
        // is. That differs from the refused packages above, and no result line is given either.
        const auto before = tree();
        EXPECT_FALSE(installPackage(1, "2024", QString::fromUtf8(brand)));
        EXPECT_TRUE(lines_.isEmpty());
        EXPECT_EQ(tree(), before);
    }
    // An application version that would climb out of the plug-ins folder.
    const auto before = tree();
    // The version becomes part of the plug-in folder's name, so it is refused in the same way as
    // an unusable brand.
    EXPECT_FALSE(installPackage(1, "../../home", QStringLiteral("North Star")));
    EXPECT_EQ(tree(), before);
    EXPECT_TRUE(stored(KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH).isEmpty());
}

// Installed twice for one Maya version: the folder is built again and the
// module file rewritten; a branded module script from the package is kept.
TEST_F(PluginInstallers, MayaInstalledTwiceAndScriptAlreadyBranded) {
    ASSERT_TRUE(install(1, kMaya, "2024"));
    Files branded = without(kMaya, "plug-ins/korvalin-maya-plug-in.py");
    // This file name keeps the brand's blank, while the folder's name has a dash. Without either
    // script the recipe fails, as the failure cases show; with this one already in place there is
    // nothing to rename and the install succeeds.
    branded["plug-ins/north star-maya-plug-in.py"] = "branded\n";
    ASSERT_TRUE(install(1, branded, "2024"));
    const std::string maya = at("/plugins/north-star-maya-plug-in-2024");
    EXPECT_EQ(read(maya + "/plug-ins/north star-maya-plug-in.py"), "branded\n");
    // The whole file is compared, so a second install that appended its line instead of rewriting
    // the file would fail.
    EXPECT_EQ(read(at("/app/north-star-maya-plug-in.mod")), "+ Korvalin 0.1.0 " + maya);
    // One record after two installs: the second replaced the first instead of adding another for
    // the same folder.
    EXPECT_EQ(stored(KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH), QStringList(QString::fromStdString(maya)));
    // Only the plug-in's own folder is in the plug-ins folder: nothing half-built beside it.
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(at("/plugins")))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"north-star-maya-plug-in-2024"});
}
