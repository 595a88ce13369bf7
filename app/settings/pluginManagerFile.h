// The plug-in manager file: the client's record of its plug-ins inside the
// user's applications, one CLOUD_CUI_LOCAL_PLUGIN record per plug-in location,
// kept per computer and farm in the settings folder, and its report to the
// farm (342). Every operation loads the file anew; nothing is kept between
// operations. Writers hold pluginManagerFileMutex() across their whole
// load-change-save, so that two threads never lose each other's records;
// readers take no lock (a save replaces the file whole). The profile check's
// finders walk the disk without the lock; it is held only around a
// load-change-save, never across a walk or a farm request.
#pragma once

#include <QString>

#include <mutex>

#include "KivraneList.h"
#include "KorvalinFields.h"
#include "api/cloudApiAppTypes.h"

struct KIV_CONTAINER;

// Calls visit(record) for each record of the list in order, under the list's
// lock, until it returns false.
template <typename Visit> void forEachPluginRecord(KIV_LIST *list, Visit visit) {
    KIV_NODE *cursor = nullptr;
    if (!kivListLock(list)) return;
    while (auto *record = static_cast<KIV_CONTAINER *>(kivListNext(list, &cursor)))
        if (!visit(record)) break;
    kivListUnlock(list);
}

// Held by every load-change-save of the file: this file's writers, the
// profile check, the installers and the plug-in manager window.
std::mutex &pluginManagerFileMutex();

// "<settings>/vantorel_<computer>_<farm id>_plugin_manager3.dat". When it is
// missing and the former "<settings>/vantorel_plugin_manager3.dat" exists,
// the former file is first copied to it (and left in place).
QString pluginManagerFilePath();
// The file's records, each with all 16 objects; an empty list when the file
// is missing or undecodable. Belongs to the caller (kivContainerListDestroy).
KIV_LIST *loadInstalledPlugins();
// Writes the list as the whole file (temporary file and rename).
void saveInstalledPlugins(KIV_LIST *list);
// Sends the whole list to the session's farm (342); nothing without a session.
void reportInstalledPlugins(KIV_LIST *list);

// The Version of the first record of the type; "???" when there is none.
QString installedPluginVersion(TEMPLATE_ID templateId);
// "<application name>:<version>" of each record with a type and a version,
// each entry once in the order first met, joined with ",".
QString installedPluginList();
// Stores one record after an installation: replaces the values of the record
// with the same Path (compared exactly) or appends a copy, saves the file
// and reports it. The caller keeps its record; null does nothing.
void updateInstalledPlugin(KIV_CONTAINER *record);
