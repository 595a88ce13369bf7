/*
 * Checks the shared pieces windows are built from: state colours, combo box sorting, style sheet
 * and text loading, the title bar and label images. Pictures are compared by their rendered
 * pixels, against icons or resource files that the fixtures make available through
 * initVantorelResources(). Tests that put a user into the session state use WindowFunctions, which
 * clears it again after the test.
 */
#include "common/appWindowParts.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include <gtest/gtest.h>

#include "CommonFixture.h"
#include "QtTestSupport.h"
#include "common/appIcons.h"
#include "common/appTexts.h"
#include "session/appSessionState.h"

// States 0 to 12 have a colour; the numbers just outside, -1 and 13, must give an invalid QColor
// and not black.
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

// The bytes run red, green, blue, alpha from the highest down, so 0xFF000080 is red 255 with alpha
// 128. Zero is a valid, fully transparent black.
TEST_F(DialogFunctions, ColorFromRgba) {
    EXPECT_EQ(colorFromRgba(0x11223344), QColor(0x11, 0x22, 0x33, 0x44));
    EXPECT_EQ(colorFromRgba(0xFF000080), QColor(255, 0, 0, 128));
    EXPECT_EQ(colorFromRgba(0), QColor(0, 0, 0, 0));
}

// An empty {} stands for an invalid colour. States 10 to 12 have a dark background but no text
// colour of their own, so the two functions cover different ranges.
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

// The capital "Alpha" sorts before "alpha". Icon and data are found again by text, which is why
// two items of the same name end up with the first one's.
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
        // Points at the local icons above, which outlive the table.
        const QIcon *icon;
        int data;
    } expected[] = {
        {"Alpha", &c, 3},
        {"alpha", &a, 1},
        {"beta", &b, 2}, // both "beta" items take the first one's icon and data
        {"beta", &b, 2},
    };
    // Stops on a wrong count, since the loop reads four items.
    ASSERT_EQ(combo.count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(combo.itemText(i), expected[i].text) << i;
        // QIcon has no equality operator, so both icons are drawn at 16 pixels and the images
        // compared.
        EXPECT_EQ(imageOf(combo.itemIcon(i), 16), imageOf(*expected[i].icon, 16)) << i;
        EXPECT_EQ(combo.itemData(i).toInt(), expected[i].data) << i;
    }
    // The selection follows the item. "alpha" was at index 1 before the sort too, so its text is
    // checked as well.
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_EQ(combo.currentText(), "alpha");

    QComboBox empty;
    sortComboBoxItems(&empty);
    EXPECT_EQ(empty.count(), 0);
    // A null combo box must be accepted and do nothing.
    sortComboBoxItems(nullptr);
}

TEST_F(WindowFunctions, StyleSheetAndTextFiles) {
    const QString sheet = loadStyleSheet();
    EXPECT_TRUE(sheet.contains("QWidget {")) << sheet.left(80).toStdString();
    // Line breaks are dropped on loading, so the sheet cannot rely on them to separate words.
    EXPECT_FALSE(sheet.contains('\n'));

    kivtest::TempDir folder;
    // Mixes both kinds of line ending; neither leaves a character behind, and the lines are joined
    // without a blank.
    kivtest::writeFile(folder.file("lines.txt"), "one\ntwo\r\nthree\n");
    EXPECT_EQ(readTextFile(QString::fromStdString(folder.file("lines.txt"))), "onetwothree");
    EXPECT_EQ(readTextFile(QString::fromStdString(folder.file("missing.txt"))), "");
}

// The template id chooses the background, dark for 39 and grey for 1 and 2, while the kind chooses
// the button icon: 3 closes and 1 minimizes. The user name in the title comes from the session
// state.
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
        // QImage equality also compares the pixel format, so the file's image is converted to
        // match the one from the label.
        EXPECT_EQ(logo.pixmap(Qt::ReturnByValue).toImage(),
                  QImage(":/icons/resources/tsm_app_icon_32x32.png")
                      .convertToFormat(QImage::Format_ARGB32_Premultiplied));
        EXPECT_EQ(imageOf(button.icon(), 16), resourceImage(c.buttonIcon, 16)) << c.kind;
        // An event sent to the button passes its event filters first, so a count of 1 shows that
        // the filter was installed on it.
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&button, &event);
        EXPECT_EQ(filter.count, 1);
    }
}

TEST_F(WindowFunctions, LabelImages) {
    QFile logo(":/icons/resources/vantorel_logo_128x128.png");
    ASSERT_TRUE(logo.open(QIODevice::ReadOnly));
    const QByteArray png = logo.readAll();
    QLabel label;
    // The picture is fitted to the label's width with its proportions kept, so it comes out as 64
    // x 64 although the label is just 20 high.
    label.resize(64, 20);
    kivtest::QtMessageCapture messages;
    setLabelImage(&label, reinterpret_cast<const unsigned char *>(png.constData()), png.size());
    EXPECT_EQ(label.pixmap(Qt::ReturnByValue).size(), QSize(64, 64));
    EXPECT_TRUE(messages.texts(QtWarningMsg).isEmpty());

    const unsigned char bad[] = "not an image";
    // Unreadable bytes clear the picture set before and log one "ERROR"; the null call after it
    // logs the second.
    setLabelImage(&label, bad, sizeof bad);
    EXPECT_TRUE(label.pixmap(Qt::ReturnByValue).isNull());
    setLabelImage(&label, nullptr, 0);
    EXPECT_EQ(messages.texts(QtWarningMsg), (QStringList{"ERROR", "ERROR"}));
}
