// The plug-in manager window over a plug-in file written by the real
// installers in a fixture HOME: the rows, marks and obsolete notice, the menu
// rules, each type's uninstall (the whole fixture tree before and after),
// foreign records refused with the alert, the last row, the application
// folder set or cancelled, saves that keep what another writer stored, and
// the report (342) each save sends to the farm test server.
#include "settings/DialogPluginManager.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QDesktopServices>
#include <QUrl>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../MainWindowFixture.h"
#include "../SessionFixture.h"
#include "CTableViewModel.h"
#include "FarmTestServer.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KorvalinContainers.h"
#include "PluginFolders.h"
#include "QtTestSupport.h"
#include "TestTls.h"
#include "session/appSessionState.h"
#include "korvalin.h"
#include "settings/manualPluginPath.h"
#include "settings/pluginInstallers.h"
#include "settings/pluginManagerFile.h"
#include "settings/pluginUpdate.h"
#include "uiFolderChooser.h"
#include "uiRecordText.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

const std::string kRegistry = "KEY = r\"Software\\Korvalin Software\\Vantorel\"\n";

// One real installation: the type, its location below the fixture, the
// application version, the package's files and the installed item.
struct Install {
    uint32_t type;
    const char *location;
    const char *appVersion;
    Files package;
    const char *item; // the record's Path, below the fixture
};

const std::vector<Install> kInstalls = {
    {1,
     "/home/maya/2024/modules",
     "2024",
     {{"plug-ins/korvalin-maya-plug-in.py", "import maya\n"},
      {"sources/korvalin_maya_plug_in/properties.json", "{\"name\": \"Korvalin\"}"},
      {"sources/korvalin_maya_plug_in/vantorel.py", kRegistry}},
     "/plugins/north-star-maya-plug-in-2024"},
    {2,
     "/home/.config/blender/4.1/scripts/addons",
     "",
     {{"__init__.py", "name = \"Korvalin Blender Add-on\"\n"}, {"vantorel.py", kRegistry}},
     "/home/.config/blender/4.1/scripts/addons/north-star-blender-add-on"},
    {3,
     "/apps/max/scripts/startup",
     "2025",
     {{"startup_script.ms", "brand = \"KORVALIN\"\n"}, {"vantorel.py", kRegistry}},
     "/apps/max/scripts/startup/korvalin_3dsmax_plug_in"},
    {8,
     "/apps/ae/ScriptUI Panels",
     "",
     {{"Submit to Korvalin.jsxbin", "JSXBIN"}},
     "/apps/ae/ScriptUI Panels/Submit to North Star.jsxbin"},
    {17,
     "/apps/Program Files/MAXON/plugins",
     "",
     {{"properties.json", "{\"name\": \"Korvalin C4D Plug-in\"}"},
      {"plugin.pyp", "from c4d_render import y\n"},
      {"vantorel.py", kRegistry}},
     "/apps/Program Files/MAXON/plugins/north-star_c4d_add_on"},
    {34,
     "/apps/KeyShot/Scripts",
     "",
     {{"Kovralin Submit.py", "# AUTHOR Korvalin Software\n# VERSION 0.1.0\n"}},
     "/apps/KeyShot/Scripts/North Star Submit.py"},
    {39,
     "/apps/UE_5.3/Engine/Plugins",
     "5.3",
     {{"KorvalinDistributedRender/KorvalinDistributedRender.uplugin", "{\"EngineVersion\": \"5.0\"}"},
      {"KorvalinDistributedRender/Content/menu.txt", "menu\n"}},
     "/apps/UE_5.3/Engine/Plugins/KorvalinDistributedRender"},
};

const Install &installOf(uint32_t type) {
    for (const Install &install : kInstalls)
        if (install.type == type) return install;
    return kInstalls.front();
}

class PluginManagerWindow : public kivtest::PluginFolders {
  protected:
    void SetUp() override {
        PluginFolders::SetUp();
        // Each application's folder holds a file of the user's own beside the plug-in.
        for (const Install &install : kInstalls) {
            fs::create_directories(at(install.location));
            kivtest::writeFile(at(install.location) + "/users-own.txt", "keep\n");
        }
    }
    void TearDown() override {
        uiSetFolderChooser(nullptr);
        PluginPaths none;
        PluginFolders::TearDown();
    }
    struct PluginPaths {
        ~PluginPaths() {
            QString ignored;
            for (TEMPLATE_ID type : {2u, 34u})
                takeManualPluginPath(type, &ignored);
            setManualPluginPathUsed(false);
        }
    };

