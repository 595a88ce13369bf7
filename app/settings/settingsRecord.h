// The program's settings record (settings.dat in the settings folder), the
// user-interface locale, and the free-space check of the scratch folder.
// GUI thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

#include "KivraneContainer.h"

class QWidget;

// Fields of the settings record.
constexpr KIV_CONTAINER_OID kSettingsOutputFolder = 0x70000; // default output folder; empty when not set
constexpr KIV_CONTAINER_OID kSettingsTempFolder =
    0x70002;                                          // temp folder chosen by the user; empty when not set
constexpr KIV_CONTAINER_OID kSettingsFlags = 0x10001; // 0x1, 0x2, 0x4, 0x8: windows kept on top

// The record; null before the first loadSettingsFile.
extern KIV_CONTAINER *settingsContainer;

// Loads settings.dat of settingsFolder into settingsContainer (replacing the
// record held before), or makes an empty record when it is missing or unreadable.
void loadSettingsFile();

// The locale of the loaded translation table; "en_US" when none is loaded.
QString currentLocaleName();

// The scratch folder's disk needs this much free space.
constexpr uint32_t kScratchMinimumGb = 50;

// True when the folder's disk has at least kScratchMinimumGb free; otherwise
// an information box with `parent` tells the user, and false.
bool checkScratchFreeSpace(const QString &folder, QWidget *parent);

// Where checkScratchFreeSpace reads the free bytes of a folder; null puts
// back the disk's own answer (kivDiskFreeBytes). For tests.
void setScratchFreeBytesReader(std::function<uint64_t(const QString &folder)> reader);
