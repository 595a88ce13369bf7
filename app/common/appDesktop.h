// Hands things to the desktop: a web address the farm gave to the desktop's
// browser, a folder to its file browser. Never opens anything but an http or
// https address or an existing local folder, and never starts a program itself.
#pragma once

#include <functional>

class QString;
class QUrl;

// Opens a web address the farm gave with the desktop's handler: only an
// absolute http or https address is opened; anything else (a file, a
// command scheme, a relative text) is refused. True when handed over.
bool openFarmAddress(const QString &address);
// Replaces the desktop handler for web addresses (null brings it back), so
// that tests see what would be opened.
void setAddressOpener(std::function<void(const QUrl &)> opener);

// Opens the folder of a path (the path itself when it is a folder) in the
// desktop's file browser; does nothing when nothing exists at the path.
void openInFileBrowser(const QString &path);