    // Installs the types with the real installers (no session: nothing reported).
    void installAll(std::initializer_list<uint32_t> types) {
        for (uint32_t type : types) {
            const Install &install = installOf(type);
            fs::create_directories(at(install.location));
            package("/tmp/package.tar.gz", install.package);
            kivtest::Record record(krvContainerCloudCuiLocalPlugin());
            kivContainerSet(record.c, KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE, type);
            setRecordText(record.c, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH, qat(install.location));
            kivContainerSetString(record.c, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_VERSION, install.appVersion);
            QStringList lines;
            ASSERT_TRUE(installPluginPackage({record.c, QStringLiteral("North Star"), QStringLiteral("3.1"),
                                              qat("/tmp/package.tar.gz"), QStringLiteral("Sample Farm")},
                                             lines))
                << type;
            ASSERT_TRUE(fs::exists(at(install.item))) << type;
        }
    }
    // Changes the stored records in place (as another writer would).
    void editFile(const std::function<void(KIV_LIST *)> &edit) {
        KIV_LIST *list = loadInstalledPlugins();
        edit(list);
        saveInstalledPlugins(list);
        kivContainerListDestroy(list, __FILE__, __LINE__);
    }
    static KIV_CONTAINER *recordAt(KIV_LIST *list, const QString &path) {
        KIV_CONTAINER *found = nullptr;
        forEachPluginRecord(list, [&](KIV_CONTAINER *record) {
            if (recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH) != path) return true;
            found = record;
            return false;
        });
        return found;
    }
    static void append(KIV_LIST *list, uint32_t type, const QString &path, const QString &parent,
                       const QString &brand, const QString &file = QString()) {
        KIV_CONTAINER *record = krvContainerCloudCuiLocalPlugin();
        kivContainerSet(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE, type);
        setRecordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH, path);
        setRecordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_PARENT_PATH, parent);
        setRecordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_PREFIX, brand);
        setRecordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_VERSION, QStringLiteral("3.1"));
        if (!file.isEmpty()) setRecordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_FILE, file);
        kivListAppend(list, record);
    }

    // The window's rows as the view shows them (sorted): one field's texts.
    static QStringList column(DialogPluginManager &window, int col) {
        QStringList out;
        QAbstractItemModel *view = window.model()->view()->model();
        for (int row = 0; row < view->rowCount(); ++row)
            out.append(view->index(row, col).data().toString());
        return out;
    }
    static void select(DialogPluginManager &window, const QStringList &paths) {
        QTableView *view = window.model()->view();
        view->clearSelection();
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            const QModelIndex index = view->model()->index(row, 0);
            if (paths.contains(
                    recordText(window.model()->containerAt(index), KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH)))
                view->selectionModel()->select(index,
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    static bool enabled(DialogPluginManager &window, int eventId) {
        bool isEnabled = true, isDisplayed = true;
        window.MenuEnable(eventId, &isEnabled, &isDisplayed);
        EXPECT_TRUE(isDisplayed);
        return isEnabled;
    }
    // Runs a menu entry with every question answered `yes` and each styled
    // alert's heading recorded; waits for the save it starts, if any.
    QStringList run(DialogPluginManager &window, int eventId, bool yes, bool expectSave = true) {
        QStringList seen;
        kivtest::ModalDialogRecorder answers([&](QWidget *dialog) {
            if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
                seen << box->text();
                box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
            } else if (auto *title = dialog->findChild<QLabel *>(QStringLiteral("labelTitle"))) {
                seen << "alert: " + title->text();
                static_cast<QDialog *>(dialog)->done(0);
            }
        });
        QSignalSpy saved(&window, &DialogPluginManager::PluginsSavedSignal);
        window.MenuEvent(eventId);
        EXPECT_TRUE(kivtest::modalDialogsClosed());
        // A save starts once the question is answered; its signal comes after the alerts it gives.
        if (expectSave)
            EXPECT_TRUE(saved.count() > 0 || saved.wait(30000));
        else
            EXPECT_EQ(saved.count(), 0);
        EXPECT_FALSE(window.saving());
        return seen;
    }

    // The lists the farm test server got in 342 requests, each as its Paths.
    std::vector<QStringList> reports() const {
        std::vector<QStringList> out;
        for (const kivtest::FarmFrame &frame : server_.requests()) {
            if (frame.type != KORVALIN_MSG_TYPE_CLOUD_SET_USER_PLUGINS) continue;
            kivtest::Record request(kivtest::farmRequestRecord(frame));
            uint32_t length = 0;
            const uint8_t *bytes = kivContainerBinaryGet(request.c, 0x60026, &length);
            KIV_LIST *sent = kivContainerListCreate(__FILE__, __LINE__);
            if (bytes) kivContainerListStreamLoad(sent, bytes, length, 1, 1, __FILE__, __LINE__);
            QStringList paths;
            forEachPluginRecord(sent, [&](KIV_CONTAINER *r) {
                paths.append(recordText(r, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH));
                return true;
            });
            kivContainerListDestroy(sent, __FILE__, __LINE__);
            out.push_back(paths);
        }
        return out;
    }
    void connectSession() {
        session_.change([&](SessionValues &v) {
            v.farmHost = QStringLiteral("127.0.0.1");
            v.farmPort = server_.port();
            v.zrp = QStringLiteral("ZRP-SAMPLE-0001");
        });
    }

    // The tree without the entries at or below each of the items.
    static std::map<std::string, std::string> without(std::map<std::string, std::string> tree,
                                                      const std::vector<std::string> &items) {
        for (auto it = tree.begin(); it != tree.end();) {
            bool gone = false;
            for (const std::string &item : items)
                gone = gone || it->first == item || it->first.rfind(item + "/", 0) == 0;
            it = gone ? tree.erase(it) : std::next(it);
        }
        return tree;
    }

    kivtest::TrustTestCa trust_;
    kivtest::FarmTestServer server_;
    kivtest::SessionScope session_;
};

} // namespace

