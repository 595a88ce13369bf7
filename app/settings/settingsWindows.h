// The settings and account windows the session opens: the plug-in manager in
// its least form until its own work completes it. The settings window, the
// lease chooser, the password windows, the bandwidth test and the installer
// download have their own files, included here. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <vector>

#include "settings/DialogLeaseSelect.h"
#include "settings/DialogPasswordChange.h"
#include "settings/DialogSettings.h"
#include "settings/bandwidthTest.h"
#include "settings/clientUpdate.h"

class QListWidget;
struct KIV_CONTAINER;
struct KIV_LIST;

// The plug-in manager. Least form: says that plug-ins are not managed here yet.
class DialogPluginManager : public QDialog {
    Q_OBJECT

  public:
    explicit DialogPluginManager(QWidget *parent = nullptr);
};
