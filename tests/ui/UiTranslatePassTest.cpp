/*
 * Checks how window texts are translated in place from a loaded locale table. The fixture loads
 * the table before each test and clears it afterwards, since it is shared by the whole process.
 * Single texts are checked first, with their endings and the list of missing keys, then whole
 * dialogs and a main window. The passes report missing texts as debug messages, so the tests
 * capture those along with the widget texts.
 */
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <string>

#include "QtTestSupport.h"
#include "uiTranslatePass.h"
#include "uiTranslation.h"

namespace {

// A locale file as the farm sends it (UTF-8 on disk).
const char *const kLocaleDat = R"({
  "locale": "fr-FR.UTF-8",
  "utf8": [
    {"string": "Settings", "i18n": "Paramètres"},
    {"string": "Name", "i18n": "Nom"},
    {"string": "Remember me", "i18n": "Se souvenir de moi"},
    {"string": "Cancel", "i18n": "Annuler"},
    {"string": "Options", "i18n": "Options"},
    {"string": "Loading", "i18n": "Chargement"},
    {"string": "Done", "i18n": "Fini"},
    {"string": "Please wait", "i18n": "Patientez"},
    {"string": "Größe", "i18n": "Taille"},
    {"string": "File", "i18n": "Fichier"},
    {"string": "Open", "i18n": "Ouvrir"},
    {"string": "Quit"}
  ]
})";

// The 11 is the length of "fr-FR.UTF-8", which has to stay in kLocaleDat for find to succeed. The
// entries stay the same, so only the locale differs between tables.
std::string withLocale(const std::string &locale) {
    std::string text = kLocaleDat;
    text.replace(text.find("fr-FR.UTF-8"), 11, locale);
    return text;
}

// Decodes the literals as UTF-8, so that texts such as "Größe" compare by character.
QString text(const char *utf8) {
    return QString::fromUtf8(utf8);
}

class DialogFunctions : public testing::Test {
  protected:
    void SetUp() override {
        // The folder object lives only until SetUp returns, which is enough because the table is
        // loaded from the text read back and not from the path.
        kivtest::TempDir folder;
        const std::string path = folder.file("locale.dat");
        kivtest::writeFile(path, kLocaleDat);
        ASSERT_TRUE(loadTranslationTable(kivtest::readFile(path)));
    }
    void TearDown() override { loadTranslationTable(""); }
};

// The dialog every pass test builds: labels, a check box, buttons, a group
// box, a menu bar, and widgets the pass must leave alone.
struct SettingsDialog {
    // Declared first because the members below are built in order and take it, or a widget made
    // from it, as their parent. The dialog then deletes them, so none is freed here.
    QDialog dialog;
    QLabel *name = new QLabel(QStringLiteral("Name:"), &dialog);
    QCheckBox *remember = new QCheckBox(QStringLiteral("Remember me"), &dialog);
    QPushButton *cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    QGroupBox *group = new QGroupBox(QStringLiteral("Options"), &dialog);
    QLabel *loading = new QLabel(QStringLiteral("Loading..."), group);
    QPushButton *unknown = new QPushButton(QStringLiteral("Unknown button"), group);
    QLabel *size = new QLabel(text("Größe:"), group);
    QLabel *accented = new QLabel(text("Déjà vu"), group);
    QMenuBar *menuBar = new QMenuBar(&dialog);
    QMenu *file = menuBar->addMenu(QStringLiteral("File"));
    QAction *open = file->addAction(QStringLiteral("Open..."));
    QAction *quit = file->addAction(QStringLiteral("Quit"));
    QLineEdit *edit = new QLineEdit(QStringLiteral("Name"), &dialog);
    QRadioButton *radio = new QRadioButton(QStringLiteral("Name"), &dialog);
    QWidget *box = new QWidget(&dialog);
    // Same text as name, but below a plain QWidget. The dialog pass goes down into group boxes
    // only, so this label shows where it stops.
    QLabel *nested = new QLabel(QStringLiteral("Name:"), box);
    SettingsDialog() { dialog.setWindowTitle(QStringLiteral("Settings")); }
};

} // namespace

// Outer spaces are dropped and one ending is split off before the lookup, then put back: a colon
// or a single dot directly, two or more dots as " ...". "Done. ." thus becomes "Fini ...". Only
// one ending goes: "Name:." loses its dot, "Name:" is no key, and the text stays. "Quit" has an
// entry without a translation, so it is not missing, while "quit" is, since case counts. "Grüße"
// has no entry either, yet is not reported.
TEST_F(DialogFunctions, UiTextEndings) {
    const struct {
        const char *text;
        const char *translated;
        QStringList missing;
    } cases[] = {
        {"Name:", "Nom:", {}},
        {"  Name :  ", "Nom:", {}},
        {"Done.", "Fini.", {}},
        {"Done..", "Fini ...", {}},
        {"Done. .", "Fini ...", {}},
        {"Loading...", "Chargement ...", {}},
        {"Please wait...", "Patientez ...", {}},
        {"...", " ...", {QString()}},
        {"Name:.", "Name:.", {"Name:"}},
        {"Quit", "Quit", {}},
        {"quit", "quit", {"quit"}},
        {"Unknown", "Unknown", {"Unknown"}},
        {"  Unknown text.  ", "Unknown text.", {"Unknown text"}},
        {"Größe:", "Taille:", {}},
        {"Grüße", "Grüße", {}},
        {"", "", {}},
    };
    // Both functions must agree on each text. Each gets its own list, so that what one reports
    // cannot hide what the other leaves out.
    for (const auto &c : cases) {
        QStringList missing;
        EXPECT_EQ(translateUiText(text(c.text), missing), text(c.translated)) << c.text;
        EXPECT_EQ(missing, c.missing) << c.text;
        QStringList menuMissing;
        EXPECT_EQ(translatedText(text(c.text), menuMissing), text(c.translated)) << c.text;
    }
}

