// The manual plug-in folder in a fixture HOME: the folder rules of Blender
// and KeyShot with their three alerts, the Blender version folder made under
// the user's Blender settings, the dialog's texts, choices and alerts, the
// table that discovery empties, and the plug-in check that follows a manual
// Blender folder installing the add-on there from the sample farm.
#include "settings/manualPluginPath.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "FarmSessionScope.h"
#include "FarmTestServer.h"
#include "InstallRoots.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "PluginFolders.h"
#include "QtTestSupport.h"
#include "SampleFarm.h"
#include "TestTls.h"
#include "settings/appProfilesCheck.h"
#include "settings/pluginManagerFile.h"
#include "settings/pluginUpdate.h"
#include "uiFolderChooser.h"
#include "uiRecordText.h"

namespace {

namespace fs = std::filesystem;

// Follows a manually chosen plug-in folder from typed text to installed add-on.
// resolveManualPluginFolder accepts a path or gives an alert, the dialog shows that alert or keeps
// the resolved folder, and a table holds one folder per type until the plug-in check takes it. The
// table, its used mark and the folder chooser are set through free functions and outlast a single
// test, so TearDown puts them back. The last test needs its order kept: resolve, store in the
// table, check, then update with what the check offered.
const char *const kInvalid = " Invalid or empty folder selection !!";
const char *const kKeyShotAlert = " This does not appear to be a valid KeyShot scripts folder !!";
const char *const kBlenderAlert = " This does not appear to be a valid Blender folder !!";

// Adds made-up application folders to the fixture computer: Blender folders with a dotted version
// folder, an underscored one, none that looks like a version, and nothing inside at all, besides
// two KeyShot script folders whose names differ in one letter's case. That pair needs a
// case-sensitive file system to be two folders.
class ManualPluginPath : public kivtest::PluginFolders {
  protected:
    void SetUp() override {
        PluginFolders::SetUp();
        for (const char *folder :
             {"/opt/blender-4.1.1/4.1/python", "/opt/blender-4.1.1/lib", "/opt/Blender-empty",
              "/opt/blender-odd/datafiles", "/opt/blender-odd/lib", "/opt/blender-x/4_2",
              "/opt/KeyShot 12/resources/Scripts", "/opt/KeyShot 12/resources/scripts", "/opt/Other/Scripts"})
            fs::create_directories(at(folder));
        kivtest::writeFile(at("/opt/file.txt"), "x");
    }
    void TearDown() override {
        // Taking a folder sets the used mark, so the table is emptied first and the mark cleared
        // after it; the other way round the mark could leak into the next test.
        QString ignored;
        for (TEMPLATE_ID type : {2u, 34u})
            takeManualPluginPath(type, &ignored);
        setManualPluginPathUsed(false);
        // The choosers set by the dialog test capture that test's locals by reference, so they
        // must not stay installed after it.
        uiSetFolderChooser(nullptr);
        PluginFolders::TearDown();
    }
    // The expected place hangs on HOME, although the fixture also points XDG_CONFIG_HOME at
    // another folder: version 4.1 gives /home/.config/blender/4.1/scripts/addons below the temp
    // folder.
    std::string addons(const std::string &version) const {
        return at("/home/.config/blender/" + version + "/scripts/addons");
    }
};

} // namespace

// Each typed folder: accepted as what, or refused with which alert.
TEST_F(ManualPluginPath, FolderRules) {
    // A null alert stands for an accepted folder and an empty one for a refusal without a text,
    // which is why type 17 has "" and not null. The padded KeyShot path must come back without its
    // blanks, and a file is refused with the same alert as a missing folder.
    const struct {
        uint32_t type;
        std::string typed;
        const char *alert; // null: accepted
        std::string folder;
    } cases[] = {
        {2, "", kInvalid, ""},
        {34, "   ", kInvalid, ""},
        {2, at("/opt/file.txt"), kInvalid, ""},
        {34, at("/opt/missing"), kInvalid, ""},
        {34, "  " + at("/opt/KeyShot 12/resources/Scripts") + " ", nullptr,
         at("/opt/KeyShot 12/resources/Scripts")},
        {34, at("/opt/KeyShot 12/resources/scripts"), kKeyShotAlert, ""},
        {34, at("/opt/Other/Scripts"), kKeyShotAlert, ""},
        {2, at("/opt/Other"), kBlenderAlert, ""},
        {2, at("/opt/Blender-empty"), nullptr, at("/opt/Blender-empty")},
        {2, at("/opt/blender-4.1.1"), nullptr, addons("4.1")},
        {2, at("/opt/blender-x"), nullptr, addons("4_2")}, // digits, any one character, digits
        {2, at("/opt/blender-odd"), kBlenderAlert, ""},
        {17, at("/opt/blender-4.1.1"), "", ""}, // no rule for another type: neither taken nor told
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed + " " + std::to_string(c.type));
        // For /opt/blender-4.1.1 the subfolders are 4.1 and lib; 4.1 fits the version pattern, so
        // the result is the add-ons folder for 4.1 and not the typed path. Blender-empty has no
        // subfolder and comes back as typed, while blender-odd has two that do not fit and is
        // refused.
        const ManualPluginFolder result = resolveManualPluginFolder(c.type, QString::fromStdString(c.typed));
        EXPECT_EQ(result.accepted, c.alert == nullptr);
        EXPECT_EQ(result.alert.toStdString(), c.alert ? c.alert : "");
        EXPECT_EQ(result.folder.toStdString(), c.folder);
    }
    // SetUp makes nothing under .config, so this folder exists because resolving the path created
    // it, before any install.
    EXPECT_TRUE(fs::is_directory(addons("4.1")));
}

