// The settings and account windows the session opens, in their least form
// until their own work completes them: the settings dialog. The plug-in
// manager, the lease chooser, the password windows, the bandwidth test and
// the installer download have their own files. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <vector>

#include "settings/DialogLeaseSelect.h"
#include "settings/DialogPasswordChange.h"
#include "settings/DialogPluginManager.h"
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
