// The settings and account windows the session opens, in their least form
// until their own work completes them: the lease chooser, the bandwidth test,
// the installer download, the password reset and the settings dialog, and
// the installed plug-in list. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <vector>

class QListWidget;
struct KIV_CONTAINER;
struct KIV_LIST;

// Lists the leases by name; result 1 when one was chosen.
class DialogLeaseSelect : public QDialog {
    Q_OBJECT

  public:
    // The list stays the caller's and must outlive the dialog.
    DialogLeaseSelect(KIV_LIST *leases, QWidget *parent = nullptr);
    // The chosen lease (a record of the list); null before a choice.
    KIV_CONTAINER *chosenLease() const { return chosen_; }

  private:
    void choose();

    QListWidget *list_;
    std::vector<KIV_CONTAINER *> leases_;
    KIV_CONTAINER *chosen_ = nullptr;
};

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

// The password reset for a farm server. Least form: names the server.
class DialogPasswordReset : public QDialog {
    Q_OBJECT

  public:
    DialogPasswordReset(const QString &farmServer, QWidget *parent = nullptr);
};

// The settings dialog. Least form: an empty dialog with a Close button.
class DialogSettings : public QDialog {
    Q_OBJECT

  public:
    explicit DialogSettings(QWidget *parent = nullptr);
};

// The plug-in manager. Least form: names itself, with a Close button.
class DialogPluginManager : public QDialog {
    Q_OBJECT

  public:
    explicit DialogPluginManager(QWidget *parent = nullptr);
};

// The installed plug-ins as "name:version" pairs joined with ","; empty
// while no plug-in is installed by this client.
QString installedPluginList();
