// Form rows from schema descriptors in a real option panel, offscreen: combo
// boxes (sorted values, the preferred text, a values member that is or is
// not an item), line edits by the value's JSON type, folder rows, text and
// number rows, spin boxes and check lines, the event filter, and no row
// without a descriptor or owner.
#include "forms/appSchemaRows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QDir>
#include <QIntValidator>
#include <QJsonArray>
#include <QLineEdit>
#include <QSpinBox>

#include <gtest/gtest.h>

#include "QtTestSupport.h"
#include "TestSupport.h"
#include "xPanelsWidget.h"

namespace {

// Descriptors shared by the tests. Only "quality" has an options list; "empty" and "notAnObject"
// are the two malformed shapes, and "missing" is deliberately not a key here.
const QJsonObject kOptions{
    {"quality",
     QJsonObject{{"description", "Render quality"}, {"options", QJsonArray{"Medium", "High", "Draft"}}}},
    {"codec", QJsonObject{{"description", "Video codec"}}},
    {"count", QJsonObject{{"description", "Frames"}}},
    {"outputFolder", QJsonObject{{"description", "Where frames go"}}},
    {"empty", QJsonObject{}},
    {"notAnObject", "text"},
};

class SchemaRows : public testing::Test {
  protected:
    // Must stay declared before section_, whose initializer calls addSection on it; members are
    // initialized in declaration order.
    xPanelsWidget panel_;
    xPanelSection *section_ = panel_.addSection("Options", 0);
};

QStringList itemsOf(const QComboBox *combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

} // namespace

TEST_F(SchemaRows, ComboBoxes) {
    // The current text follows a fixed precedence: a values member wins if it is among the items,
    // otherwise the preferred text is selected. "Ultra" is therefore ignored and not added,
    // leaving "High". A preferred text that is not an item is added: "high" differs from "High" by
    // case, so it becomes a fourth item, sorted after the capitals.
    const struct {
        const char *what;
        const char *option;
        QString preferred;
        QJsonObject values;
        QStringList items;
        QString current;
    } cases[] = {
        {"sorted, preferred selected", "quality", "High", {}, {"Draft", "High", "Medium"}, "High"},
        {"a values member among the items",
         "quality",
         "High",
         {{"quality", "Draft"}},
         {"Draft", "High", "Medium"},
         "Draft"},
        {"a values member not among the items",
         "quality",
         "High",
         {{"quality", "Ultra"}},
         {"Draft", "High", "Medium"},
         "High"},
        {"the preferred text differs in case",
         "quality",
         "high",
         {},
         {"Draft", "High", "Medium", "high"},
         "high"},
        {"no options: only the preferred text", "codec", "h264", {}, {"h264"}, "h264"},
        {"no options, no preferred text", "codec", "", {}, {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kivtest::EventCounter filter;
        QComboBox *combo =
            addSchemaComboBox(section_, c.values, kOptions, c.option, "Label", c.preferred, &filter);
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(itemsOf(combo), c.items);
        EXPECT_EQ(combo->currentText(), c.current);
        EXPECT_EQ(combo->toolTip(), kOptions.value(c.option).toObject().value("description").toString());
        // Several cases reuse "quality" in the same panel, so the lookup by name must return the
        // newest row.
        EXPECT_EQ(panel_.comboBoxWidget(c.option), combo);
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(combo, &event);
        // Exactly one: the event sent here arrives, and building the row has passed none to the
        // filter.
        EXPECT_EQ(filter.count, 1);
        // The combo box lives on in the panel, while the counter ends with this pass of the loop.
        combo->removeEventFilter(&filter);
    }
}

TEST_F(SchemaRows, NoRowWithoutDescriptorOrOwner) {
    // The orphan calls below use valid descriptors, so the absent owner is the only reason left
    // for refusing a row.
    xPanelSection orphan; // no owner panel
    for (const char *option : {"missing", "empty", "notAnObject"}) {
        EXPECT_EQ(addSchemaComboBox(section_, {}, kOptions, option, "L", "x", nullptr), nullptr) << option;
        EXPECT_EQ(addSchemaLineEdit(section_, {}, kOptions, option, "L", "", nullptr), nullptr) << option;
        EXPECT_EQ(addSchemaFolderEdit(section_, {}, kOptions, option, "L", "", "", nullptr), nullptr)
            << option;
        EXPECT_EQ(addSchemaSpinBox(section_, kOptions, option, "L", 0, 9, 1, 50), nullptr) << option;
        EXPECT_EQ(addSchemaCheckLine(section_, kOptions, option, "L"), nullptr) << option;
    }
    EXPECT_EQ(addSchemaComboBox(&orphan, {}, kOptions, "quality", "L", "x", nullptr), nullptr);
    EXPECT_EQ(addSchemaLineEdit(&orphan, {}, kOptions, "count", "L", "", nullptr), nullptr);
    EXPECT_EQ(addSchemaFolderEdit(&orphan, {}, kOptions, "outputFolder", "L", "", "", nullptr), nullptr);
    EXPECT_EQ(addSchemaSpinBox(&orphan, kOptions, "count", "L", 0, 9, 1, 50), nullptr);
    EXPECT_EQ(addSchemaCheckLine(&orphan, kOptions, "codec", "L"), nullptr);
    // These builders' results are not looked at, so the row counts at the end show that nothing
    // was added. With the null section, the call only has to return.
    addTextRow(&orphan, "t", "L", "", "", "text", false);
    addNumberRow(&orphan, "n", "L", "", "", 1, false);
    addTextRow(nullptr, "t", "L", "", "", "text", false);
    EXPECT_EQ(section_->rowCount, 0);
    EXPECT_EQ(orphan.rowCount, 0);
}

TEST_F(SchemaRows, LineEditsByValueType) {
    kivtest::TempDir dir;
    const QString folder = QString::fromStdString(dir.path());
    // Numbers within 1e-12 of a whole one print without decimals, others with six.
    // 3.000000000000001 is off by about 1e-15 and shows "3"; 3.00000000001 is off by 1e-11 and
    // shows "3.000000". A flag or an array leaves the field empty, and only an existing folder
    // gets native separators.
    const struct {
        const char *what;
        QJsonValue value;
        QString shown;
    } cases[] = {
        {"a whole number", 25, "25"},
        {"a fraction", 2.5, "2.500000"},
        {"a negative whole number", -3.0, "-3"},
        {"whole within 1e-12", 3.000000000000001, "3"},
        {"just past the tolerance", 3.00000000001, "3.000000"},
        {"zero", 0, "0"},
        {"an existing folder", folder, QDir::toNativeSeparators(folder)},
        {"a missing path", "/no/such/place/here", "/no/such/place/here"},
        {"a plain text", "render me", "render me"},
        {"a flag", true, ""},
        {"an array", QJsonArray{1}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QLineEdit *edit = addSchemaLineEdit(section_, {{"count", c.value}}, kOptions, "count", "Frames",
                                            "Type a number", nullptr);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), c.shown);
        EXPECT_EQ(edit->placeholderText(), "Type a number");
        // A line edit takes its tooltip from the placeholder text, unlike the folder row, which
        // shows the descriptor's description.
        EXPECT_EQ(edit->toolTip(), "Type a number");
    }
    QLineEdit *untouched = addSchemaLineEdit(section_, {}, kOptions, "count", "Frames", "", nullptr);
    ASSERT_NE(untouched, nullptr);
    EXPECT_EQ(untouched->text(), "");
    // Eleven earlier rows share the name "count", and the first of them shows "25", so the empty
    // text cannot come from that one.
    EXPECT_EQ(panel_.valuesToJson().value("count").toString(), "");
}

TEST_F(SchemaRows, FolderEdits) {
    QLineEdit *initial = addSchemaFolderEdit(section_, {}, kOptions, "outputFolder", "Output",
                                             "Pick a folder", "/renders/a", nullptr);
    ASSERT_NE(initial, nullptr);
    EXPECT_EQ(initial->text(), "/renders/a");
    EXPECT_EQ(initial->toolTip(), "Where frames go");
    EXPECT_EQ(initial->placeholderText(), "Pick a folder");
    // The initial folder is passed again, and the values member still wins over it.
    QLineEdit *fromValues = addSchemaFolderEdit(section_, {{"outputFolder", "/renders/b"}}, kOptions,
                                                "outputFolder", "Output", "", "/renders/a", nullptr);
    ASSERT_NE(fromValues, nullptr);
    EXPECT_EQ(fromValues->text(), "/renders/b");
    // Two rows now carry this name, and the JSON holds the later one's text.
    EXPECT_EQ(panel_.valuesToJson().value("outputFolder").toString(), "/renders/b");
}

TEST_F(SchemaRows, SpinBoxesAndCheckLines) {
    QSpinBox *spin = addSchemaSpinBox(section_, kOptions, "count", "Frames", 1, 99, 5, 60);
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->minimum(), 1);
    EXPECT_EQ(spin->maximum(), 99);
    EXPECT_EQ(spin->value(), 5);
    EXPECT_EQ(spin->toolTip(), "Frames");
    QCheckBox *box = addSchemaCheckLine(section_, kOptions, "codec", "Codec");
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked());
    // The tooltip is the descriptor's description, not the label "Codec".
    EXPECT_EQ(box->toolTip(), "Video codec");
    EXPECT_EQ(section_->rowCount, 2);
}

