/*
 * Sends folder questions to a replaceable function kept for the whole process, and to Qt's own
 * dialog while none is set.
 */
#include "uiFolderChooser.h"

#include <QFileDialog>

#include <utility>

namespace {

UiFolderChooser &installedChooser() {
    static UiFolderChooser chooser;
    return chooser;
}

} // namespace

QString uiChooseFolder(QWidget *parent, const QString &caption, const QString &startFolder) {
    const UiFolderChooser &chooser = installedChooser();
    if (chooser) {
        return chooser(parent, caption, startFolder);
    }
    return QFileDialog::getExistingDirectory(parent, caption, startFolder, QFileDialog::ShowDirsOnly);
}

UiFolderChooser uiSetFolderChooser(UiFolderChooser chooser) {
    // The caller can put the returned chooser back when it has finished.
    return std::exchange(installedChooser(), std::move(chooser));
}
