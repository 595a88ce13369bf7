// The settings and account windows the session opens, in their least form
// until their own work completes them: the settings dialog and the plug-in
// manager. The lease chooser, the password windows, the bandwidth test and
// the installer download have their own files. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <vector>

#include "settings/DialogLeaseSelect.h"
#include "settings/DialogPasswordChange.h"
#include "settings/bandwidthTest.h"
#include "settings/clientUpdate.h"

class QListWidget;
struct KIV_CONTAINER;
struct KIV_LIST;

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
