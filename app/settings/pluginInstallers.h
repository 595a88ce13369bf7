// The installers that place a downloaded plug-in package into one
// application (Maya, Blender, 3ds Max, After Effects, Cinema 4D, KeyShot,
// Unreal Engine) under the farm's brand, and record it. Farm texts that end up
// in file names are checked first; every package is read whole and checked
// before anything of it is placed; a plug-in is built in the temp folder or
// beside its target and swapped in by rename, so a failed install leaves the
// previous plug-in whole. Into an application folder the user cannot write,
// the built file or folder is copied with administrator rights (pkexec and
// "/bin/cp" by argument vector, after the system's authentication prompt);
// no command line is ever started. Runs on the plug-in update thread, never
// on the GUI thread.
#pragma once

#include <QString>
#include <QStringList>

struct KIV_CONTAINER;

// A farm text that may become part of a file name: letters, digits, blank,
// ".", "-" and "_" only, not empty and not beginning with ".".
bool pluginTextUsableInPath(const QString &text);
// The pattern filled with the brand, every blank made "-", lower-cased
// ("%1-maya-plug-in" with "North Star": "north-star-maya-plug-in").
QString pluginInstallName(const QString &pattern, const QString &brand);
// The name of the item the type's installer places for the brand: the folder
// or file in the application's plug-in folder ("north-star-blender-add-on",
// "Submit to North Star.jsxbin", "North Star Submit.py"); for Maya the stem
// of the folder in the plug-ins folder ("<name>-<application version>") and
// of the module file ("<name>.mod"). Empty for a type without installer.
QString pluginItemName(int templateId, const QString &brand);

// One package for one location, as the update hands it over.
struct PluginInstall {
    KIV_CONTAINER *record = nullptr; // the location record; takes the installed state on success
    QString brand;                   // the farm's brand for names and texts
    QString version;                 // the package's version
    QString package;                 // the package file (gzip tar)
    QString farmName;                // the farm's display name (Maya's properties)
};

// Runs the installer of the record's application type with the temp and
// plug-ins folders of the session. On success the record is stored
// (updateInstalledPlugin) and "<short name>: --- SUCCESSFUL" added to the
// lines; on failure a failure line or none, nothing stored, and a package
// that does not unpack is deleted with its digest file. False for a type
// without installer, a brand or version unusable in a name, or any failure.
bool installPluginPackage(const PluginInstall &install, QStringList &lines);
