// The plug-in folders the user names by hand: the process-wide table that the
// plug-in manager fills and discovery empties, the rules that turn a typed
// folder into the folder to hand on, and the dialog that asks for it. The
// table is reached from the GUI thread and the plug-in check thread, always
// under its one lock; the dialog runs on the GUI thread and writes nothing to
// a file or the registry (only a Blender add-on folder it makes).
#pragma once

#include <QDialog>
#include <QMap>
#include <QString>

#include "api/cloudApiAppTypes.h"

class QComboBox;
class QLabel;
class QLineEdit;

// The folders the user named by hand for an application type, each used once
// by the next discovery of that type, and the mark that discovery used one
// (the shell then asks before installing). One mutex guards the table and the
// mark.
void setManualPluginPath(TEMPLATE_ID templateId, const QString &folder);
// Takes the type's folder out of the table and sets the mark; false (and
// nothing changed) when the table holds none for the type.
bool takeManualPluginPath(TEMPLATE_ID templateId, QString *folder);
bool manualPluginPathUsed();
void setManualPluginPathUsed(bool used);

// What Apply makes of a typed folder: the folder to hand on, or the alert
// that refuses it. KeyShot takes a "...KeyShot...Scripts" folder as it
// stands. A Blender folder (its path holds "blender") without subfolders
// stands too; with subfolders, the first whose name holds a version
// ("([0-9]+.[0-9]+)", in name order) makes the folder the add-on folder of
// that version under the user's Blender settings ("~/.config/blender/4.1/
// scripts/addons", created); without such a subfolder, or without HOME, the
// folder is refused.
struct ManualPluginFolder {
    bool accepted = false;
    QString folder; // when accepted
    QString alert;  // when refused
};
ManualPluginFolder resolveManualPluginFolder(TEMPLATE_ID templateId, const QString &typed);

// Asks for the plug-in folder of Blender or KeyShot. Accepted (1) only with a
// folder that resolveManualPluginFolder takes; a refused folder gets its
// alert and the dialog stays open.
class DialogPluginManagerManual : public QDialog {
    Q_OBJECT

  public:
    explicit DialogPluginManagerManual(QWidget *parent = nullptr);
    ~DialogPluginManagerManual() override;

    // Valid once exec returned Accepted.
    TEMPLATE_ID chosenTemplate() const { return chosenTemplate_; }
    QString chosenFolder() const { return chosenFolder_; }

  public slots:
    void on_comboBoxTemplate_currentIndexChanged(int index);
    void on_pushButtonBrowse_clicked();
    void on_pushButtonApply_clicked();

  private:
    QComboBox *comboBoxTemplate_;
    QLabel *labelHowto_;
    QLineEdit *lineEditPath_;
    QMap<TEMPLATE_ID, QString> howTo_;
    TEMPLATE_ID chosenTemplate_ = 0;
    QString chosenFolder_;
};