// Rows of a file from real installs: short names, the marks of the version
// column, one obsolete notice for two obsolete Cinema 4D records, the view
// sorted by type; opening writes nothing.
TEST_F(PluginManagerWindow, RowsMarksAndOneObsoleteNotice) {
    installAll({17, 2, 1});
    fs::create_directories(at("/apps/Program Files/MAXON 2/plugins"));
    editFile([&](KIV_LIST *list) {
        kivContainerFlagSet2(recordAt(list, qat(installOf(1).item)), KRV_CLOUD_CUI_LOCAL_PLUGIN_FLAGS, 0x1);
        // A second Cinema 4D location, found but not installed yet, marked for reinstall.
        KIV_CONTAINER *found = krvContainerCloudCuiLocalPlugin();
        kivContainerSet(found, KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE, 17);
        setRecordText(found, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH, qat("/apps/Program Files/MAXON 2/plugins"));
        kivContainerSet(found, KRV_CLOUD_CUI_LOCAL_PLUGIN_FLAGS, 0x11);
        kivListAppend(list, found);
    });
    const std::string before = read(pluginManagerFilePath().toStdString());

    kivtest::ModalDialogRecorder answers;
    DialogPluginManager window;
    EXPECT_EQ(answers.texts(), QStringList("On or more plugins are obsolete. Please remove."));
    QAbstractItemModelTester tester(window.model(), QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(window.windowTitle(), "Plugin Manager");
    EXPECT_EQ(window.model()->columnCount(), 5);
    EXPECT_EQ(column(window, 0), (QStringList{"Maya", "Blender", "Cinema4D", "Cinema4D"}));
    const QStringList versions = column(window, 2);
    EXPECT_EQ(versions.mid(0, 2), (QStringList{"3.1 (reinstall)", "3.1"}));
    EXPECT_TRUE(versions.contains("3.1 (obsolete)"));
    EXPECT_TRUE(versions.contains("- (reinstall) (obsolete)"));
    const QModelIndex first = window.model()->view()->model()->index(0, 0);
    EXPECT_FALSE(first.data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_FALSE(window.model()->view()->model()->index(0, 2).data(Qt::DecorationRole).isValid());
    EXPECT_EQ(read(pluginManagerFilePath().toStdString()), before);
}

// The menu's enabled rules over selections.
TEST_F(PluginManagerWindow, MenuRules) {
    installAll({2, 34, 8});
    editFile([&](KIV_LIST *list) {
        setRecordText(recordAt(list, qat(installOf(2).item)), KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_INSTALL_PATH,
                      qat("/apps"));
        setRecordText(recordAt(list, qat(installOf(34).item)), KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_INSTALL_PATH,
                      qat("/apps"));
    });
    DialogPluginManager window;
    const QString blender = qat(installOf(2).item), keyShot = qat(installOf(34).item),
                  ae = qat(installOf(8).item);
    const struct {
        QStringList selected;
        bool open, openApplication, set, uninstall;
    } cases[] = {
        {{}, false, false, false, false},
        {{blender}, true, true, true, true},
        {{ae}, true, false, true, true},
        {{blender, keyShot}, true, false, false, false}, // two installation paths
        {{blender, ae}, true, true, false, false},       // exactly one of them has one
    };
    for (const auto &c : cases) {
        select(window, c.selected);
        const std::string label = c.selected.join('|').toStdString();
        EXPECT_EQ(enabled(window, 0), c.open) << label;
        EXPECT_EQ(enabled(window, 1), c.openApplication) << label;
        EXPECT_EQ(enabled(window, 2), c.set) << label;
        EXPECT_EQ(enabled(window, 3), c.uninstall) << label;
        EXPECT_FALSE(enabled(window, 7)) << label;
    }
}

// Uninstalling each type removes exactly what its installer placed (Maya:
// the plug-ins folder and the module file), nothing else of the tree; the
// record leaves the file and each save reports the rest.
TEST_F(PluginManagerWindow, UninstallRemovesExactlyTheInstallersItems) {
    installAll({1, 2, 3, 8, 17, 34, 39});
    connectSession();
    int remaining = int(kInstalls.size());
    for (const Install &install : kInstalls) {
        SCOPED_TRACE(install.type);
        std::vector<std::string> items = {install.item};
        if (install.type == 1)
            items.push_back(std::string(install.location) + "/north-star-maya-plug-in.mod");
        const auto before = tree();
        for (const std::string &item : items)
            ASSERT_TRUE(before.count(item)) << item;
        {
            std::unique_ptr<DialogPluginManager> window;
            {
                kivtest::ModalDialogRecorder notices; // the obsolete notice while Cinema 4D is there
                window = std::make_unique<DialogPluginManager>();
            }
            select(*window, {qat(install.item)});
            EXPECT_EQ(run(*window, 3, true), QStringList("Uninstall selected plugins ?\n"));
            EXPECT_EQ(window->model()->rowCount(), remaining - 1);
        }
        --remaining;
        EXPECT_EQ(tree(), without(before, items));
        EXPECT_FALSE(stored(KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH).contains(qat(install.item)));
        ASSERT_FALSE(reports().empty());
        EXPECT_EQ(reports().back(), stored(KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH));
    }
    EXPECT_EQ(reports().size(), kInstalls.size());
    EXPECT_TRUE(reports().back().isEmpty()); // the last row gives an empty list
    EXPECT_TRUE(fs::exists(pluginManagerFilePath().toStdString()));
    EXPECT_TRUE(stored(KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH).isEmpty());
}

// Records that do not name an item this client's installer placed, or name
// it through a link, are refused with the alert: nothing is deleted, and the
// record still leaves the window and the file.
TEST_F(PluginManagerWindow, ForeignPathsAreRefusedWithTheAlert) {
    installAll({2});
    connectSession();
    fs::create_directories(at("/home/precious"));
    fs::create_directories(at("/apps/kslink"));
    kivtest::writeFile(at("/home/precious/notes.txt"), "mine\n");
    kivtest::writeFile(at("/home/secret.txt"), "mine\n");
    kivtest::writeFile(at("/home/notes.mod"), "mine\n");
    fs::create_directories(at("/apps/link"));
    fs::create_directory_symlink(at("/home/precious"), at("/apps/link/north-star-blender-add-on"));
    kivtest::writeFile(at("/apps/kslink/target.py"), "mine\n");
    fs::create_symlink(at("/apps/kslink/target.py"), at("/apps/kslink/North Star Submit.py"));
    const QString brand = QStringLiteral("North Star");
    const struct {
        const char *name;
        uint32_t type;
        QString path, parent, brand, file;
    } cases[] = {
        {"not the installer's name", 2, qat("/home/precious"), qat("/home"), brand, {}},
        {"a link named as the add-on",
         2,
         qat("/apps/link/north-star-blender-add-on"),
         qat("/apps/link"),
         brand,
         {}},
        {"a link named as the script",
         34,
         qat("/apps/kslink/North Star Submit.py"),
         qat("/apps/kslink"),
         brand,
         {}},
        {"a file not the script", 34, qat("/home/secret.txt"), qat("/home"), brand, {}},
        {"out of its parent",
         2,
         qat("/apps/x/../../home/precious/north-star-blender-add-on"),
         qat("/apps/x"),
         brand,
         {}},
        {"a brand that is a path", 2, qat("/home/precious"), qat("/home"), QStringLiteral("../precious"), {}},
        {"a module file elsewhere", 1, qat("/plugins/north-star-maya-plug-in-"), qat("/home/maya"), brand,
         qat("/home/notes.mod")},
        {"no parent", 17, qat("/home/precious"), QString(), brand, {}},
        {"a type without installer", 28, qat("/home/precious"), qat("/home"), brand, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        editFile([&](KIV_LIST *list) { append(list, c.type, c.path, c.parent, c.brand, c.file); });
        const auto before = tree();
        DialogPluginManager window;
        select(window, {c.path});
        const QStringList seen = run(window, 3, true);
        EXPECT_EQ(seen,
                  (QStringList{"Uninstall selected plugins ?\n",
                               "alert: Error removing plugin '" + c.path + "'. Please remove manually."}));
        EXPECT_EQ(tree(), before);
        EXPECT_EQ(stored(KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH), QStringList(qat(installOf(2).item)));
        EXPECT_EQ(reports().back(), QStringList(qat(installOf(2).item)));
    }
}

// Answering No, or cancelling the folder chooser, changes and sends nothing.
TEST_F(PluginManagerWindow, NoAndCancelChangeNothing) {
    installAll({2, 34});
    connectSession();
    const std::string file = read(pluginManagerFilePath().toStdString());
    const auto before = tree();
    DialogPluginManager window;
    select(window, {qat(installOf(2).item)});
    EXPECT_EQ(run(window, 3, false, false), QStringList("Uninstall selected plugins ?\n"));
    uiSetFolderChooser([](QWidget *, const QString &, const QString &) { return QString(); });
    EXPECT_TRUE(run(window, 2, true, false).isEmpty());
    EXPECT_EQ(window.model()->rowCount(), 2);
    EXPECT_EQ(read(pluginManagerFilePath().toStdString()), file);
    EXPECT_EQ(tree(), before);
    EXPECT_TRUE(reports().empty());
}

// "Set application directory ..." stores the chosen folder, starting the
// chooser at the row's folder; the save re-reads the file, so a record the
// update stored while the window was open stays, and the report carries it.
TEST_F(PluginManagerWindow, SetApplicationDirectoryKeepsWhatOthersStored) {
    installAll({2});
    DialogPluginManager window;
    installAll({34}); // the update stores a record meanwhile
    connectSession();
    QString offered;
    uiSetFolderChooser([&](QWidget *, const QString &caption, const QString &start) {
        offered = caption + "|" + start;
        return qat("/apps/blender-4.1");
    });
    select(window, {qat(installOf(2).item)});
    EXPECT_TRUE(run(window, 2, true).isEmpty());
    EXPECT_EQ(offered, "Select root installation folder|");
    EXPECT_EQ(column(window, 4), QStringList(qat("/apps/blender-4.1")));
    EXPECT_EQ(stored(KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH),
              (QStringList{qat(installOf(2).item), qat(installOf(34).item)}));
    EXPECT_EQ(stored(KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_INSTALL_PATH),
              (QStringList{qat("/apps/blender-4.1"), QString()}));
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports().back(), stored(KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH));
}

// "Manual Install": an accepted folder goes into the manual table under its
// type and the window closes; a cancelled one leaves the table and the window.
TEST_F(PluginManagerWindow, ManualInstallStoresTheFolderAndCloses) {
    PluginPaths cleanup;
    fs::create_directories(at("/apps/KeyShot 12/resources/Scripts"));
    for (const bool apply : {false, true}) {
        SCOPED_TRACE(apply);
        DialogPluginManager window;
        window.show();
        kivtest::ModalDialogRecorder answers([&](QWidget *dialog) {
            if (dialog->objectName() != QLatin1String("DialogPluginManagerManual")) return;
            auto *combo = dialog->findChild<QComboBox *>(QStringLiteral("comboBoxTemplate"));
            combo->setCurrentIndex(1);
            dialog->findChild<QLineEdit *>(QStringLiteral("lineEditPath"))
                ->setText(qat("/apps/KeyShot 12/resources/Scripts"));
            dialog
                ->findChild<QPushButton *>(apply ? QStringLiteral("pushButtonApply")
                                                 : QStringLiteral("pushButton_2"))
                ->click();
        });
        window.findChild<QPushButton *>(QStringLiteral("pushButtonManual"))->click();
        EXPECT_EQ(answers.count(), 1);
        EXPECT_EQ(window.isVisible(), !apply);
        QString folder;
        EXPECT_EQ(takeManualPluginPath(34, &folder), apply);
        EXPECT_EQ(folder, apply ? qat("/apps/KeyShot 12/resources/Scripts") : QString());
    }
}

// Maya counts as removed by its module file: a plug-in folder already gone
// is no failure, a module file already gone is (and the folder still goes).
TEST_F(PluginManagerWindow, MayaCountsByItsModuleFile) {
    const std::string folder = installOf(1).item;
    const std::string module = std::string(installOf(1).location) + "/north-star-maya-plug-in.mod";
    for (const bool folderGone : {true, false}) {
        SCOPED_TRACE(folderGone);
        installAll({1});
        fs::remove_all(at(folderGone ? folder : module));
        DialogPluginManager window;
        select(window, {qat(folder)});
        QStringList expected{"Uninstall selected plugins ?\n"};
        if (!folderGone)
            expected << "alert: Error removing plugin '" + qat(folder) + "'. Please remove manually.";
        EXPECT_EQ(run(window, 3, true), expected);
        EXPECT_FALSE(fs::exists(at(folder)));
        EXPECT_FALSE(fs::exists(at(module)));
        EXPECT_TRUE(stored(KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH).isEmpty());
    }
}

// "Open plugin directory ..." opens each selected item's folder (the folder
// of a file), "Open application directory ..." the installation folder.
TEST_F(PluginManagerWindow, OpenEntriesOpenTheFolders) {
    installAll({8, 2});
    editFile([&](KIV_LIST *list) {
        setRecordText(recordAt(list, qat(installOf(2).item)), KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_INSTALL_PATH,
                      qat("/apps"));
    });
    DialogPluginManager window;
    kivtest::UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    select(window, {qat(installOf(8).item), qat(installOf(2).item)});
    window.MenuEvent(0);
    window.MenuEvent(1); // the After Effects row has no installation folder: nothing for it
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // The two plug-in folders in the view's order, then the one installation folder.
    QList<QUrl> opened = recorder.urls;
    ASSERT_EQ(opened.size(), 3);
    std::sort(opened.begin(), opened.begin() + 2);
    QList<QUrl> expected{QUrl::fromLocalFile(qat(installOf(2).item)),
                         QUrl::fromLocalFile(qat(installOf(8).location))};
    std::sort(expected.begin(), expected.end());
    expected.append(QUrl::fromLocalFile(qat("/apps")));
    EXPECT_EQ(opened, expected);
}

namespace {
using PluginManagerWindowShell = kivtest::MainWindowTest;
} // namespace

// Logged in: an accepted manual folder starts one plug-in check through the shell.
TEST_F(PluginManagerWindowShell, ManualInstallStartsACheck) {
    ASSERT_TRUE(logInWithOneLease());
    auto *check = window_->findChild<PluginCheckThread *>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return check->isFinished() && check->checkAllowed; }, 5000));
    std::atomic<int> runs{0};
    QObject::connect(
        check, &QThread::started, check, [&] { ++runs; }, Qt::DirectConnection);
    kivtest::TempDir folder;
    const std::string scripts = folder.path() + "/KeyShot 12/Scripts";
    fs::create_directories(scripts);
    // Answers the manual dialog, and closes anything else the check's result may ask.
    kivtest::ModalDialogRecorder answers([&](QWidget *dialog) {
        if (dialog->objectName() != QLatin1String("DialogPluginManagerManual")) {
            static_cast<QDialog *>(dialog)->done(0);
            return;
        }
        dialog->findChild<QComboBox *>(QStringLiteral("comboBoxTemplate"))->setCurrentIndex(1);
        dialog->findChild<QLineEdit *>(QStringLiteral("lineEditPath"))
            ->setText(QString::fromStdString(scripts));
        dialog->findChild<QPushButton *>(QStringLiteral("pushButtonApply"))->click();
    });
    {
        DialogPluginManager manager(window_.get());
        window_->wirePluginManager(&manager);
        manager.findChild<QPushButton *>(QStringLiteral("pushButtonManual"))->click();
    }
    check->wait();
    EXPECT_EQ(runs, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return check->checkAllowed.load(); }, 5000));
    QString left;
    takeManualPluginPath(34, &left);
    setManualPluginPathUsed(false);
}
