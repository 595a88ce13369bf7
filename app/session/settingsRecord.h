// The program's settings record (settings.dat in the settings folder), the
// operating system's locale name, and the free-space check of the scratch
// folder. GUI thread only; the file is read and written whole, never in part.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

#include "KivraneContainer.h"

class QWidget;

// Fields of the settings record, declared in this order.
constexpr KIV_CONTAINER_OID kSettingsOutputFolder = 0x70000; // default output folder; no value when not set
constexpr KIV_CONTAINER_OID kSettingsFlags = 0x10001;        // 0x1, 0x2, 0x4, 0x8: windows kept on top
constexpr KIV_CONTAINER_OID kSettingsTempFolder =
    0x70002; // temp folder chosen by the user; no value when not set

// The record; null before the first loadSettingsFile.
extern KIV_CONTAINER *settingsContainer;
// Sets or clears the window's stay-on-top hint from a bit of the settings
// flag word (cleared when no record is loaded); a shown window stays shown.
void applyStayOnTopSetting(QWidget *window, uint32_t bit);

// A new record of the three fields, all unset: the schema an older file is
// brought up to.
KIV_CONTAINER *createSettingsContainer();

// Loads settings.dat of settingsFolder into settingsContainer (replacing the
// record held before), or makes a fresh record when it is missing, short or
// not a version-5 stream.
void loadSettingsFile();
// Writes settingsContainer to settings.dat (owner read and write only); a
// failure is not reported, the record in memory keeps its values.
void saveSettingsFile();

// The operating system's UI culture as a locale code (uiCultureName);
// "en_US" when it gives none.
QString currentLocaleName();

// The scratch folder's disk needs this many GiB free.
constexpr uint32_t kScratchMinimumGb = 50;

// True when the folder's disk has at least kScratchMinimumGb GiB free (a
// failed query counts as none); otherwise an information box titled with
// `parent`'s title tells the user, and false.
bool checkScratchFreeSpace(const QString &folder, QWidget *parent);

// Where checkScratchFreeSpace reads the free bytes of a folder; null puts
// back the disk's own answer (kivDiskFreeBytes). For tests.
void setScratchFreeBytesReader(std::function<uint64_t(const QString &folder)> reader);
