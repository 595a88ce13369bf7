// The parts every window of the application shares: the program's resources
// and dark style sheet, the title bar of frameless windows, the rows and
// panels the job forms and dialogs are built from, labels, rules and table
// looks, and the colours of job states. GUI thread only; nothing here waits
// on disk or network beyond the program's own resources.
#pragma once

#include <QColor>
#include <QMap>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "api/cloudApiAppTypes.h"

class QAbstractButton;
class QBoxLayout;
class QComboBox;
class QDialog;
class QFrame;
class QHBoxLayout;
class QLabel;
class QObject;
class QPushButton;
class QScrollArea;
class QTableView;
class QWidget;
class xPanelsWidget;
struct xPanelSection;

// Registers the program's images and style sheet; the application and the
// tests call it once before any window is built. Later calls do nothing.
void initVantorelResources();

// The dark style sheet on one line; empty when the resource is missing.
QString loadStyleSheet();

// ---- Title bars and rows --------------------------------------------------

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

// ---- Labels, rules, lists and tables ---------------------------------------

// A label of the window with its object name and text.
QLabel *namedLabel(QWidget *parent, const char *name, const char *text);
// The sunken horizontal rule named "line" that separates a window's buttons.
QFrame *sunkenLine(QWidget *parent);
// Shows the decoded image scaled to the label's width; undecodable bytes
// warn "ERROR" and leave the label an empty picture.
void setLabelImage(QLabel *label, const unsigned char *bytes, size_t count);
// Sorts the items by text (case-sensitive), keeping each one's icon and user
// data, and selects the item that was current again.
void sortComboBoxItems(QComboBox *comboBox);
// The darker table look of the windows a lone Unreal Engine session opens:
// header and rows on near-black grounds.
void applyHostTableStyle(QTableView *table);

// ---- Colours -------------------------------------------------------------

// Row colour of a job or slice state (0 Queued ... 12 Skip Frame Check);
// invalid outside 0 to 12, so the caller keeps its default.
QColor stateColor(int state);
// The same for the dark theme.
QColor stateColorDark(int state);
// White text for states 0 to 9; invalid above.
QColor stateTextColor(int state);
// 0xRRGGBBAA.
QColor colorFromRgba(uint32_t rgba);
