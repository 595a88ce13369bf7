/*
 * Replaces the texts of built widgets with their translations, in place. The dialog and main
 * window entry points choose which widgets to visit, a dispatcher picks the texts by widget class,
 * and one function does the lookup for each text. A single list of missing keys is passed through
 * the whole walk and printed at its end.
 */
#include "uiTranslatePass.h"

#include <QAction>
#include <QCheckBox>
#include <QDebug>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include "uiTranslation.h"

namespace {

// The pass runs only for a loaded table of a locale other than exactly "en_US".
bool passWanted() {
    return translationLoaded() && translationLocale() != "en_US";
}

void reportMissing(const QString &heading, const QStringList &missing) {
    if (missing.isEmpty()) {
        return;
    }
    qDebug().noquote() << heading;
    for (const QString &text : missing) {
        qDebug().noquote() << text.trimmed();
    }
}

void translateChildWidgets(QObject *parent, QStringList &missing) {
    for (QObject *child : parent->children()) {
        // Children that are not widgets, such as layouts and actions, are skipped.
        if (child->isWidgetType()) {
            translateWidgetTexts(child, missing);
        }
    }
}

bool plainAscii(const QString &text) {
    for (const QChar c : text) {
        if (c.unicode() > 127) {
            return false;
        }
    }
    return true;
}

} // namespace

void translateDialog(QWidget *dialog) {
    if (dialog == nullptr || !passWanted()) {
        return;
    }
    QStringList missing;
    dialog->setWindowTitle(translateUiText(dialog->windowTitle(), missing));
    translateChildWidgets(dialog, missing);
    // The title is read again here, so the heading shows it already translated.
    reportMissing(dialog->windowTitle() + QLatin1String(" QDialog Missing translations:"), missing);
}

void translateMainWindow(QMainWindow *window) {
    if (window == nullptr || !passWanted()) {
        return;
    }
    QStringList missing;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        translateWidgetTexts(widget, missing);
    }
    reportMissing(QStringLiteral("QMainWindow Missing translations:"), missing);
}

void translateWidgetTexts(QObject *object, QStringList &missing) {
    if (auto *label = qobject_cast<QLabel *>(object)) {
        label->setText(translateUiText(label->text(), missing));
    } else if (auto *checkBox = qobject_cast<QCheckBox *>(object)) {
        checkBox->setText(translateUiText(checkBox->text(), missing));
    } else if (auto *button = qobject_cast<QPushButton *>(object)) {
        button->setText(translateUiText(button->text(), missing));
    } else if (auto *group = qobject_cast<QGroupBox *>(object)) {
        group->setTitle(translateUiText(group->title(), missing));
        // In a dialog, widgets inside a group box are reached only through this call, since the
        // dialog's own walk covers direct children.
        translateChildWidgets(group, missing);
    } else if (auto *menuBar = qobject_cast<QMenuBar *>(object)) {
        for (QAction *barAction : menuBar->actions()) {
            QMenu *menu = barAction->menu();
            // A bar entry that opens no menu keeps its text.
            if (menu == nullptr) {
                continue;
            }
            menu->setTitle(translateUiText(menu->title(), missing));
            // Goes one level deep: an action that opens a submenu has its own text translated, but
            // the submenu's entries are not visited.
            for (QAction *action : menu->actions()) {
                action->setText(translateUiText(action->text(), missing));
            }
        }
        translateChildWidgets(menuBar, missing);
    }
}

QString translateUiText(const QString &text, QStringList &missing) {
    // Returning here keeps empty texts out of the missing list.
    if (text.isEmpty()) {
        return text;
    }
    QString key = text.trimmed();
    bool colon = false;
    int dots = 0;
    if (key.endsWith(QLatin1Char(':'))) {
        // The ending is overwritten with a space that the trim below removes, so "Name :" gives
        // the key "Name". A "&" in the text stays part of the key.
        key[key.size() - 1] = QLatin1Char(' ');
        colon = true;
    } else {
        while (!key.isEmpty() && key.endsWith(QLatin1Char('.'))) {
            key[key.size() - 1] = QLatin1Char(' ');
            // Trimming in each round lets spaced dots count too: "Loading . ." gives the key
            // "Loading" and 2 dots.
            key = key.trimmed();
            ++dots;
        }
    }
    key = key.trimmed();
    const std::string keyBytes = key.toStdString();
    // A key with other characters is still looked up, but never reported.
    if (plainAscii(key) && !hasTranslation(keyBytes)) {
        missing.append(key);
    }
    // A missing key comes back as itself, so an untranslated text is still normalised:
    // "Loading..." becomes "Loading ...".
    QString translated = QString::fromStdString(translateText(keyBytes));
    if (colon) {
        translated += QLatin1Char(':');
    } else if (dots == 1) {
        translated += QLatin1Char('.');
    } else if (dots > 1) {
        translated += QLatin1String(" ...");
    }
    return translated;
}

QString translatedText(const QString &text, QStringList &missing) {
    return translateUiText(text, missing);
}
