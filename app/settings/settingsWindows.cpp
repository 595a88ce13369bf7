/*
 * Lays out a dialog with a wrapped text above a single closing button, and uses it for a window
 * that only shows a message.
 */
#include "settings/settingsWindows.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "KivraneContainer.h"
#include "KivraneList.h"

namespace {

// A dialog with a text and one button that closes it.
void buildTextDialog(QDialog *dialog, const QString &title, const QString &text, const QString &button) {
    dialog->setWindowTitle(title);
    // Layout, label and button box hang on the dialog as their parent, so Qt deletes them with it.
    auto *layout = new QVBoxLayout(dialog);
    auto *label = new QLabel(text, dialog);
    label->setObjectName(QStringLiteral("labelText"));
    label->setWordWrap(true);
    layout->addWidget(label);
    auto *buttons = new QDialogButtonBox(dialog);
    // The button is made from a text and a role, and its click closes the dialog with the result
    // Rejected.
    QObject::connect(buttons->addButton(button, QDialogButtonBox::RejectRole), &QPushButton::clicked, dialog,
                     &QDialog::reject);
    layout->addWidget(buttons);
}

} // namespace

DialogPluginManager::DialogPluginManager(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DialogPluginManager"));
    buildTextDialog(this, QStringLiteral("Plugin Manager"),
                    QStringLiteral("The plugin manager is not available in this version."),
                    QStringLiteral("Close"));
}
