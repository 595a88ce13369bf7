// The settings and account windows the session opens, in their least form
// until their own work completes them: the bandwidth test, the installer
// download and the settings dialog, and the plug-in manager. The lease chooser and the password windows have
// their own files. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <vector>

#include "settings/DialogLeaseSelect.h"
#include "settings/DialogPasswordChange.h"

class QListWidget;
struct KIV_CONTAINER;
struct KIV_LIST;

// The bandwidth test after a login (mode 1). Least form: explains that no test
// ran; stores nothing, so it is offered again at the next login.
class DialogBandWidthTest : public QDialog {
    Q_OBJECT

  public:
    DialogBandWidthTest(int mode, QWidget *parent = nullptr);
};

// The client installer download. Least form: shows the text and the source;
// downloads nothing.
class DialogDownloadVantorel : public QDialog {
    Q_OBJECT

  public:
    DialogDownloadVantorel(const QString &text, const QString &source, QWidget *parent = nullptr);
};

// The settings dialog. Least form: an empty dialog with a Close button.
class DialogSettings : public QDialog {
    Q_OBJECT

  public:
    explicit DialogSettings(QWidget *parent = nullptr);
};

// The plug-in manager. Least form: says that plug-ins are not managed here yet.
class DialogPluginManager : public QDialog {
    Q_OBJECT

  public:
    explicit DialogPluginManager(QWidget *parent = nullptr);
};