// Without HOME a Blender folder with version subfolders has nowhere to go.
TEST_F(ManualPluginPath, BlenderWithoutHomeIsRefused) {
    kivtest::ScopedEnv noHome("HOME", nullptr);
    // FolderRules accepts this same folder, so the missing HOME alone causes the refusal.
    const ManualPluginFolder result = resolveManualPluginFolder(2, qat("/opt/blender-4.1.1"));
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(result.alert, kBlenderAlert);
}

// The dialog: its items and how-to texts, Browse, an alert that keeps it
// open, and an accepted folder with its type.
TEST_F(ManualPluginPath, DialogChoicesAlertsAndResult) {
    DialogPluginManagerManual dialog;
    EXPECT_EQ(dialog.windowTitle(), "Plugin Manager Manual Installation Paths");
    auto *combo = dialog.findChild<QComboBox *>("comboBoxTemplate");
    auto *howTo = dialog.findChild<QLabel *>("labelHowto");
    auto *path = dialog.findChild<QLineEdit *>("lineEditPath");
    // findChild gives null when an object name no longer matches; the test stops here instead of
    // reading through it.
    ASSERT_TRUE(combo && howTo && path);
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), "Blender");
    // The item data is the type number that resolveManualPluginFolder and the table work with, so
    // it must agree with the 2 and 34 used there.
    EXPECT_EQ(combo->itemData(0).toUInt(), 2u);
    EXPECT_EQ(combo->itemText(1), "KeyShot");
    EXPECT_EQ(combo->itemData(1).toUInt(), 34u);
    EXPECT_EQ(howTo->text(), "Select parent folder of \"blender\" renderer.");
    combo->setCurrentIndex(1);
    EXPECT_EQ(howTo->text(), "Select KeyShot resource \"Scripts\" folder.");
    combo->setCurrentIndex(0);
    EXPECT_EQ(howTo->text(), "Select parent folder of \"blender\" renderer.");

    QString offered;
    // An empty result stands for a cancelled chooser, and the line edit must then keep its text.
    // The chooser is also handed the current text as its starting folder.
    uiSetFolderChooser([&](QWidget *, const QString &caption, const QString &start) {
        offered = caption + "|" + start;
        return QString();
    });
    path->setText("typed");
    dialog.findChild<QPushButton *>("pushButtonBrowse")->click();
    EXPECT_EQ(offered, "Select plugin path|typed");
    EXPECT_EQ(path->text(), "typed"); // cancelled
    uiSetFolderChooser(
        [&](QWidget *, const QString &, const QString &) { return qat("/opt/blender-4.1.1"); });
    dialog.findChild<QPushButton *>("pushButtonBrowse")->click();
    EXPECT_EQ(path->text(), qat("/opt/blender-4.1.1"));

    // Shown before the refused attempts, so that isVisible() below can tell whether an alert
    // closed the dialog.
    dialog.show();
    QStringList alerts;
    {
        // Notes each alert's title and closes the box, so none is left waiting for a user. The
        // recorder lives in this block alone; the accepted attempt after it brings up no box.
        kivtest::ModalDialogRecorder answers([&](QWidget *box) {
            alerts << box->findChild<QLabel *>("labelTitle")->text();
            static_cast<QDialog *>(box)->done(0);
        });
        // The path is still the Blender folder from Browse, so choosing KeyShot makes it the wrong
        // kind of folder.
        combo->setCurrentIndex(1);
        dialog.findChild<QPushButton *>("pushButtonApply")->click();
        ASSERT_TRUE(kivtest::modalDialogsClosed());
        path->setText(qat("/opt/missing"));
        dialog.findChild<QPushButton *>("pushButtonApply")->click();
        ASSERT_TRUE(kivtest::modalDialogsClosed());
        combo->setCurrentIndex(0);
        path->setText(qat("/opt/Other"));
        dialog.findChild<QPushButton *>("pushButtonApply")->click();
        ASSERT_TRUE(kivtest::modalDialogsClosed());
    }
    EXPECT_EQ(alerts, (QStringList{kKeyShotAlert, kInvalid, kBlenderAlert}));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);

    // The combo box is still on Blender from the last refused attempt, hence the 2 below.
    path->setText(qat("/opt/blender-4.1.1"));
    dialog.findChild<QPushButton *>("pushButtonApply")->click();
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
    EXPECT_EQ(dialog.chosenTemplate(), 2u);
    // The dialog hands back the resolved add-ons folder, not the typed one.
    EXPECT_EQ(dialog.chosenFolder().toStdString(), addons("4.1"));
}

