// The translation pass every window runs once after building its widgets:
// titles and the texts of labels, check boxes, push buttons, group boxes and
// menu bars go through the translation table. Texts the table lacks are
// listed on the debug output. GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

class QMainWindow;
class QObject;
class QWidget;

// Translates the dialog's title and its direct child widgets, when a table
// is loaded and its locale is not "en_US". Reports the missing texts under
// "<title> QDialog Missing translations:".
void translateDialog(QWidget *dialog);

// As translateDialog for every descendant widget of the main window (widgets
// inside group boxes and menu bars thereby twice), without the title; the
// heading is "QMainWindow Missing translations:".
void translateMainWindow(QMainWindow *window);

// Translates one widget's texts by its class: a label's, check box's or push
// button's text; a group box's title; a menu bar's menu titles and their
// actions' texts. Group boxes and menu bars then pass on to their direct
// child widgets. Other widgets are left alone.
void translateWidgetTexts(QObject *object, QStringList &missing);

// The translation of a text, looked up trimmed and without its ending: a
// final ":" comes back as ":", one final "." as ".", two or more as " ...".
// A plain-ASCII key the table lacks is appended to `missing`.
QString translateUiText(const QString &text, QStringList &missing);

// The same as translateUiText, for callers that translate single menu texts.
QString translatedText(const QString &text, QStringList &missing);
