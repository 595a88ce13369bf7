/*
 * Exercises loading of image bytes and the EXR settings of xImageWindow. A load on the GUI thread
 * changes the shown image at once; a load on a worker returns the decoded image there and reaches
 * the window only when the GUI thread processes events. Bytes that do not decode leave the shown
 * image alone and log one warning per attempt.
 */
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "QtTestSupport.h"
#include "xImageWindow.h"

using kivtest::pngBytes;

namespace {

// The size is compared first, so a null image answers false before any pixel is read. One pixel is
// enough because the test images differ in size and colour.
bool shows(const QImage &image, QSize size, QColor colour) {
    return image.size() == size && image.pixelColor(0, 0) == colour;
}

} // namespace

TEST(PanelWidgets, ImageWindowKeepsItsImageWhenTheBytesAreNoImage) {
    xImageWindow window;
    {
        // The capture ends with this block, so the next one counts only the warnings of the bad
        // loads.
        kivtest::QtMessageCapture messages;
        // Nothing was loaded before, so the image kept after the failure is still the null one.
        EXPECT_TRUE(window.loadImageData("nothing", 7).isNull());
        EXPECT_EQ(messages.texts(QtWarningMsg), QStringList({"ERROR"}));
    }

    const QByteArray red = pngBytes(QSize(4, 3), Qt::red);
    EXPECT_TRUE(shows(window.loadImageData(red.constData(), red.size()), QSize(4, 3), Qt::red));
    EXPECT_TRUE(shows(window.image(), QSize(4, 3), Qt::red)) << "loaded on the GUI thread: shown at once";

    // Half a PNG still begins with a valid header; it must count as a failure and not show a
    // partly decoded picture. The variable also keeps the bytes alive for the pointer in the
    // table.
    const QByteArray cut = red.left(red.size() / 2);
    const struct {
        const char *bytes;
        int length;
    } bad[] = {{"not an image at all", 19},
               {cut.constData(), cut.size()},
               {nullptr, 10},
               {red.constData(), 0},
               {red.constData(), -5}};
    kivtest::QtMessageCapture messages;
    for (const auto &b : bad) {
        // A failed load answers with the image that is still shown, here the red one.
        EXPECT_TRUE(shows(window.loadImageData(b.bytes, b.length), QSize(4, 3), Qt::red)) << b.length;
        EXPECT_TRUE(shows(window.image(), QSize(4, 3), Qt::red)) << b.length;
    }
    EXPECT_EQ(messages.texts(QtWarningMsg), QStringList({"ERROR", "ERROR", "ERROR", "ERROR", "ERROR"}));
}

// A decode on a worker never touches the shown image: it arrives by a queued
// call and changes on the GUI thread.
TEST(PanelWidgets, ImageWindowTakesAWorkersImageOnTheGuiThread) {
    xImageWindow window;
    const QByteArray blue = pngBytes(QSize(8, 6), Qt::blue);
    QImage answered;
    std::thread worker([&] { answered = window.loadImageData(blue.constData(), blue.size()); });
    // Joining before the checks makes reading answered free of a race. It runs no events, so the
    // worker's hand-over is still waiting in the queue.
    worker.join();
    EXPECT_TRUE(shows(answered, QSize(8, 6), Qt::blue)) << "the worker gets the decoded image";
    EXPECT_TRUE(window.image().isNull()) << "not yet handed over";
    // qWaitFor() processes events, which delivers the hand-over; 10000 ms is only the upper limit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(window.image(), QSize(8, 6), Qt::blue); }, 10000));
}

// Workers decode while the window repaints; the last decode is what stays.
// Run under the sanitizers, a race between a decode and a paint shows here.
TEST(PanelWidgets, ImageWindowLoadsFromWorkersWhileItRepaints) {
    xImageWindow window;
    window.resize(120, 90);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QByteArray small = pngBytes(QSize(16, 9), Qt::green);
    const QByteArray large = pngBytes(QSize(64, 48), Qt::yellow);
    constexpr int kLoads = 60;
    // Starts at the number of workers; each one lowers it when its loads are done, and the paint
    // loop below ends at 0.
    std::atomic<int> workersLeft{2};
    auto load = [&](const QByteArray &bytes) {
        for (int i = 0; i < kLoads; ++i) {
            window.loadImageData(bytes.constData(), bytes.size());
        }
        --workersLeft;
    };
    std::thread first(load, small);
    std::thread second(load, large);
    // Each pass paints directly and then delivers queued hand-overs, so both run on the GUI thread
    // while the workers are still decoding.
    while (workersLeft > 0) {
        window.repaint();
        QCoreApplication::processEvents();
    }
    first.join();
    second.join();
    const QByteArray last = pngBytes(QSize(10, 10), Qt::cyan);
    // Started after both joins, so its hand-over is posted behind all 120 earlier ones and has to
    // be the last to arrive.
    std::thread final([&] { window.loadImageData(last.constData(), last.size()); });
    final.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(window.image(), QSize(10, 10), Qt::cyan); }, 10000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(shows(window.image(), QSize(10, 10), Qt::cyan)) << "no older hand-over comes after it";
    window.repaint();
}

TEST(PanelWidgets, ImageWindowKeepsTheExrSettings) {
    xImageWindow window;
    using Setter = void (xImageWindow::*)(float);
    using Getter = float (xImageWindow::*)() const;
    // Each row holds member pointers to one setting's setter, getter and default getter, so all
    // five pass through the same loops.
    const struct {
        const char *name;
        Setter set;
        Getter get, getDefault;
        float defaultValue, newValue;
    } settings[] = {
        {"knee low", &xImageWindow::setExrKneeLow, &xImageWindow::exrKneeLow, &xImageWindow::exrKneeLowDef,
         0.0f, -1.5f},
        {"knee high", &xImageWindow::setExrKneeHigh, &xImageWindow::exrKneeHigh,
         &xImageWindow::exrKneeHighDef, 5.0f, 3.5f},
        {"defog", &xImageWindow::setExrDefog, &xImageWindow::exrDefog, &xImageWindow::exrDefogDef, -0.05f,
         0.01f},
        {"exposure", &xImageWindow::setExrExposure, &xImageWindow::exrExposure, &xImageWindow::exrExposureDef,
         2.2f, 0.5f},
        {"gamma", &xImageWindow::setExrGamma, &xImageWindow::exrGamma, &xImageWindow::exrGammaDef, 1.0f,
         2.4f},
    };
    for (const auto &s : settings) {
        EXPECT_EQ((window.*s.get)(), s.defaultValue) << s.name;
        EXPECT_EQ((window.*s.getDefault)(), s.defaultValue) << s.name;
    }
    for (const auto &s : settings) {
        (window.*s.set)(s.newValue);
    }
    // Read only after every setter has run, so a setter that wrote into another setting would show
    // up here.
    for (const auto &s : settings) {
        EXPECT_EQ((window.*s.get)(), s.newValue) << s.name;
        EXPECT_EQ((window.*s.getDefault)(), s.defaultValue) << s.name << ": the default stays";
    }
    // All fifteen are slots, reachable by name.
    float gamma = 0;
    // Called on the window's own thread, where the default connection type is a direct call, so
    // the return value is filled in before the next line.
    EXPECT_TRUE(QMetaObject::invokeMethod(&window, "exrGamma", Q_RETURN_ARG(float, gamma)));
    EXPECT_EQ(gamma, 2.4f);
    EXPECT_TRUE(QMetaObject::invokeMethod(&window, "setExrDefog", Q_ARG(float, 0.2f)));
    EXPECT_EQ(window.exrDefog(), 0.2f);
}
