// Project collection: before the record of a job request that announces
// external assets is built, the application's own collection script gathers
// the scene and its assets into a new project folder in the temp folder, and
// the request is rewritten to name that folder and the file or sync list the
// script left there. Maya's script runs under "<maya folder>/bin/mayapy",
// 3ds Max's under "<3ds Max folder>/3dsmaxbatch".
//
// The program runs by argument vector: request texts are single arguments and
// never reach a command interpreter, and no command file is written. Only an
// existing executable regular file is run. A script still running at the
// time limit (clock time, a setting) is ended with everything it started.
// Runs on the submit worker only: it waits on the child.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>

#include "api/cloudApiAppTypes.h"
#include "korvalinStatus.h"

// The collection's settings, one process-wide value; the start values until set.
struct ProjectCollectionSettings {
    uint32_t timeLimitMs = 3600000; // clock time a collection script may run
};
ProjectCollectionSettings projectCollectionSettings();
void setProjectCollectionSettings(const ProjectCollectionSettings &settings);

enum class CollectionOutcome {
    NotNeeded,      // no external assets, a network project folder, or a type without collection
    Collected,      // the request names the collected project
    NothingPrinted, // the script ran and printed nothing: the request stays as it was
    ProgramMissing, // the program or the script is not an existing (executable) file
    Failed,         // the folder could not be made, the program not started, or it was ended
};

// What one collection runs: the program, then its arguments.
struct CollectionCommand {
    QString program;
    QString script;
    QStringList arguments; // after the program: the script first
};

// The command for the application type, with the temporary project folder and
// (3ds Max) the sync list path the script is to write; an empty program for a
// type without collection.
CollectionCommand collectionCommand(const QJsonObject &request, TEMPLATE_ID templateId,
                                    const QString &projectCopy, const QString &syncList);

// Collects the request's project when it needs it and rewrites the request
// in place on success. `cancel` (may be null) ends a running script when set.
CollectionOutcome collectProject(QJsonObject &request, TEMPLATE_ID templateId,
                                 const std::atomic<bool> *cancel = nullptr);
