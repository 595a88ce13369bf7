// The After Effects project scan: from the plug-in's asset list it finds every
// footage file (image-sequence ranges and folders included), decides where
// each goes in the uploaded project (its remote folder), rewrites the
// footage references of the project's XML copy (.aepx) to match and writes
// the footage sync list that every job of the form uploads.
//
// It runs on AssetParseThread over copies of its inputs taken when it starts
// (the .aepx is read on a thread of its own meanwhile, joined before the scan
// returns); its rows reach the form only through the thread's queued signals. It never
// follows a folder deeper than one level, never writes the .aepx unless it
// parsed (and then only through a temporary file and a rename), and looks
// frames up in one listing per folder instead of one status call each.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <functional>

#include "KorvalinFields.h"
#include "uiMetaTypes.h"
#include "uiRecordHandle.h"
#include "uiWorkerThread.h"

// Frames one ranged asset-list line may name at most, unless the registry
// value "aeMaxSequenceFrames" gives another number.
constexpr uint32_t kAeMaxSequenceFrames = 1000000;
uint32_t aeMaxSequenceFrames();

// The entries of folders listed once: a file's size by its full path.
class AeFolderListings {
  public:
    // The file's size, -1 when it does not exist; the first question about a
    // folder lists it whole.
    int64_t size(const QString &path);
    // The files (not folders) directly in the folder, in listing order; also
    // entered in the listings.
    QStringList files(const QString &folder);

  private:
    const QHash<QString, int64_t> &listing(QStringView folder);
    QHash<QString, QHash<QString, int64_t>> folders_; // folder -> name -> size
    // The folder asked last and its listing in folders_ (reset whenever
    // folders_ may move its values).
    QString lastFolder_;
    const QHash<QString, int64_t> *last_ = nullptr;
};

// Appends the files one asset-list line names: a frame range in its first
// field ("[0001-0003]", "{1-12}", "(1-5)") names the existing frames of the
// file in its second, at most maxFrames of them; a first field without a
// dot names a folder (its files one level deep, or the folder itself when it
// is missing); anything else names the file as it is.
void aeAssetLineFiles(const QString &line, uint32_t maxFrames, AeFolderListings *listings,
                      QStringList *files);

// The remote folder of a file: "/(ext)" outside the project folder, "/" plus
// its folder below the project folder inside (whole path components).
QString aeRemoteFolder(const QString &projectFolder, const QString &file);

struct AeScanInputs {
    QString aepxPath;
    QString assetFilePath;
    QString projectFolder;
    QString syncListPath; // where the footage sync list is written
    uint32_t maxSequenceFrames = kAeMaxSequenceFrames;
};

struct AeScanResult {
    bool started = false; // the .aepx could be read
    bool assetListRead = false;
    bool syncListWritten = false;
    bool aepxWritten = false; // parsed, rewritten and replaced
    uint32_t files = 0;
    uint32_t missing = 0;
    uint64_t totalBytes = 0;
};

// The whole scan. `row` receives each footage row (its owner from then on;
// a path named twice is one row), its index from 0 and the number of files; a
// null `row` function frees the rows. A file whose name holds a line break or
// a comma, which the sync-list reader splits at, is left out of the list and
// counted as missing. `stop` is asked between files; a scan stopped writes
// neither file.
AeScanResult aeProjectScan(const AeScanInputs &inputs,
                           const std::function<void(KIV_CONTAINER *, uint32_t, uint32_t)> &row,
                           const std::function<bool()> &stop = nullptr);

// Runs the scan once, over copies of the inputs taken by begin().
class AssetParseThread : public WorkerThread {
    Q_OBJECT
  public:
    explicit AssetParseThread(QObject *parent = nullptr);
    // Asks the scan to stop and waits.
    ~AssetParseThread() override;
    // Copies the inputs and starts; ignored once started.
    void begin(const AeScanInputs &inputs);

  signals:
    // One per footage row, then once with a null row and cur == total.
    void AssetParseSignal(RecordHandle row, uint cur, uint total);
    // Once, unless stopped; `failure` says what could not be read (the
    // project or the asset list), empty when the footage is known.
    void AssetParseDoneSignal(QString syncFilePath, uint missing, quint64 totalBytes, QString failure);

  protected:
    void run() override;

  private:
    AeScanInputs inputs_;
    bool begun_ = false;
};
