// The settings and account windows the session opens, in their least form
// until their own work completes them: the installer download and the
// settings dialog, and the plug-in manager and the installed plug-in list.
// The lease chooser, the password windows and the bandwidth test have their
// own files. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <vector>

#include "settings/DialogLeaseSelect.h"
#include "settings/DialogPasswordChange.h"
#include "settings/bandwidthTest.h"

class QListWidget;
struct KIV_CONTAINER;
struct KIV_LIST;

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

// The installed plug-ins as "name:version" pairs joined with ","; empty
// while no plug-in is installed by this client.
QString installedPluginList();
