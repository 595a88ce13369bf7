// The plug-in check and update workers the main window owns, and the file
// routines the update uses to write into the applications' folders.
//
// The check asks the farm which plug-in packages it offers (511), compares
// them with the plug-in manager file and the discovered plug-in folders, and
// hands the folders to install to the shell. The update downloads each
// package once (457) into the temp folder under a temporary name with its
// SHA-256 beside it, refuses applications that run, and installs through the
// application's installer. Farm texts never become file names unchecked.
// The file routines write in place where the user may write; into a folder
// the user cannot write they make the files in the temp folder and copy them
// into place with administrator rights (kivCopyElevated: pkexec, the
// system's authentication prompt, an argument vector). What could not be
// copied stays in the temp folder, and the routine returns false and says
// where it is; it never reports a copy that did not happen. Both threads touch no widget and speak only by
// signals.
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>

#include "uiMetaTypes.h"
#include "uiRecordHandle.h"
#include "uiWorkerThread.h"

struct KRV_REQUEST_SCOPE;

// One run compares the farm's plug-ins with the installed ones.
class PluginCheckThread : public WorkerThread {
    Q_OBJECT

  public:
    explicit PluginCheckThread(QObject *parent = nullptr);
    // Stops the request in flight, then waits for the run.
    ~PluginCheckThread() override;
    // Ends the farm request in flight and every later one of this thread, so
    // that a wait for the run ends soon; the thread then only gets ready for
    // destruction. Any thread.
    void stopRequests();

    // A check may start only while this is set. Whoever starts a check clears
    // it; a run that finds nothing to install sets it again, and so does the
    // shell once it has handled a result. A run without the farm's answer or
    // package list leaves it clear: no further check this program run.
    std::atomic<bool> checkAllowed{true};

  signals:
    // The applications with outdated plug-ins and the packages to install (a container list).
    void PluginCheckSignal(QStringList names, ListHandle packages);
    void PluginCheckMessgeSignal(QString text);
    void UpdateAppProfilesSignal(QStringList attentionList);

  protected:
    void run() override;

  private:
    KRV_REQUEST_SCOPE *scope_; // the run's farm requests
};

// One run installs the packages handed over.
class PluginUpdateThread : public WorkerThread {
    Q_OBJECT

  public:
    explicit PluginUpdateThread(QObject *parent = nullptr);
    // Stops the request in flight, then waits for the run.
    ~PluginUpdateThread() override;
    // As PluginCheckThread::stopRequests: for the shutdown, any thread.
    void stopRequests();

    // Takes the application names and the location list of the check (a
    // container list, owned from here on); only while the thread is not
    // running. The run uses the list alone and destroys it at its end.
    void setWork(const QStringList &names, KIV_LIST *packages);
    QStringList names() const { return names_; }

    // "<temp folder>/<short name>_<version>.tar.gz": where the package of
    // the type and version is kept.
    static QString packagePath(int templateId, const QString &version);
    // The package file when it is there whole: its SHA-256 matches the
    // digest file beside it ("<package>.sha256"). Otherwise both are deleted
    // and the package is fetched from the farm (457 on a transfer connection
    // of the session's farm), written under a temporary name and renamed,
    // then its digest. True when the package file is there whole.
    static bool fetchPackage(const QString &path, const QString &packageId);

    // Writes the content as UTF-8 to "<folder>/<fileName>", replacing the
    // file whole. Where the user cannot write the folder (or the write
    // fails) the content is written to the temp folder under the same name
    // and copied into place elevated; when the copy is not made the result is
    // false with `failure` naming where the file was kept. A file name that is empty, "." or "..",
    // or holds a "/", is refused and nothing is written.
    static bool writeFileElevated(const QString &folder, const QString &fileName, const QString &content,
                                  QString *failure = nullptr);
    // Unpacks the package into the target folder (kivArchiveExtract) once
    // the whole archive has shown only folders and regular files with
    // relative names inside the target (kivTarCheckPlain); any other package
    // is refused and nothing written. Where the user cannot write the target
    // (or the unpacking fails) it is unpacked into a new folder of the temp
    // folder and copied into the target elevated; when the copy is not made
    // the result is false with `failure` naming that folder.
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

    KRV_REQUEST_SCOPE *scope_; // the run's farm requests
    QStringList names_;
    // The check's location records. Set on the GUI thread before the run
    // starts; the run releases it.
    KIV_LIST *pluginList_ = nullptr;
};
