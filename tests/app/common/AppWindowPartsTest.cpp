#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "QtTestSupport.h"
#include "session/appSession.h"
#include "session/appSessionState.h"
#include "common/appWindowParts.h"

namespace {

QString text(const char *utf8) {
    return QString::fromUtf8(utf8);
}

QImage imageOf(const QIcon &icon, int size) {
    return icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage resourceImage(const char *path, int size) {
    return imageOf(QIcon(QString::fromLatin1(path)), size);
}

QRect screenGeometry() {
    return QGuiApplication::primaryScreen()->geometry();
}

class DialogFunctions : public testing::Test {
  protected:
    void SetUp() override { initVantorelResources(); }
};

class WindowFunctions : public testing::Test {
  protected:
    void SetUp() override { initVantorelResources(); }
    void TearDown() override { setSessionState(SessionValues()); }
};

// A settings store of the program's name in a temporary per-user folder, used
// by the geometry calls for the length of each test.
class WindowGeometry : public WindowFunctions {
  protected:
    void SetUp() override {
        WindowFunctions::SetUp();
        settings = new QSettings(QStringLiteral("Tessmark"), QStringLiteral("Vantorel"));
        setGeometrySettings(settings);
    }
    void TearDown() override {
        setGeometrySettings(nullptr);
        delete settings;
        WindowFunctions::TearDown();
    }
    void store(const QString &name, int x, int y, int width, int height) {
        settings->setValue(name + ".x", x);
        settings->setValue(name + ".y", y);
        settings->setValue(name + ".width", width);
        settings->setValue(name + ".height", height);
    }
    kivtest::TempConfigHome home;
    QSettings *settings = nullptr;
};

// What the box showed; it is open when showStatusMessage returns, and is
// closed as soon as it is seen.
struct ShownBox {
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QWidget *parent = nullptr;
};

ShownBox showAndClose(const QString &title, KRV_CLOUD_STATUS status, int farmStatus, const QString &version,
                      QWidget *parent) {
    ShownBox seen;
    showStatusMessage(title, status, farmStatus, version, parent);
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (box == nullptr) {
        return seen;
    }
    seen = {true, box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->parentWidget()};
    box->accept();
    return seen;
}

} // namespace

// ---- Shared dialog functions ------------------------------------------------

TEST_F(DialogFunctions, FormatThousands) {
    const struct {
        uint64_t value;
        const char *text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {1234567, "1,234,567"},
        {std::numeric_limits<uint32_t>::max(), "4,294,967,295"},
        {std::numeric_limits<uint64_t>::max(), "18,446,744,073,709,551,615"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(formatThousands64(c.value), c.text);
        if (c.value <= std::numeric_limits<uint32_t>::max()) {
            EXPECT_EQ(formatThousands32(static_cast<uint32_t>(c.value)), c.text);
        }
    }
}

TEST_F(DialogFunctions, StateColors) {
    const struct {
        int state;
        QColor color;
    } cases[] = {
        {-1, QColor()},
        {0, QColor(204, 204, 255)},
        {1, QColor(255, 0, 0)},
        {2, QColor(0, 225, 0)},
        {3, QColor(204, 255, 153)},
        {4, QColor(255, 153, 102)},
        {5, QColor(204, 255, 153)},
        {6, QColor(204, 255, 153)},
        {7, QColor(170, 255, 205)},
        {8, QColor(204, 255, 153)},
        {9, QColor(0, 225, 0)},
        {10, QColor(255, 153, 102)},
        {11, QColor(204, 255, 153)},
        {12, QColor(0, 225, 0)},
        {13, QColor()},
    };
    for (const auto &c : cases) {
        const QColor color = stateColor(c.state);
        EXPECT_EQ(color.isValid(), c.color.isValid()) << c.state;
        EXPECT_EQ(color, c.color) << c.state;
    }
}

TEST_F(DialogFunctions, ColorFromRgba) {
    EXPECT_EQ(colorFromRgba(0x11223344), QColor(0x11, 0x22, 0x33, 0x44));
    EXPECT_EQ(colorFromRgba(0xFF000080), QColor(255, 0, 0, 128));
    EXPECT_EQ(colorFromRgba(0), QColor(0, 0, 0, 0));
}

TEST_F(DialogFunctions, TextConversions) {
    EXPECT_EQ(joinStringList({}, ", "), "");
    EXPECT_EQ(joinStringList({"one"}, ", "), "one");
    EXPECT_EQ(joinStringList({"a", "", "c"}, ", "), "a, , c");
    EXPECT_EQ(styledSpan("color:red", "Error"), "<span style=\"color:red\">Error</span>");

    const struct {
        const char *text;
        const char *delimiters;
        QStringList pieces;
    } cases[] = {
        {"a,b;c", ",;", {"a", "b", "c"}},
        {",,a,,b,,", ",", {"a", "b"}},
        {",,,", ",", {}},
        {"", ",", {}},
        {"one piece", "", {"one piece"}},
        {"Grüße|Größe", "|", {"Grüße", "Größe"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(splitString(text(c.text), text(c.delimiters)), c.pieces) << c.text;
    }
}

TEST_F(DialogFunctions, SortComboBoxItemsKeepsIconDataAndSelection) {
    QComboBox combo;
    const QIcon a = gpuRendererIcon(1), b = gpuRendererIcon(2), c = gpuRendererIcon(3);
    combo.addItem(b, "beta", 2);
    combo.addItem(a, "alpha", 1);
    combo.addItem(c, "Alpha", 3);
    combo.addItem(a, "beta", 4);
    combo.setCurrentIndex(1);
    sortComboBoxItems(&combo);

    const struct {
        const char *text;
        const QIcon *icon;
        int data;
    } expected[] = {
        {"Alpha", &c, 3},
        {"alpha", &a, 1},
        {"beta", &b, 2}, // both "beta" items take the first one's icon and data
        {"beta", &b, 2},
    };
    ASSERT_EQ(combo.count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(combo.itemText(i), expected[i].text) << i;
        EXPECT_EQ(imageOf(combo.itemIcon(i), 16), imageOf(*expected[i].icon, 16)) << i;
        EXPECT_EQ(combo.itemData(i).toInt(), expected[i].data) << i;
    }
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_EQ(combo.currentText(), "alpha");

    QComboBox empty;
    sortComboBoxItems(&empty);
    EXPECT_EQ(empty.count(), 0);
    sortComboBoxItems(nullptr);
}

TEST_F(DialogFunctions, GpuRendererIcons) {
    const char *const paths[] = {
        ":/icons/gpu-icon.png",      ":/icons/redshift-logo.png", ":/icons/gpu-iray.png",
        ":/icons/gpu-otoy.png",      ":/icons/gpu-amd.png",       ":/icons/blender.png",
        ":/icons/gpu-furryball.png", ":/icons/gpu-thea.png",
    };
    for (int code = 0; code < 8; ++code) {
        ASSERT_FALSE(resourceImage(paths[code], 16).isNull()) << paths[code];
        EXPECT_EQ(imageOf(gpuRendererIcon(code), 16), resourceImage(paths[code], 16)) << code;
    }
    EXPECT_TRUE(gpuRendererIcon(8).isNull());
    EXPECT_TRUE(gpuRendererIcon(-1).isNull());
}

TEST_F(DialogFunctions, ApplicationIconPathsAndCache) {
    const struct {
        int type;
        const char *path;
    } cases[] = {
        {0, ":/images/krv_splash.png"}, {9, ":/images/krv_splash.png"},
        {3, ":/icons/3dsmax_icon"},     {8, ":/icons/Adobe After Effects.png"},
        {14, ":/icons/tg4.jpg"},        {24, ":/icons/realflow.png"},
        {28, ":/icons/lightwave.png"},  {38, ":/icons/c4d.png"},
        {37, ":/icons/otoy-logo.png"},  {39, ":/icons/unreal.png"},
        {40, ":/icons/question.png"},   {-1, ":/icons/question.png"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(applicationIconPath(c.type), c.path) << c.type;
    }
    for (int type = -1; type <= 41; ++type) {
        const QIcon icon = applicationIcon(type);
        // Every path names one of the program's images, whatever its format.
        ASSERT_FALSE(icon.isNull()) << applicationIconPath(type).toStdString();
        EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(16, 16)}) << type;
        // The second call is served from the cache: the same icon, not a new one.
        EXPECT_EQ(applicationIcon(type).cacheKey(), icon.cacheKey()) << type;
    }
}

TEST_F(DialogFunctions, OpenInFileBrowserOpensTheFolder) {
    kivtest::TempDir folder;
    kivtest::writeFile(folder.file("scene.ma"), "x");
    const QString root = QString::fromStdString(folder.path());
    kivtest::UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    kivtest::QtMessageCapture messages;

    openInFileBrowser(root + "/scene.ma");
    openInFileBrowser(root);
    openInFileBrowser(root + "/missing.ma");
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    const QList<QUrl> expected{QUrl::fromLocalFile(root), QUrl::fromLocalFile(root)};
    EXPECT_EQ(recorder.urls, expected);
    const QStringList lines{"pathpathpath: " + root + "/scene.ma", "pathpathpath: " + root,
                            "pathpathpath: " + root + "/missing.ma"};
    EXPECT_EQ(messages.texts(QtDebugMsg), lines);
}

// ---- Window and style helpers ---------------------------------------------

TEST_F(WindowFunctions, StyleSheetAndTextFiles) {
    const QString sheet = loadStyleSheet();
    EXPECT_TRUE(sheet.contains("QWidget {")) << sheet.left(80).toStdString();
    EXPECT_FALSE(sheet.contains('\n'));

    kivtest::TempDir folder;
    kivtest::writeFile(folder.file("lines.txt"), "one\ntwo\r\nthree\n");
    EXPECT_EQ(readTextFile(QString::fromStdString(folder.file("lines.txt"))), "onetwothree");
    EXPECT_EQ(readTextFile(QString::fromStdString(folder.file("missing.txt"))), "");
}

TEST_F(WindowGeometry, SaveAndRestoreThroughTheSettingsFile) {
    QWidget saved;
    saved.setGeometry(100, 120, 300, 200);
    saveWindowGeometry("DialogEvents", &saved);
    settings->sync();
    const std::string file = home.path() + "/Tessmark/Vantorel.conf";
    const std::string content = kivtest::readFile(file);
    EXPECT_NE(content.find("DialogEvents.x=100"), std::string::npos) << content;
    EXPECT_NE(content.find("DialogEvents.height=200"), std::string::npos) << content;

    // A new run reads the file again.
    delete settings;
    settings = new QSettings(QStringLiteral("Tessmark"), QStringLiteral("Vantorel"));
    setGeometrySettings(settings);
    QWidget restored;
    restored.setGeometry(10, 10, 50, 50);
    restoreWindowGeometry("DialogEvents", &restored);
    EXPECT_EQ(restored.geometry(), QRect(100, 120, 300, 200));

    // Dialogs use the same keys.
    QWidget dialog;
    restoreDialogGeometry("DialogEvents", &dialog);
    EXPECT_EQ(dialog.geometry(), QRect(100, 120, 300, 200));
    dialog.setGeometry(5, 6, 70, 80);
    saveDialogGeometry("DialogRenderAccountManager", &dialog);
    EXPECT_EQ(settings->value("DialogRenderAccountManager.y").toInt(), 6);
}

TEST_F(WindowGeometry, RestoreEdgeCases) {
    const QRect screen = screenGeometry();
    const int sw = screen.width(), sh = screen.height();
    const QRect start(50, 60, 200, 100);
    const QRect centred((sw - 200) / 2, (sh - 100) / 2, 200, 100);
    const struct {
        const char *name;
        bool stored;
        QRect values;
        QRect expected;
    } cases[] = {
        {"nothing stored: every value reads 0, nothing applied", false, {}, start},
        {"inside the screen", true, {30, 40, 320, 240}, {30, 40, 320, 240}},
        {"x of 0 is not applied", true, {0, 40, 320, 240}, start},
        {"y of 0 is not applied", true, {30, 0, 320, 240}, start},
        {"negative x counts as inside", true, {-20, 40, 320, 240}, {-20, 40, 320, 240}},
        {"x beyond the screen centres", true, {sw + 10, 40, 320, 240}, centred},
        {"y at the screen's height centres", true, {30, sh, 320, 240}, centred},
        {"as wide as the screen centres", true, {30, 40, sw, 240}, centred},
    };
    for (const auto &c : cases) {
        settings->clear();
        if (c.stored) {
            store("DialogFarmJobQueue", c.values.x(), c.values.y(), c.values.width(), c.values.height());
        }
        QWidget window;
        window.setGeometry(start);
        restoreWindowGeometry("DialogFarmJobQueue", &window);
        EXPECT_EQ(window.geometry(), c.expected) << c.name;
    }
}

TEST_F(WindowGeometry, AWindowAsLargeAsTheScreenIsNotSaved) {
    const QRect screen = screenGeometry();
    store("DialogGpuResources", 10, 20, 300, 200);
    const QRect sizes[] = {
        {0, 0, screen.width(), 200}, {0, 0, 300, screen.height()}, {screen.width(), 5, 30, 20}};
    for (const QRect &size : sizes) {
        QWidget window;
        window.setGeometry(size);
        saveWindowGeometry("DialogGpuResources", &window);
        EXPECT_EQ(settings->value("DialogGpuResources.x").toInt(), 10);
        EXPECT_EQ(settings->value("DialogGpuResources.width").toInt(), 300);
    }
}

TEST_F(WindowGeometry, ResetRemovesEveryKeyContainingAPart) {
    store("DialogEvents", 1, 2, 3, 4);
    settings->setValue("a.xyz", 1);
    settings->setValue("Other.heightened", 1);
    settings->setValue("locale", "fr_FR");
    settings->setValue("window.Y", 5);
    settings->setValue("Group/inner.x", 6);
    resetWindowGeometry();
    settings->sync();
    EXPECT_EQ(settings->allKeys(), (QStringList{"Group/inner.x", "locale", "window.Y"}));
}

TEST_F(WindowGeometry, WithoutAStoreNothingHappens) {
    store("DialogEvents", 30, 40, 320, 240);
    setGeometrySettings(nullptr);
    QWidget window;
    window.setGeometry(50, 60, 200, 100);
    restoreWindowGeometry("DialogEvents", &window);
    EXPECT_EQ(window.geometry(), QRect(50, 60, 200, 100));
    saveWindowGeometry("DialogEvents", &window);
    resetWindowGeometry();
    EXPECT_EQ(settings->value("DialogEvents.x").toInt(), 30);
}

TEST_F(WindowFunctions, StatusMessages) {
    const struct {
        KRV_CLOUD_STATUS status;
        int farmStatus;
        const char *text; // null: no box at all
    } cases[] = {
        {9, 4,
         "KRV_CLOUD_STATUS_FARM_OFFLINE (code:9): Render farm service is currently offline.\n\nReason: "
         "RENDER FARM "
         "UPGRADE\n"},
        {9, 99,
         "KRV_CLOUD_STATUS_FARM_OFFLINE (code:9): Render farm service is currently offline.\n\nReason: ?\n"},
        {10, 0,
         "KRV_CLOUD_STATUS_SOFTWARE_MISMATCH (code:10): Vantorel version mismatch.\n\nYour version: "
         "2.14\nRender farm "
         "service version: 2.15\n\nPlease download correct version from your render farm service "
         "provider.\n"},
        {141, 0,
         "KRV_CLOUD_STATUS_SOFTWARE_UPDATE_OPTION (code:141): Vantorel version mismatch.\n\nYour version: "
         "2.14\nRender farm service version: 2.15\n\nPlease download correct version from your render farm "
         "service "
         "provider.\n"},
        {2, 0, "Error   2: Generic error."},
        {61, 0, nullptr},
    };
    QWidget parent;
    for (const auto &c : cases) {
        const ShownBox box = showAndClose("Login", c.status, c.farmStatus, "2.15", &parent);
        ASSERT_EQ(box.shown, c.text != nullptr) << c.status;
        if (!box.shown) {
            continue;
        }
        EXPECT_EQ(box.text, c.text) << c.status;
        EXPECT_EQ(box.title, "Login");
        EXPECT_EQ(box.icon, QMessageBox::Information);
        EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_EQ(box.parent, &parent);
    }
}

TEST_F(WindowFunctions, TitleBar) {
    SessionValues values;
    values.username = "ana";
    setSessionState(values);
    const struct {
        int kind;
        TEMPLATE_ID templateId;
        const char *background;
        const char *buttonIcon;
    } cases[] = {
        {3, 39, "rgb(21,21,21)", ":/icons/resources/close_icon.png"},
        {1, 2, "rgb(120,120,120)", ":/icons/resources/minimize_icon.png"},
        {3, 1, "rgb(120,120,120)", ":/icons/resources/close_icon.png"},
    };
    for (const auto &c : cases) {
        QLabel logo, title;
        QPushButton button;
        kivtest::EventCounter filter;
        buildTitleBar(c.kind, c.templateId, &logo, "Job form", &title, &button, &filter);
        EXPECT_EQ(title.text(), "User: ana - Job form");
        EXPECT_EQ(title.styleSheet(),
                  QString("QLabel {font-family:Arial;font-weight:bold;font-size:15px;color:rgb(255,"
                          "255,255);background-color:%1;}")
                      .arg(c.background));
        EXPECT_EQ(logo.pixmap(Qt::ReturnByValue).toImage(),
                  QImage(":/icons/resources/tsm_app_icon_32x32.png")
                      .convertToFormat(QImage::Format_ARGB32_Premultiplied));
        EXPECT_EQ(imageOf(button.icon(), 16), resourceImage(c.buttonIcon, 16)) << c.kind;
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&button, &event);
        EXPECT_EQ(filter.count, 1);
    }
}

TEST_F(WindowFunctions, VersionAndTitleTexts) {
    EXPECT_EQ(versionText(), "2.14.149");
    SessionValues values;
    values.renderFarmName = "North Farm";
    setSessionState(values);
    EXPECT_EQ(loginTitleText(), "North Farm");
}

TEST_F(WindowFunctions, DarkStateColors) {
    const QColor grey(60, 60, 60), blue(45, 140, 235), red(255, 0, 0), white(255, 255, 255);
    const struct {
        int state;
        QColor dark;
        QColor text;
    } cases[] = {
        {0, grey, white}, {1, red, white},  {2, blue, white}, {3, grey, white},   {4, grey, white},
        {5, grey, white}, {6, grey, white}, {7, grey, white}, {8, grey, white},   {9, blue, white},
        {10, grey, {}},   {11, grey, {}},   {12, blue, {}},   {13, QColor(), {}}, {-1, QColor(), {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(stateColorDark(c.state), c.dark) << c.state;
        EXPECT_EQ(stateColorDark(c.state).isValid(), c.dark.isValid()) << c.state;
        EXPECT_EQ(stateTextColor(c.state), c.text) << c.state;
        EXPECT_EQ(stateTextColor(c.state).isValid(), c.text.isValid()) << c.state;
    }
}

TEST_F(WindowFunctions, TemplateIcons) {
    const struct {
        TEMPLATE_ID templateId;
        const char *path;
    } cases[] = {
        {1, ":/icons/resources/template_icon_maya.png"},
        {3, ":/icons/resources/template_icon_3dsmax.png"},
        {8, ":/icons/resources/template_icon_ae.png"},
        {28, ":/icons/resources/template_icon_lightwave.png"},
        {39, ":/icons/resources/unreal.png"},
        {0, ":/icons/resources/vantorel_logo_128x128.png"},
        {9, ":/icons/resources/vantorel_logo_128x128.png"},
        {11, ":/icons/resources/vantorel_logo_128x128.png"},
        {1000, ":/icons/resources/vantorel_logo_128x128.png"},
    };
    for (const auto &c : cases) {
        ASSERT_FALSE(resourceImage(c.path, 32).isNull()) << c.path;
        EXPECT_EQ(imageOf(templateIcon(c.templateId), 32), resourceImage(c.path, 32)) << c.templateId;
    }
}

TEST_F(WindowFunctions, LabelImages) {
    QFile logo(":/icons/resources/vantorel_logo_128x128.png");
    ASSERT_TRUE(logo.open(QIODevice::ReadOnly));
    const QByteArray png = logo.readAll();
    QLabel label;
    label.resize(64, 20);
    kivtest::QtMessageCapture messages;
    setLabelImage(&label, reinterpret_cast<const unsigned char *>(png.constData()), png.size());
    EXPECT_EQ(label.pixmap(Qt::ReturnByValue).size(), QSize(64, 64));
    EXPECT_TRUE(messages.texts(QtWarningMsg).isEmpty());

    const unsigned char bad[] = "not an image";
    setLabelImage(&label, bad, sizeof bad);
    EXPECT_TRUE(label.pixmap(Qt::ReturnByValue).isNull());
    setLabelImage(&label, nullptr, 0);
    EXPECT_EQ(messages.texts(QtWarningMsg), (QStringList{"ERROR", "ERROR"}));
}

TEST_F(WindowFunctions, PlaceholderNames) {
    const struct {
        const char *text;
        QStringList names;
    } cases[] = {
        {"out_< name >_<frame>.exr", {"<name>", "<frame>"}},
        {"no placeholders", {}},
        {"empty <> pair", {}},
        {"<a><b c>", {"<a>", "<b c>"}},
        {"<open only", {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(placeholderNames(c.text), c.names) << c.text;
    }
}

TEST_F(WindowFunctions, JsonObjectLoggedIndented) {
    kivtest::QtMessageCapture messages;
    logJsonObject(QJsonObject{{"a", 1}});
    EXPECT_EQ(messages.texts(QtDebugMsg), QStringList{"{\n    \"a\": 1\n}\n"});
}