TEST_F(SchemaRows, TextAndNumberRows) {
    addTextRow(section_, "jobId", "Job", "not shown", "The job's name", "shot_010", true);
    QLineEdit *text = panel_.lineEditWidget("jobId");
    EXPECT_EQ(text->text(), "shot_010");
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->placeholderText(), "The job's name");

    // The unsigned value is shown as a signed 32-bit number: 0xFFFFFFFF becomes -1 and 0x80000000
    // becomes -2147483648, while values up to 2147483647 stay as they are.
    const struct {
        uint32_t value;
        QString shown;
    } numbers[] = {{0xFFFFFFFF, "-1"}, {0x80000000, "-2147483648"}, {2147483647, "2147483647"}, {0, "0"}};
    for (const auto &n : numbers) {
        addNumberRow(section_, "frames", "Frames", "", "", n.value, false);
        // Each pass adds another row named "frames", so the lookup has to give the latest one for
        // the text to match.
        QLineEdit *edit = panel_.lineEditWidget("frames");
        EXPECT_EQ(edit->text(), n.shown) << n.value;
        EXPECT_FALSE(edit->isReadOnly());
        EXPECT_NE(qobject_cast<const QIntValidator *>(edit->validator()), nullptr);
        // QLineEdit does not take ownership of its validator; being its child is what deletes the
        // validator along with the field.
        EXPECT_EQ(edit->validator()->parent(), edit);
    }
    // One text row plus four number rows; a repeated name adds a row instead of replacing the old
    // one.
    EXPECT_EQ(section_->rowCount, 5);
}