TEST_F(DialogFunctions, DialogTranslatedFromTheLocaleFile) {
    SettingsDialog d;
    // Starts after the dialog is built, so that only messages from the pass are compared.
    kivtest::QtMessageCapture messages;
    translateDialog(&d.dialog);

    EXPECT_EQ(d.dialog.windowTitle(), text("Paramètres"));
    EXPECT_EQ(d.name->text(), "Nom:");
    EXPECT_EQ(d.remember->text(), "Se souvenir de moi");
    EXPECT_EQ(d.cancel->text(), "Annuler");
    EXPECT_EQ(d.group->title(), "Options");
    EXPECT_EQ(d.loading->text(), "Chargement ...");
    EXPECT_EQ(d.unknown->text(), "Unknown button");
    EXPECT_EQ(d.size->text(), "Taille:");
    EXPECT_EQ(d.accented->text(), text("Déjà vu"));
    EXPECT_EQ(d.file->title(), "Fichier");
    EXPECT_EQ(d.open->text(), "Ouvrir ...");
    EXPECT_EQ(d.quit->text(), "Quit");
    // Other classes, and widgets below anything but a group box, stay as they are.
    EXPECT_EQ(d.edit->text(), "Name");
    EXPECT_EQ(d.radio->text(), "Name");
    EXPECT_EQ(d.nested->text(), "Name:");

    // The heading holds the title as already translated, then the class name. "Quit" is not listed
    // because it has an entry, nor is "Déjà vu", although it has none.
    const QStringList expected{text("Paramètres QDialog Missing translations:"), "Unknown button"};
    EXPECT_EQ(messages.texts(QtDebugMsg), expected);
}

// The locale is compared as a whole after it is normalized: "en-US.UTF-8" becomes "en_US" and
// skips the pass, while "en_USA" and "en_US_POSIX" merely begin like it and run. An empty locale
// runs too.
TEST_F(DialogFunctions, PassRunsForEveryLocaleButEnUs) {
    const struct {
        const char *locale;
        bool runs;
    } cases[] = {
        {"en_US", false},      {"en-US.UTF-8", false}, {"en_USA", true},
        {"en_US_POSIX", true}, {"en_GB", true},        {"", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale);
        ASSERT_TRUE(loadTranslationTable(withLocale(c.locale)));
        SettingsDialog d;
        kivtest::QtMessageCapture messages;
        translateDialog(&d.dialog);
        EXPECT_EQ(d.dialog.windowTitle(), c.runs ? text("Paramètres") : text("Settings"));
        EXPECT_EQ(d.name->text(), c.runs ? "Nom:" : "Name:");
        EXPECT_EQ(d.file->title(), c.runs ? "Fichier" : "File");
        // The two messages are the heading and "Unknown button". A skipped pass prints not even
        // the heading.
        EXPECT_EQ(messages.texts(QtDebugMsg).size(), c.runs ? 2 : 0);
    }
}

TEST_F(DialogFunctions, NoTableNoPass) {
    // SetUp has loaded the table, so it must be emptied first.
    loadTranslationTable("");
    SettingsDialog d;
    kivtest::QtMessageCapture messages;
    translateDialog(&d.dialog);
    translateDialog(nullptr);
    EXPECT_EQ(d.dialog.windowTitle(), "Settings");
    EXPECT_EQ(d.cancel->text(), "Cancel");
    EXPECT_TRUE(messages.texts(QtDebugMsg).isEmpty());
}

// Every descendant is translated, and a group box passes its children on once
// more: "Nom" is not a key, so the second round reports it.
TEST_F(DialogFunctions, MainWindowTranslatesGroupBoxChildrenTwice) {
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Settings"));
    auto *central = new QWidget(&window);
    window.setCentralWidget(central);
    auto *layout = new QVBoxLayout(central);
    auto *group = new QGroupBox(QStringLiteral("Options"));
    layout->addWidget(group);
    // The first round makes this "Nom:". The second strips the colon again, finds no entry for
    // "Nom" and reports it, leaving the text as it is.
    auto *inGroup = new QLabel(QStringLiteral("Name:"), group);
    auto *deep = new QLabel(QStringLiteral("Cancel"));
    // Adding the label to the layout makes it a child of central. That is a plain QWidget, which
    // the dialog pass would not enter but the main window pass does.
    layout->addWidget(deep);
    QMenu *file = window.menuBar()->addMenu(QStringLiteral("File"));
    QAction *open = file->addAction(QStringLiteral("Open..."));

    kivtest::QtMessageCapture messages;
    translateMainWindow(&window);

    // The title stays although "Settings" is a key: this pass leaves the window's own title alone,
    // and its heading names only the class.
    EXPECT_EQ(window.windowTitle(), "Settings");
    EXPECT_EQ(group->title(), "Options");
    EXPECT_EQ(inGroup->text(), "Nom:");
    EXPECT_EQ(deep->text(), "Annuler");
    EXPECT_EQ(file->title(), "Fichier");
    EXPECT_EQ(open->text(), "Ouvrir ...");
    const QStringList expected{"QMainWindow Missing translations:", "Nom"};
    EXPECT_EQ(messages.texts(QtDebugMsg), expected);
}
