// The helpers every window of the application shares: the dark style sheet,
// window geometry kept per window name in the settings store, the farm status
// message box, the title bar of frameless windows, colours of job states,
// application and renderer icons, image labels and small text conversions.
// GUI thread only; nothing here waits on disk or network beyond the program's
// own resources.
#pragma once

#include <QColor>
#include <QIcon>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "api/cloudApiAppTypes.h"
#include "korvalinStatus.h"

class QAbstractButton;
class QBoxLayout;
class QDialog;
class QHBoxLayout;
class QPushButton;
class QComboBox;
class QFrame;
class QJsonObject;
class QLabel;
class QObject;
class QSettings;
class QTableView;
class QUrl;
class QWidget;

// Registers the program's images and style sheet; the application and the
// tests call it once before any window is built. Later calls do nothing.
void initVantorelResources();

// ---- Style and files -----------------------------------------------------

// The dark style sheet on one line; empty when the resource is missing.
QString loadStyleSheet();
// The file's text with its line ends removed (lines joined without
// separator); empty when it cannot be opened.
QString readTextFile(const QString &path);

// ---- Window geometry -----------------------------------------------------

// Keeps the settings store the geometry calls use; until it is given (or
// after null) they do nothing. Keys: name + ".x", ".y", ".width", ".height".
void setGeometrySettings(QSettings *settings);
// Applies the stored rectangle when it lies inside the default screen and
// none of its values is 0; centres the window, keeping its size, when a
// value reaches beyond the screen.
void restoreWindowGeometry(const QString &name, QWidget *window);
// Stores the window's rectangle unless it reaches the screen's size.
void saveWindowGeometry(const QString &name, QWidget *window);
// Removes every top-level key containing ".x", ".y", ".width" or ".height".
void resetWindowGeometry();
// The same as restoreWindowGeometry and saveWindowGeometry, for dialogs.
void restoreDialogGeometry(const QString &name, QWidget *dialog);
void saveDialogGeometry(const QString &name, QWidget *dialog);

// ---- Messages, title bars, versions --------------------------------------

// An information box with one "OK" button, opened over `parent` without
// waiting for it (see openInformationBox), explaining a failed farm
// status: farm offline (9) with the farm's reason, a version mismatch (10,
// 141) with both versions, nothing at all for an aborted transfer (61), else
// the status code's user text.
void showStatusMessage(const QString &title, KRV_CLOUD_STATUS status, int farmStatus,
                       const QString &farmVersion, QWidget *parent);

class QScrollArea;
class xPanelsWidget;
struct xPanelSection;

// The title row of a frameless window, added to `layout`: the logo (24 x 24,
// scaled), the title label (taking the free width) and the title-bar button
// (24 x 24), named labelLogo, labelTitle and pushButtonMinimize followed by
// `suffix`. buildTitleBar dresses them.
struct TitleRow {
    QHBoxLayout *layout;
    QLabel *logo;
    QLabel *title;
    QPushButton *button;
};
TitleRow addTitleRow(QWidget *window, QBoxLayout *layout, const QString &suffix = QString());
// The title row of a plug-in job form: the program logo and "Job Submission
// Form" aligned left.
TitleRow addJobFormTitleRow(QWidget *window, QBoxLayout *layout, const QString &suffix = QString());

// The row under a job window's title: the 75 x 75 logo "labelLogo_4" (the
// picture scaled) and the label "labelTitleJobId" taking the free width.
struct JobIdRow {
    QLabel *logo;
    QLabel *title;
};
JobIdRow addJobIdRow(QWidget *window, QBoxLayout *layout, const QString &logoPath, const QString &text);

// The window's scroll area "scrollArea", resizing its widget and taking the
// free height of `layout`.
QScrollArea *addWindowScrollArea(QWidget *window, QBoxLayout *layout);

// A dialog's button row: the accept button on the left, "Cancel" on the
// right, which rejects the dialog.
struct ButtonRow {
    QPushButton *accept;
    QPushButton *cancel;
};
ButtonRow addButtonRow(QDialog *dialog, QBoxLayout *layout, const QString &acceptText,
                       const QString &acceptName, const QString &cancelName);

// The option panel of a plug-in job form in its scroll area: labels 215
// wide, the forms' dark input and label styles and folder icons.
xPanelsWidget *addJobFormPanel(QScrollArea *scrollArea, QWidget *parent);
// The footage rows of a plug-in job form's section: the table "assetList",
// the details label "FootageData" and the progress bar "FootageProgressBar"
// without text; each entered in `widgets` under its name.
void addFootageRows(xPanelsWidget *panel, xPanelSection *section, QMap<QString, QWidget *> *widgets);

