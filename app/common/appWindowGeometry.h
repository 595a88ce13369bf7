// Window geometry kept per window name in the settings store the main window
// gives: each window's rectangle is restored when it opens and stored when it
// closes. GUI thread only; never places a window beyond the default screen.
#pragma once

class QSettings;
class QString;
class QWidget;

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