// The table: one folder per type (a second replaces the first), taken once,
// and the mark that one was taken.
TEST_F(ManualPluginPath, TableTakesEachFolderOnce) {
    QString folder;
    EXPECT_FALSE(takeManualPluginPath(2, &folder));
    // A take that finds nothing leaves the mark unset; the successful take below sets it.
    EXPECT_FALSE(manualPluginPathUsed());
    setManualPluginPath(2, "first");
    setManualPluginPath(2, "second");
    EXPECT_TRUE(takeManualPluginPath(2, &folder));
    EXPECT_EQ(folder, "second");
    EXPECT_TRUE(manualPluginPathUsed());
    EXPECT_FALSE(takeManualPluginPath(2, &folder));
}

// A Blender installation named by hand: its version folder under the user's
// Blender settings is made, the next check offers it, and the update installs
// the farm's add-on there and records it.
TEST_F(ManualPluginPath, CheckAfterAManualBlenderFolderInstallsThere) {
    krvAppFindersReset();
    // Empty install roots keep the result from depending on what is installed on the computer that
    // runs the test.
    for (int type : {1, 2, 3, 39})
        ASSERT_TRUE(kivtest::setInstallRoots(type, {}));
    kivtest::TrustTestCa trust;
    // farm and session are built from server, so it is declared before them and destroyed after
    // them.
    kivtest::FarmTestServer server;
    kivtest::SampleFarm farm{server};
    kivtest::FarmSessionScope session{server.port(), sampleFarmSession()};
    package("/pkg.tar.gz", {{"__init__.py", "name = \"Korvalin Blender Add-on\"\n"},
                            {"vantorel.py", "KEY = r\"Software\\Korvalin Software\\Vantorel\"\n"}});
    const std::string bytes = read(at("/pkg.tar.gz"));
    // The process id keeps the program name apart from that of another test process running at the
    // same time.
    const std::string program = "blender" + std::to_string(getpid()) + ".exe";
    farm.setPluginPackages("North Star",
                           {{2, "0.3.0", "PKG-BLENDER", program, "", {bytes.begin(), bytes.end()}}});

    const ManualPluginFolder manual = resolveManualPluginFolder(2, qat("/opt/blender-4.1.1"));
    ASSERT_TRUE(manual.accepted);
    setManualPluginPath(2, manual.folder);

    PluginCheckThread check;
    QSignalSpy offers(&check, &PluginCheckThread::PluginCheckSignal);
    check.start();
    ASSERT_TRUE(check.wait(60000));
    // wait() does not run this thread's event loop, so whatever the worker queued for it is
    // delivered here.
    QCoreApplication::processEvents();
    ASSERT_EQ(offers.size(), 1);
    EXPECT_TRUE(manualPluginPathUsed());
    // release() takes the list out of its handle. The pointer goes on to update.setWork below, and
    // the test does not destroy it, unlike the list it loads itself.
    KIV_LIST *locations = offers.first().value(1).value<ListHandle>().release();
    QStringList paths;
    forEachPluginRecord(locations, [&](KIV_CONTAINER *r) {
        paths.append(recordText(r, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH));
        return true;
    });
    EXPECT_TRUE(paths.contains(manual.folder));

    PluginUpdateThread update;
    // The work is handed over before start(), so the thread finds it when it begins to run.
    update.setWork(offers.first().value(0).toStringList(), locations);
    update.start();
    ASSERT_TRUE(update.wait(60000));
    QCoreApplication::processEvents();
    // The installer adds its own folder, named after the farm, below the manual one: "North Star"
    // becomes north-star-blender-add-on.
    const std::string installed = addons("4.1") + "/north-star-blender-add-on";
    EXPECT_EQ(read(installed + "/__init__.py"), "name = \"North Star Add-on\"\n");
    KIV_LIST *records = loadInstalledPlugins();
    QStringList stored;
    forEachPluginRecord(records, [&](KIV_CONTAINER *r) {
        stored.append(recordText(r, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH));
        return true;
    });
    kivContainerListDestroy(records, __FILE__, __LINE__);
    // The stored record names the installed add-on folder, not the add-ons folder that was
    // offered, and there is just this one.
    EXPECT_EQ(stored, QStringList(QString::fromStdString(installed)));
    krvAppFindersReset();
}
