/*
 * Checks how window positions are saved, restored and reset through a QSettings store that the
 * fixture hands to the geometry functions. The store lives in a temporary folder, and a test may
 * read or write its keys directly to set up a case or see the result. The functions work on
 * whichever store was set last, so it has to be set again after being replaced and unset before it
 * is deleted.
 */
#include "common/appWindowGeometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

#include "CommonFixture.h"
#include "QtTestSupport.h"
#include "TestSupport.h"

namespace {

QRect screenGeometry() {
    return QGuiApplication::primaryScreen()->geometry();
}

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
        // Unset before the delete, so the geometry functions are not left holding a dead pointer.
        setGeometrySettings(nullptr);
        delete settings;
        WindowFunctions::TearDown();
    }
    // Writes the same four keys as saveWindowGeometry, so a case can hold values that no real
    // window would produce.
    void store(const QString &name, int x, int y, int width, int height) {
        settings->setValue(name + ".x", x);
        settings->setValue(name + ".y", y);
        settings->setValue(name + ".width", width);
        settings->setValue(name + ".height", height);
    }
    // As a member it is constructed before SetUp runs, so the temporary folder is in place when
    // the QSettings is created.
    kivtest::TempConfigHome home;
    // A plain pointer, because a test may delete the store and create another; TearDown deletes
    // the current one.
    QSettings *settings = nullptr;
};

} // namespace

TEST_F(WindowGeometry, SaveAndRestoreThroughTheSettingsFile) {
    QWidget saved;
    saved.setGeometry(100, 120, 300, 200);
    saveWindowGeometry("DialogEvents", &saved);
    // QSettings may hold changes back, so they are written out before the file is read directly.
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
    // Differs from the saved rectangle in all four values, so a restore that did nothing would
    // show.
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
    // Centring keeps the window's own 200 x 100 and ignores the stored size; on an 800 x 800
    // screen that puts it at (300, 350).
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
        // Keeps one row's values from reaching the next.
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
    // The first two rectangles fill the screen in one direction. The third is small but starts at
    // the screen's right edge, and it is not saved either.
    const QRect sizes[] = {
        {0, 0, screen.width(), 200}, {0, 0, 300, screen.height()}, {screen.width(), 5, 30, 20}};
    for (const QRect &size : sizes) {
        QWidget window;
        window.setGeometry(size);
        saveWindowGeometry("DialogGpuResources", &window);
        // The values stored at the start must still be there, as a save would have replaced the x
        // of 10 with 0 or the screen's width.
        EXPECT_EQ(settings->value("DialogGpuResources.x").toInt(), 10);
        EXPECT_EQ(settings->value("DialogGpuResources.width").toInt(), 300);
    }
}

// The key part may stand anywhere in the name: "a.xyz" goes because it contains ".x", and
// "Other.heightened" because of ".height". Case counts, so "window.Y" stays, and so does a key
// inside a group.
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
    // The store itself stays open, so the test can still look into it. A save would have turned
    // the x of 30 into 50, and a reset would have made it read 0.
    setGeometrySettings(nullptr);
    QWidget window;
    window.setGeometry(50, 60, 200, 100);
    restoreWindowGeometry("DialogEvents", &window);
    EXPECT_EQ(window.geometry(), QRect(50, 60, 200, 100));
    saveWindowGeometry("DialogEvents", &window);
    resetWindowGeometry();
    EXPECT_EQ(settings->value("DialogEvents.x").toInt(), 30);
}
