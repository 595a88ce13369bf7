// The plug-in check and update workers the main window owns, and the file
// routines the update uses to write into the applications' folders.
//
// Least form until the plug-in manager's own work completes them: the check
// finds nothing to install and the update installs nothing. The file routines
// are whole: there is no elevation on this system, so what cannot be written
// in place stays in the temp folder and the routine returns false and says
// where it is; it never reports a copy that did not happen. They run on the update thread and touch only
// their arguments, the temp folder and the files.
#pragma once

#include <QString>
#include <QStringList>
#include <QThread>

#include "uiMetaTypes.h"

// One run compares the farm's plug-ins with the installed ones.
class PluginCheckThread : public QThread {
    Q_OBJECT

  public:
    using QThread::QThread;

    // A check may start only while this is set; the check's result sets it
    // again, so checks run strictly one after another. GUI thread only.
    bool checkAllowed = true;

  signals:
    // The applications with outdated plug-ins and the packages to install
    // (a container list the receiver owns; null when there is nothing).
    void PluginCheckSignal(QStringList names, KIV_LIST *packages);
    void PluginCheckMessgeSignal(QString text);
    void UpdateAppProfilesSignal(QStringList attentionList);

  protected:
    void run() override;
};

// One run installs the packages handed over.
class PluginUpdateThread : public QThread {
    Q_OBJECT

  public:
    using QThread::QThread;
    ~PluginUpdateThread() override;

    // Takes the application names and the package list (a container list,
    // owned from here on); only while the thread is not running.
    void setWork(const QStringList &names, KIV_LIST *packages);
    QStringList names() const { return names_; }

    // Writes the content as UTF-8 to "<folder>/<fileName>", replacing the
    // file whole. When that fails the content is written to the temp folder
    // under the same name instead, and the result is false with `failure`
    // naming where the file was kept. A file name that is empty, "." or "..",
    // or holds a "/", is refused and nothing is written.
    static bool writeFileElevated(const QString &folder, const QString &fileName, const QString &content,
                                  QString *failure = nullptr);
    // Unpacks the package into the target folder (kivArchiveExtract). When
    // that fails it is unpacked into a new folder of the temp folder instead,
    // and the result is false with `failure` naming that folder.
    static bool extractPackageElevated(const QString &package, const QString &target,
                                       QString *failure = nullptr);
    // Replaces every "Korvalin Software\Vantorel" in the file by
    // "Tessmark\Vantorel", leaving every other byte as it was, and replaces the
    // file whole (keeping its permissions). False for a missing or empty file,
    // which is left alone, or a failed write.
    static bool patchBrandRegistryPath(const QString &path);
    // Appends "<short name>: --- SUCCESSFUL" (or the error text) unless the
    // list already holds that very line.
    static void addResultLine(QStringList &lines, int templateId, bool success, const QString &error);

  signals:
    void PluginActiveProcessSignal(QStringList names);
    void PluginStatuSignal(QStringList names);
    void PluginMessageSignal(QString text);

  protected:
    void run() override;

  private:
    void dropPackages();

    QStringList names_;
    // Set on the GUI thread before the run starts; the run releases it.
    KIV_LIST *packages_ = nullptr;
};