// Dresses the bar of a frameless window: the brand logo, "User: <name> -
// <title>" on a grey (Unreal Engine: near black) ground, and a close button
// for the job forms (kind 3), else a minimise button, whose events go to
// `eventFilter`.
void buildTitleBar(int windowKind, TEMPLATE_ID templateId, QLabel *logo, const QString &title,
                   QLabel *titleLabel, QAbstractButton *button, QObject *eventFilter);

// The client version with the build number: "2.14.149".
QString versionText();
// The session farm's display name, for window titles.
QString loginTitleText();
// The program file's fingerprint: the CRC-32 in upper-case hex of its SHA-1
// hex digest. Computed once per run; any thread.
QString buildFingerprint();
// The program file's modification time in seconds; read once per run; any thread.
uint32_t programFileTime();

// ---- Colours and icons ---------------------------------------------------

// Row colour of a job or slice state (0 Queued ... 12 Skip Frame Check);
// invalid outside 0 to 12, so the caller keeps its default.
QColor stateColor(int state);
// The same for the dark theme.
QColor stateColorDark(int state);
// White text for states 0 to 9; invalid above.
QColor stateTextColor(int state);
// 0xRRGGBBAA.
QColor colorFromRgba(uint32_t rgba);

// Icon of a GPU renderer code 0 to 7; an empty icon for any other.
QIcon gpuRendererIcon(int renderer);
// Resource path of an application type's icon; the question mark for unknown types.
QString applicationIconPath(int templateId);
// The type's icon at 16 x 16 pixels, made once per type and cached for the run.
QIcon applicationIcon(int templateId);
// Icon of an application template; the program logo for types without one.
QIcon templateIcon(TEMPLATE_ID templateId);
// A label of the window with its object name and text.
QLabel *namedLabel(QWidget *parent, const char *name, const char *text);
// The sunken horizontal rule named "line" that separates a window's buttons.
QFrame *sunkenLine(QWidget *parent);
// Shows the decoded image scaled to the label's width; undecodable bytes
// warn "ERROR" and leave the label an empty picture.
void setLabelImage(QLabel *label, const unsigned char *bytes, size_t count);

// ---- Texts ---------------------------------------------------------------

QString formatThousands64(uint64_t value);
QString formatThousands32(uint32_t value);
// <span style="style">text</span>
QString styledSpan(const QString &style, const QString &text);
// The items with the separator between two of them.
QString joinStringList(const QStringList &items, const QString &separator);
// The non-empty pieces of the text between any of the delimiter characters.
QStringList splitString(const QString &text, const QString &delimiters);
// Every "<name>" of the text, in order, with blanks inside the brackets trimmed.
QStringList placeholderNames(const QString &text);
// Sorts the items by text (case-sensitive), keeping each one's icon and user
// data, and selects the item that was current again.
void sortComboBoxItems(QComboBox *comboBox);
// Writes the object as indented JSON to the debug log.
void logJsonObject(const QJsonObject &object);

// The program's key in the registry store.
const char *programRegistryKey();
// A text value under the program's key; empty when it is missing.
QString registryText(const char *name);
// Writes a text value under the program's key; true when written.
bool setRegistryText(const char *name, const QString &text);

// Opens a web address the farm gave with the desktop's handler: only an
// absolute http or https address is opened; anything else (a file, a
// command scheme, a relative text) is refused. True when handed over.
bool openFarmAddress(const QString &address);
// Replaces the desktop handler for web addresses (null brings it back), so
// that tests see what would be opened.
void setAddressOpener(std::function<void(const QUrl &)> opener);

// The darker table look of the windows a lone Unreal Engine session opens:
// header and rows on near-black grounds.
void applyHostTableStyle(QTableView *table);

// Opens the folder of a path (the path itself when it is a folder) in the
// desktop's file browser; does nothing when nothing exists at the path.
void openInFileBrowser(const QString &path);

// ---- Scratch folder --------------------------------------------------------

// True when the folder's disk has at least kScratchMinimumGb GiB free (a
// failed query counts as none); otherwise an information box titled with
// `parent`'s title tells the user, and false.
bool checkScratchFreeSpace(const QString &folder, QWidget *parent);

// Where checkScratchFreeSpace reads the free bytes of a folder; null puts
// back the disk's own answer (kivDiskFreeBytes). For tests.
void setScratchFreeBytesReader(std::function<uint64_t(const QString &folder)> reader);
