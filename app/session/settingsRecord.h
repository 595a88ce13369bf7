// The program's settings record (settings.dat in the settings folder), the
// operating system's locale name, and the free-space check of the scratch
// folder. GUI thread only; the file is read and written whole, never in part.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

#include "KivraneContainer.h"
#include "KorvalinFields.h"

class QWidget;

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
