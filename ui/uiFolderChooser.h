// The one place where the GUI kit asks the user for a folder. Widgets call
// uiChooseFolder instead of the platform's dialog, so that a test can answer
// in its place without opening a native window. GUI thread only.
#pragma once

#include <QString>

#include <functional>

class QWidget;

// Answers with the chosen folder, or an empty text when the user cancelled.
using UiFolderChooser =
    std::function<QString(QWidget *parent, const QString &caption, const QString &startFolder)>;

// Shows the platform's folder chooser (folders only), or asks the chooser
// installed by uiSetFolderChooser.
QString uiChooseFolder(QWidget *parent, const QString &caption, const QString &startFolder);

// Installs a chooser in place of the platform's dialog and returns the one it
// replaces; an empty chooser brings the platform's dialog back.
UiFolderChooser uiSetFolderChooser(UiFolderChooser chooser);
